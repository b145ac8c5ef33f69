// lodex::row: creating, appending, deleting, inserting and replacing rows.

#include <algorithm>
#include <array>
#include <vector>

#include "binding/cell_values.h"
#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"
#include "binding/row_values.h"
#include "engine/db/row.h"

namespace lodextcl {
namespace {

enum Subcommand { kCreate, kAppend, kDelete, kInsert, kReplace };
constexpr const char* kSubcommands[] = {"create", "append", "delete", "insert", "replace", nullptr};

// create ?prop value ...?: a new temporary row holding the pairs.
int createRow(Call& call) {
  Tcl_Obj* cursor = newCursorObj(newTemporaryRowPath(call.workspace), 0);
  Tcl_SetObjResult(call.interp, cursor);
  CursorRow row = rowRef(call, cursor, RowCheck::kExtend);
  if (setPairs(call, row, call.objc - 2, call.objv + 2) != TCL_OK) row.view.SetSize(0);
  return call.errorCode();
}

enum class Appended { kNo, kYes, kFailed };

// Appends the pairs as one row, column by column: every value converted into its column's type
// first, then the row added whole, each column writing its value behind its last one. kNo, with
// nothing changed, when a word names a property the view has no column of (writing it adds one),
// when a property comes twice (the last value wins), when a word has no value or when the engine
// takes the row another way: the pairs are then written one by one. kFailed after failing the
// call, with nothing appended, as writing them one by one would fail.
Appended appendInColumns(Call& call, lodex::View view, int count, Tcl_Obj* const words[]) {
  constexpr int kOnStack = 4;
  lodex::Sequence& table = *view.GetSequence();
  const int pairs = count / 2;
  const int columns = table.HandlerCount();
  if (count % 2 != 0 || columns > lodex::Sequence::kMostRowItems) return Appended::kNo;
  std::array<lodex::Bytes, kOnStack> onStack;
  std::vector<lodex::Bytes> onHeap(pairs > kOnStack ? static_cast<std::size_t>(pairs) : 0);
  lodex::Bytes* items = pairs > kOnStack ? onHeap.data() : onStack.data();
  std::array<const lodex::Bytes*, lodex::Sequence::kMostRowItems> byColumn{};
  for (int i = 0; i < pairs; ++i) {
    // Taken out first: converting the value may change the word's representation.
    const lodex::Property& word = asProperty(words[2 * i], view);
    const char wordType = word.Type();
    const int column = table.PropertyIndex(word.Id());
    if (column < 0 || byColumn[static_cast<std::size_t>(column)] != nullptr) return Appended::kNo;
    // Written as the view's column of the property (writtenAs).
    if (itemFor(call.interp, view, wordType, table.PropertyAt(column), words[2 * i + 1],
                items[i]) != TCL_OK) {
      call.fail();
      return Appended::kFailed;
    }
    byColumn[static_cast<std::size_t>(column)] = &items[i];
  }
  return table.AppendRowItems(byColumn.data(), columns) ? Appended::kYes : Appended::kNo;
}

// True when a new last row of the path's view may go in column by column: the checks rowRef makes
// before it grows a view all pass, and no dependent view or listener (an index) follows the view,
// for which the engine adds the row with defaults and writes the values over them, as writing
// them one by one does.
bool appendsInColumns(const ObjectPath& path, int size) {
  const lodex::Sequence& table = *path.view().GetSequence();
  return !path.rowMissing() && !path.designatesRoot() && size < kMaxRows - 1 &&
         table.DependentCount() == 0 && table.ListenerCount() == 0 &&
         path.view().GetSequence()->KeepsRows();
}

// append path ?prop value ...? (or one word holding the pairs as a list): a new last row.
int appendRow(Call& call) {
  // Parsed in the word itself, so that a loop appending through one literal parses it once; the
  // result is a new cursor on the same path, its text made only when asked for.
  const CursorValue parsed = toCursor(call.workspace, call.objv[2]);
  parsed.path->addRef();
  Tcl_Obj* cursor = newCursorObj(parsed.path, parsed.row);
  Tcl_SetObjResult(call.interp, cursor);
  const ObjectPath* path = usablePath(call, cursor);
  if (path == nullptr) return call.errorCode();
  const int size = path->view().Size();
  setCursorRow(cursor, size);
  int count = call.objc - 3;
  Tcl_Obj* const* words = call.objv + 3;
  if (count == 1 && Tcl_ListObjGetElements(call.interp, call.objv[3], &count,
                                           const_cast<Tcl_Obj***>(&words)) != TCL_OK) {
    return call.fail();
  }
  if (appendsInColumns(*path, size)) {
    const Appended appended = appendInColumns(call, path->view(), count, words);
    if (appended != Appended::kNo) return call.errorCode();
  }
  CursorRow row = rowRef(call, cursor, RowCheck::kExtend);
  if (!call.failed() && setPairs(call, row, count, words) != TCL_OK) row.view.SetSize(size);
  return call.errorCode();
}

// delete cursor ?count?: removes up to count rows from the cursor's row on.
int deleteRows(Call& call) {
  CursorRow row = rowRef(call, call.objv[2], RowCheck::kExisting);
  if (call.failed()) return call.errorCode();
  if (toCursor(call.workspace, call.objv[2]).path->designatesRoot()) {
    return call.fail(msg::kOutOfRange);
  }
  int count = 1;
  if (call.objc > 3 && Tcl_GetIntFromObj(call.interp, call.objv[3], &count) != TCL_OK) {
    return call.fail();
  }
  count = std::min(count, row.view.Size() - row.row);
  if (count > 0) {
    row.view.RemoveRows(row.row, count);
    invalidateBelow(*toCursor(call.workspace, call.objv[2]).path);
  }
  Tcl_SetObjResult(call.interp, call.objv[2]);
  return TCL_OK;
}

bool sameRow(const CursorRow& a, const lodex::RowRef& b) {
  return a.view.GetSequence() == b.GetSequence() && a.row == b.Row();
}

// insert cursor ?count? ?source?: count default rows before the cursor's row, then filled from
// the source row when one is given.
int insertRows(Call& call) {
  CursorRow row = rowRef(call, call.objv[2], RowCheck::kLimit);
  if (call.failed()) return call.errorCode();
  int count = 1;
  if (call.objc > 3 && Tcl_GetIntFromObj(call.interp, call.objv[3], &count) != TCL_OK) {
    return call.fail();
  }
  // A source path that names nothing is refused before any row goes in.
  if (call.objc > 4 && usablePath(call, call.objv[4]) == nullptr) return call.errorCode();
  Tcl_SetObjResult(call.interp, call.objv[2]);
  if (count < 1) return TCL_OK;
  if (count > kMaxRows - row.view.Size() ||
      !row.view.InsertRows(row.row, lodex::Row().AsRowRef(), count)) {
    return call.fail(refusedRowsMessage(row.view));
  }
  invalidateBelow(*toCursor(call.workspace, call.objv[2]).path);
  if (call.objc > 4) {
    const CursorRow source = rowRef(call, call.objv[4], RowCheck::kExisting);
    if (call.failed()) return call.errorCode();
    // A source the rows cannot take whole (a value that does not convert to its column's type, or
    // one a commit would not keep) takes the inserted rows away again.
    if (!takesRowOf(call, row.view, source.ref().AsCursor())) {
      row.view.RemoveRows(row.row, count);
      return call.errorCode();
    }
    for (int i = row.row; i < row.row + count; ++i) {
      const lodex::RowRef target = row.view.RowAt(i);
      if (!sameRow(source, target) && !row.view.SetRow(i, source.ref())) {
        // Out of memory part-way: the rows this call inserted go again.
        row.view.RemoveRows(row.row, count);
        return call.fail(msg::kTooLarge);
      }
    }
    Tcl_SetObjResult(call.interp, call.objv[2]);
  }
  return TCL_OK;
}

// replace cursor ?source?: the row gets the source's values, or its type defaults.
int replaceRow(Call& call) {
  CursorRow row = rowRef(call, call.objv[2], RowCheck::kExisting);
  if (call.failed()) return call.errorCode();
  if (call.objc > 3) {
    const CursorRow source = rowRef(call, call.objv[3], RowCheck::kExisting);
    if (call.failed() || !takesRowOf(call, row.view, source.ref().AsCursor())) {
      return call.errorCode();
    }
    if (!sameRow(source, row.ref()) && !row.view.SetRow(row.row, source.ref())) {
      return call.fail(msg::kTooLarge);
    }
  } else if (!row.view.SetRow(row.row, lodex::Row().AsRowRef())) {
    return call.fail(msg::kTooLarge);
  }
  // The row's subviews were replaced: cached paths into them would keep the old ones.
  invalidateBelow(*toCursor(call.workspace, call.objv[2]).path);
  Tcl_SetObjResult(call.interp, call.objv[2]);
  return TCL_OK;
}

}  // namespace

/*
 * lodex::row option ?cursor ...?
 *   create ?prop value ...?             a new temporary row; result: its cursor
 *   append path ?prop value ...?        a new last row of the path's view; result: its cursor
 *   delete cursor ?count?               removes rows (up to the end of the view)
 *   insert cursor ?count? ?source?      inserts rows before the cursor's row (or at the end)
 *   replace cursor ?source?             overwrites the row with the source's values or defaults
 * Insertion, deletion and replacement make cached paths into the subviews of the rows they
 * move or change stale. The last three return the cursor word. Growing a view beyond kMaxRows
 * rows, or beyond what memory holds, fails with "view index is too large" and adds nothing; so
 * does a copy of a source row that runs out of memory, which leaves the target row as it was. A
 * source row with a value that does not convert to the type of its column here fails with the
 * refusal (see writeOutcome) and changes no row.
 */
int rowCommand(Call& call) {
  int subcommand = 0;
  if (!lookUpWord(call, call.objv[1], kSubcommands, subcommand)) return call.errorCode();
  if (subcommand == kCreate) return createRow(call);
  if (call.objc < 3) return call.failUsage();
  switch (subcommand) {
    case kAppend: return appendRow(call);
    case kDelete: return deleteRows(call);
    case kInsert: return insertRows(call);
    default: return replaceRow(call);
  }
}

}  // namespace lodextcl
