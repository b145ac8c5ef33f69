#include "binding/object_path.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "binding/messages.h"
#include "binding/path_grammar.h"
#include "binding/workspace.h"
#include "engine/util/compare.h"
#include "engine/db/row.h"

namespace lodextcl {
namespace {

int layoutGenerationCount = 0;

// Walks a path text through the views of one workspace's storages.
class ViewNavigator {
 public:
  explicit ViewNavigator(const Workspace& workspace) : workspace_(workspace) {}

  bool openStorage(std::string_view tag) {
    storage_ = workspace_.findStorage(tag);
    if (storage_ == nullptr) return false;
    view = storage_->storage();
    return true;
  }
  // The engine gives the empty view for a name that belongs to a root cell of another type.
  // The scratch storage shows the workspace's temporary rows under their name.
  void enterTopView(std::string_view name) {
    inTemporaryRows_ = storage_ == &workspace_.scratch() && name == kTemporaryRowsView;
    view = inTemporaryRows_ ? workspace_.temporaryRows() : storage_->storage().ViewNamed(name);
  }
  // A name that is no subview of a view with properties ends the walk, and the caller refuses
  // the path. A view without any (a top-level view the layout lacks, or the empty view below a
  // missing row) has nothing to check the name against: like a row outside the view, it has no
  // subview to enter, and the path leads nowhere.
  bool enterSubview(int row, std::string_view name) {
    if (view.PropertyCount() == 0) return leadNowhere();
    const int column = view.PropertyIndexByName(name);
    if (column < 0) return false;
    const lodex::Property property = view.PropertyAt(column);
    if (property.Type() != 'V') return false;
    if (row < 0 || row >= view.Size()) return leadNowhere();
    if (inTemporaryRows_ && row > 0) temporaryRow = row;
    inTemporaryRows_ = false;
    view = lodex::CellRef(view.RowAt(row).AsCursor(), property).GetView();
    return true;
  }
  void becomeEmpty() { view = lodex::View(); }
  bool leadNowhere() {
    view = lodex::View();
    end = PathEnd::kMissingRow;
    return true;
  }

  lodex::View view;
  PathEnd end = PathEnd::kView;
  // The temporary-row slot whose values the path leads into; 0 for none.
  int temporaryRow = 0;

 private:
  const Workspace& workspace_;
  StorageItem* storage_ = nullptr;
  bool inTemporaryRows_ = false;
};

ObjectPath* findCurrentPath(StorageItem& storage, std::string_view text) {
  for (ObjectPath* path : storage.paths()) {
    if (path->isCurrent() && lodex::CompareNoCase(path->text(), text) == 0) {
      return path;
    }
  }
  return nullptr;
}

// The message for a text whose rest names nothing, quoting that part and the whole text.
std::string faultOf(const UnusedPart& unused, std::string_view text) {
  std::string message(unused.fault == PathFault::kNoSubview ? msg::kNoSubview : msg::kBadRowNumber);
  message.append("\"").append(unused.part).append("\"").append(msg::kInPath);
  message.append("\"").append(text).append("\"");
  return message;
}

}  // namespace

int layoutGeneration() { return layoutGenerationCount; }
void bumpLayoutGeneration() { ++layoutGenerationCount; }

bool ObjectPath::isCurrent() const {
  return !rowMissing() && storage_ != nullptr && generation_ == storage_->pathGeneration();
}

bool ObjectPath::designatesRoot() const {
  return storage_ != nullptr && view_.GetSequence() == storage_->storage().GetSequence();
}

ObjectPath::ObjectPath(StorageItem& storage, std::string text, lodex::View view, PathEnd end,
                       int temporaryRow)
    : storage_(&storage),
      text_(std::move(text)),
      view_(std::move(view)),
      generation_(storage.pathGeneration()),
      end_(end),
      temporaryRow_(temporaryRow) {
  listEntry_ = storage.paths().insert(storage.paths().end(), this);
}

ObjectPath::ObjectPath(StorageItem& storage, std::string text, std::string fault)
    : ObjectPath(storage, std::move(text), lodex::View(), PathEnd::kRefused) {
  fault_ = std::move(fault);
}

ObjectPath::~ObjectPath() = default;

void ObjectPath::release() {
  if (--refs_ > 0) return;
  if (storage_ != nullptr) {
    storage_->paths().erase(listEntry_);
    if (temporaryRow_ > 0) storage_->owner().releaseTemporaryRow(temporaryRow_);
  }
  delete this;
}

void ObjectPath::orphan() {
  storage_->paths().erase(listEntry_);
  storage_ = nullptr;
  generation_ = -1;
  view_ = lodex::View();
}

ObjectPath* addPath(Workspace& workspace, std::string_view text, std::size_t& used) {
  if (text.empty()) {
    used = 0;
    return newTemporaryRowPath(workspace);
  }
  StorageItem* storage = workspace.findStorage(leadingToken(text));
  if (storage == nullptr) {
    used = text.size();
    return new ObjectPath(workspace.scratch(), std::string(text), msg::kNoStorage);
  }
  if (ObjectPath* cached = storage->findByRowPrefix(text, used)) {
    workspace.rememberLastRowPrefix(*cached, text.substr(0, used));
    cached->addRef();
    return cached;
  }
  if (ObjectPath* cached = findCurrentPath(*storage, text)) {
    cached->addRef();
    used = text.size();
    return cached;
  }
  ViewNavigator navigator(workspace);
  used = parsePath(text, navigator);
  if (const UnusedPart unused = unusedPart(text.substr(used)); unused.fault != PathFault::kNone) {
    used = text.size();
    return new ObjectPath(*storage, std::string(text), faultOf(unused, text));
  }
  if (navigator.temporaryRow > 0) workspace.holdTemporaryRow(navigator.temporaryRow);
  auto* path = new ObjectPath(*storage, std::string(trimPathText(text.substr(0, used))),
                              std::move(navigator.view), navigator.end, navigator.temporaryRow);
  storage->rememberRowPrefix(*path, text, used);
  return path;
}

ObjectPath* newTemporaryRowPath(Workspace& workspace) {
  const int slot = workspace.acquireTemporaryRow();
  char text[32];
  std::snprintf(text, sizeof text, kTemporaryRowFormat, slot);
  ViewNavigator navigator(workspace);
  parsePath(text, navigator);
  return new ObjectPath(workspace.scratch(), text, std::move(navigator.view), navigator.end,
                        slot);
}

void invalidateBelow(const ObjectPath& path) {
  if (path.storage() == nullptr) return;
  const std::string prefix = path.text() + "!";
  for (ObjectPath* other : path.storage()->paths()) {
    if (other->text().compare(0, prefix.size(), prefix) == 0) other->markStale();
  }
}

void detachPaths(StorageItem& storage) {
  for (ObjectPath* path : storage.paths()) path->detachView();
  storage.bumpPathGeneration();
  bumpLayoutGeneration();
}

void rowsMoved(Workspace& workspace, const lodex::View& view) {
  std::vector<StorageItem*> storages = workspace.openStorages();
  const lodex::Sequence& table = *view.GetSequence();
  const bool held = std::any_of(storages.begin(), storages.end(),
                                [&](StorageItem* item) { return item->holdsTable(table); });
  for (StorageItem* item : storages) {
    if (!held || item->holdsTable(table)) item->bumpPathGeneration();
  }
}

}  // namespace lodextcl
