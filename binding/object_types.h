// The script object types that cache parsed property words (lodexProperty) and parsed cursors
// (lodexCursor), and the conversions every command uses to reach rows and properties.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "engine/util/property.h"
#include "engine/db/view.h"
#include "engine/table/sequence.h"

namespace lodextcl {

class Call;
class ObjectPath;
class Workspace;

// Registers lodexProperty and lodexCursor with the interpreter library.
void registerObjectTypes();

// A cursor as converted: its path (owned by the value) and its row index (-1 for none).
struct CursorValue {
  ObjectPath* path;
  int row;
};

// Converts `value` to a lodexCursor of the workspace's interpreter, re-parsing its text when the
// cached path is stale, and returns the parse. Never fails: a text that commands refuse gives a
// refused path (addPath), the empty text a new temporary row. The path stays valid while the
// value keeps this representation.
CursorValue toCursor(Workspace& workspace, Tcl_Obj* value);

// A new cursor value on `path` (taking over one reference the caller holds) at `row`.
Tcl_Obj* newCursorObj(ObjectPath* path, int row);

// Sets the row index of a lodexCursor value and drops its text, which is regenerated on demand.
// REQUIRES: the value is unshared and was converted with toCursor.
void setCursorRow(Tcl_Obj* value, int row);

// The most rows a view grows to through the binding's commands. 2^28 rows of 8-byte values fill
// the largest column a datafile can hold (its positions are 32-bit), and every row costs memory
// in each column, so growing a view beyond it is refused ("view index is too large") before
// anything is allocated.
inline constexpr int kMaxRows = 1 << 28;

// How rowRef checks the cursor's row index i against its view's size n.
enum class RowCheck {
  kExisting,  // 0 <= i < n, for reading, replacing and deleting rows
  kLimit,     // 0 <= i <= n, for inserting before a row
  kExtend,    // i >= 0; a view shorter than i + 1 rows is first grown, for writing ("view index
              // is too large" beyond kMaxRows, or when the rows do not fit in memory)
};

// A cursor's row with a counted reference to its view, so it stays usable even when the cursor
// value changes representation during the call.
struct CursorRow {
  lodex::View view;
  int row;
  lodex::RowRef ref() const { return view.RowAt(row); }
};

// Converts `value` with toCursor and returns its path, or null after failing the call with the
// path's fault when commands refuse it (its tag is not open, or a part of it names nothing). For
// commands that use a path's view rather than a row of it. The path stays valid while the value
// keeps its representation.
const ObjectPath* usablePath(Call& call, Tcl_Obj* value);

// Converts `value` with toCursor and checks its row by `check`; a failed check fails the call
// with the matching message. A refused path fails every check with its fault; a cursor whose path
// passes through a missing row fails every check as out of range, and so does a storage's root
// for any check that may add rows. The row is returned in any case; callers stop on the error
// code.
CursorRow rowRef(Call& call, Tcl_Obj* value, RowCheck check);

// True when a commit keeps rows added to the view; otherwise fails the call with "no view with
// this name": the view was only named (a misspelled view, say), its storage's layout lacks it.
bool keepsRows(Call& call, const lodex::View& view);

// True when a copy of the source row into `target` can be made whole: every value converts to
// the type of `target`'s column of its property (else the call fails with the refusal, see
// writeOutcome), and a commit keeps all that the copy writes, the rows of its subviews included
// (else it fails with "property is not in the view's layout").
bool takesRowOf(Call& call, const lodex::View& target, const lodex::Cursor& source);

// The message for rows that a view did not take: "layout is nested too deeply" when the view is
// a table lying too deep to hold rows (lodex::LiesTooDeep), else "view index is too large" (the
// rows did not fit in memory).
const char* refusedRowsMessage(const lodex::View& view);

// What the resolution of property words against a view holds for (see ResolvedProperty): the
// view's sequence, the layout generation and the number of columns. Words resolved under one
// scope name the same properties under an equal one.
struct PropertyScope {
  std::uint64_t sequence;
  int generation;
  int columns;
  bool operator==(const PropertyScope&) const = default;
};
PropertyScope propertyScopeOf(const lodex::View& view);

// The property a word names against `view`: "name:T" gives type T, a bare name the type of the
// view's property of that name, or S when the view has none. Cached for later uses against the
// same view while its properties stay as they were: in the word's value, or, when the value holds
// another representation (a variable name, say), in a small process-wide cache keyed by the text.
// The property returned lives in that cache: it stays valid until the next asProperty call or
// until the word changes representation, so a caller that converts other script values before
// using it (a value word may be the very same object) takes a copy first.
const lodex::Property& asProperty(Tcl_Obj* word, const lodex::View& view);

// The values of asProperty's properties of `count` words in the row, as getValue reads them, each
// through the reader of the view's column of it, which is made once for the word's resolution and
// kept with it. On entry each of `values` is null or an unshared value without references that
// the read may make its value in instead of making a new one. Returns the number of values made
// into `values`: fewer than `count` when one does not read, with the message in `interp`; that
// one and those after it are left as they were on entry.
int wordValues(Tcl_Interp* interp, const CursorRow& row, int count, Tcl_Obj* const words[],
               Tcl_Obj* values[]);

}  // namespace lodextcl
