// Cached parses of path texts: the view a text such as exe.dirs!0.files designates, kept while
// cursor values refer to it and re-made whenever a storage changes shape.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "engine/db/view.h"

namespace lodextcl {

class StorageItem;
class Workspace;

// The process-wide layout generation. It grows whenever a storage item is created or destroyed and
// whenever a command may have changed a storage's layout or replaced its tables (commit, rollback,
// load, layout change, view deletion): property words resolved under another generation are
// resolved again. Each storage keeps its own path generation besides (StorageItem).
int layoutGeneration();
void bumpLayoutGeneration();

// What a path text leads to: a view; the empty view because the text passes through a row its
// view did not have (yet), or into a view without properties (a top-level view the layout lacks);
// or nothing, because the text names a storage that is not open or has a part that names nothing
// in its storage, which every command refuses.
enum class PathEnd { kView, kMissingRow, kRefused };

// A reference-counted parse of one path text within one storage. The count starts at 1; release()
// destroys the path at 0, taking it off its storage's list (and freeing its temporary-row slot).
class ObjectPath {
 public:
  // Makes a path of `storage` with the given text and view, stamped with the current generation,
  // and adds it to the storage's list. A path through a temporary row (slot > 0) takes over one
  // hold the caller has on that slot and lets go of it when it is destroyed.
  ObjectPath(StorageItem& storage, std::string text, lodex::View view, PathEnd end,
             int temporaryRow = 0);
  // Makes a refused path of `storage` (the scratch storage for a tag that is not open): its text
  // is the whole given text, its view the empty view, and `fault` the message every command
  // fails with.
  ObjectPath(StorageItem& storage, std::string text, std::string fault);
  ObjectPath(const ObjectPath&) = delete;
  ObjectPath& operator=(const ObjectPath&) = delete;

  void addRef() { ++refs_; }
  void release();

  const std::string& text() const { return text_; }
  const lodex::View& view() const { return view_; }
  // The storage this path belongs to; null once that storage has been destroyed.
  StorageItem* storage() const { return storage_; }
  // True when the text passes through a row that did not exist when it was parsed, or names a
  // subview of a view that had no properties. The path then designates an empty view that
  // belongs to no storage: nothing may be written through it.
  bool rowMissing() const { return end_ == PathEnd::kMissingRow; }
  // True when commands refuse the path: fault() says why. Its text is the whole text it was
  // parsed from, so no other text finds it and a cursor on it regenerates that text.
  bool refused() const { return end_ == PathEnd::kRefused; }
  const std::string& fault() const { return fault_; }
  // True for a missing row or a refused path: the empty view the path designates takes no rows.
  bool leadsNowhere() const { return end_ != PathEnd::kView; }
  // True when the path designates its storage's root: the one row whose cells are the top-level
  // views. Its row count never changes (a root of more rows would not load as a datafile again).
  bool designatesRoot() const;
  // True while the path was made under its storage's current path generation and not marked
  // stale; otherwise cursors re-parse their text. A text whose tag was not open then finds the
  // storage once it is open, and a temporary row's text finds the same row, which the new path
  // holds in turn. A path through a missing row is never current, so that it finds the row once
  // the row exists; nor is an orphaned path.
  bool isCurrent() const;

  void markStale() { generation_ = -1; }
  // Drops the view (the path now designates the empty view).
  void detachView() { view_ = lodex::View(); }
  // Called when the storage goes: the path belongs to no list any more, it is stale and designates
  // the empty view. It keeps its text: a cursor value without text regenerates the text it had,
  // which names the closed storage (and finds it again once it is open).
  void orphan();

 private:
  ~ObjectPath();

  int refs_ = 1;
  StorageItem* storage_;
  std::list<ObjectPath*>::iterator listEntry_;
  std::string text_;
  lodex::View view_;
  int generation_;
  PathEnd end_;
  int temporaryRow_;
  std::string fault_;
};

// Releases the reference a PathHold owns.
struct PathRelease {
  void operator()(ObjectPath* path) const { path->release(); }
};
// One counted reference to a path, released when the hold goes.
using PathHold = std::unique_ptr<ObjectPath, PathRelease>;

// Returns the path for `text` (a cached current one with the same text, compared without regard
// to letter case, or a new one) with one reference for the caller, and sets `used` to the length
// of the text the path took: what follows is the cursor's row index, or nothing. The empty text
// becomes a new temporary row of the workspace's scratch storage. A text whose tag is not open
// ("no storage with this name"), or whose rest is no row index (a row number that is no number,
// a name that is no subview), becomes a refused path that uses the whole text. A text that leads
// through a temporary row (such as "._!3._!0") holds that row for as long as its path lives.
ObjectPath* addPath(Workspace& workspace, std::string_view text, std::size_t& used);

// A new path on a fresh temporary row of the workspace's scratch storage.
ObjectPath* newTemporaryRowPath(Workspace& workspace);

// Marks stale every path of the same storage whose text begins with this path's text and "!":
// they lead into rows whose positions may just have changed.
void invalidateBelow(const ObjectPath& path);

// Empties the view of every path of the storage and bumps its path generation and the layout
// generation, so cursors re-parse and property words are resolved again.
void detachPaths(StorageItem& storage);

// Rows were inserted into or removed from `view` through a view object: cached paths into
// subviews of later rows are re-parsed. Only the storages holding the view's table are affected;
// a view that lies in none of them (a derived view may write through to any) affects them all.
void rowsMoved(Workspace& workspace, const lodex::View& view);

}  // namespace lodextcl
