#include "binding/view_object.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "binding/cell_values.h"
#include "binding/row_values.h"
#include "binding/command_context.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"
#include "binding/script_loop.h"
#include "binding/selector.h"
#include "binding/workspace.h"
#include "engine/util/compare.h"
#include "engine/db/row.h"

namespace lodextcl {
namespace {

// Generated names count view0, view1, ... across all interpreters (one thread: see workspace.h).
int nameCounter = 0;

// One view object: its interpreter, its command and one reference to its view.
struct ViewObject {
  Tcl_Interp* interp;
  Tcl_Command token = nullptr;
  lodex::View view;
};

using OperationProc = int (*)(Call& call, ViewObject& object);

// The count of an operation's words starts at the word before its own (the object's name, or the
// word "view" for the view operations).
using Operation = DispatchEntry<OperationProc>;

// Looks the word at objv[at] up in `table` (which ends in an entry without a word) and runs the
// operation when the count of the words from objv[at - 1] on fits; usage failures name `prefix`.
int dispatch(Call& call, ViewObject& object, const Operation* table, int at,
             const char* prefix) {
  int index = 0;
  if (!lookUpWord(call, call.objv[at], table, index)) return call.errorCode();
  const Operation& operation = table[index];
  if (!operation.countFits(call.objc - at + 1)) return call.failUsage(prefix, operation.usage);
  return operation.proc(call, object);
}

// An index word against the view's size n: in row form an existing row ("end" = n - 1), in
// position form a place between rows ("end" = n). A word that is neither an integer nor "end"
// counts as -1. False after failing the call.
bool indexWord(Call& call, const lodex::View& view, Tcl_Obj* word, bool position, int& index) {
  const int size = view.Size();
  if (textOf(word) == "end") {
    index = position ? size : size - 1;
  } else if (Tcl_GetIntFromObj(nullptr, word, &index) != TCL_OK) {
    index = -1;
  }
  const char* failure = nullptr;
  if (!position && (index < 0 || index >= size)) failure = msg::kOutOfRange;
  if (position && index > size) failure = msg::kTooLarge;
  if (position && index < 0) failure = msg::kNegative;
  if (failure != nullptr) call.fail(failure);
  return failure == nullptr;
}

bool rowWord(Call& call, const lodex::View& view, Tcl_Obj* word, int& row) {
  return indexWord(call, view, word, false, row);
}

bool positionWord(Call& call, const lodex::View& view, Tcl_Obj* word, int& position) {
  return indexWord(call, view, word, true, position);
}

int result(Call& call, Tcl_Obj* value) {
  Tcl_SetObjResult(call.interp, value);
  return call.errorCode();
}

int newObject(Call& call, const lodex::View& view) {
  return result(call, newViewObject(call.interp, view));
}

// Fills a fresh row with the property/value words, each value converted as a write into the
// view converts it (writtenAs), so that the row holds the view's column types; false after
// failing the call.
bool rowOfPairs(Call& call, const lodex::View& view, int count, Tcl_Obj* const words[],
                lodex::Row& row) {
  if (count % 2 != 0) {
    call.fail(msg::kBadPairs);
    return false;
  }
  for (int i = 0; i < count; i += 2) {
    const lodex::Property property = writtenAs(view, asProperty(words[i], view));
    if (setValue(call.interp, row.AsRowRef(), property, words[i + 1]) != TCL_OK) {
      call.fail();
      return false;
    }
  }
  return true;
}

// The property of the word when it names a subview column of the view (or one the view lacks),
// else none after failing the call with "bad property: must be a view".
std::optional<lodex::Property> subviewProperty(Call& call, const lodex::View& view,
                                               Tcl_Obj* word) {
  const lodex::Property property = asProperty(word, view);
  const int column = view.PropertyIndex(property.Id());
  if (property.Type() == 'V' && (column < 0 || view.PropertyAt(column).Type() == 'V')) {
    return property;
  }
  call.fail(msg::kNotAView);
  return std::nullopt;
}

int closeObject(Call& call, ViewObject& object) {
  Tcl_DeleteCommandFromToken(call.interp, object.token);
  return TCL_OK;
}

int deleteRows(Call& call, ViewObject& object) {
  lodex::View& view = object.view;
  int first = 0;
  if (!positionWord(call, view, call.objv[2], first)) return call.errorCode();
  int count = 1;
  if (call.objc > 3) {
    int last = 0;
    if (!positionWord(call, view, call.objv[3], last)) return call.errorCode();
    count = last - first + 1;
  }
  count = std::min(count, view.Size() - first);
  if (count >= 1) {
    view.RemoveRows(first, count);
    rowsMoved(call.workspace, view);
  }
  return TCL_OK;
}

int rowExists(Call& call, ViewObject& object) {
  int row = 0;
  Tcl_Obj* word = call.objv[2];
  const int size = object.view.Size();
  const bool isEnd = textOf(word) == "end";
  if (isEnd) row = size - 1;
  const bool exists =
      (isEnd || Tcl_GetIntFromObj(nullptr, word, &row) == TCL_OK) && row >= 0 && row < size;
  return result(call, Tcl_NewBooleanObj(exists));
}

int findRow(Call& call, ViewObject& object) {
  lodex::Row criteria;
  if (!rowOfPairs(call, object.view, call.objc - 2, call.objv + 2, criteria)) {
    return call.errorCode();
  }
  const int row = object.view.Find(criteria.AsRowRef(), 0);
  if (row < 0) return call.fail(msg::kNotFound);
  return result(call, Tcl_NewIntObj(row));
}

int getRow(Call& call, ViewObject& object) {
  int row = 0;
  if (!rowWord(call, object.view, call.objv[2], row)) return call.errorCode();
  return readRow(call, CursorRow{object.view, row}, false, call.objc - 3, call.objv + 3);
}

int listProperties(Call& call, ViewObject& object) {
  return result(call, propertyWords(object.view));
}

int insertRow(Call& call, ViewObject& object) {
  int position = 0;
  if (!positionWord(call, object.view, call.objv[2], position)) return call.errorCode();
  lodex::Row row;
  if (!rowOfPairs(call, object.view, call.objc - 3, call.objv + 3, row) ||
      !keepsRows(call, object.view) ||
      !takesRowOf(call, object.view, row.AsCursor())) {
    return call.errorCode();
  }
  if (object.view.Size() >= kMaxRows || !object.view.InsertRows(position, row.AsRowRef(), 1)) {
    return call.fail(refusedRowsMessage(object.view));
  }
  rowsMoved(call.workspace, object.view);
  return result(call, Tcl_NewIntObj(position));
}

int openSubview(Call& call, ViewObject& object) {
  int row = 0;
  if (!rowWord(call, object.view, call.objv[2], row)) return call.errorCode();
  const std::optional<lodex::Property> property =
      subviewProperty(call, object.view, call.objv[3]);
  if (!property) return call.errorCode();
  // A subview the view does not hold would be a detached empty view: changes made through the
  // new object would reach no row.
  if (object.view.PropertyIndex(property->Id()) < 0) return call.fail(msg::kNotInView);
  return newObject(call, lodex::CellRef(object.view.RowAt(row).AsCursor(), *property).GetView());
}

// The order of the key against row `row`'s cell: negative, 0 or positive.
struct SearchKey {
  explicit SearchKey(char type) : type(type) {}

  char type;
  double number = 0;
  Tcl_WideInt integer = 0;
  std::string text;

  // The order of the key against a cell's item of the key's type.
  int against(const lodex::Bytes& cell) const {
    switch (type) {
      case 'D': return order(number, cell.As<double>());
      case 'F': return order(number, static_cast<double>(cell.As<float>()));
      case 'I': return order(integer, Tcl_WideInt{cell.As<int32_t>()});
      case 'L': return order(integer, Tcl_WideInt{cell.As<int64_t>()});
      default: {
        const char* item = reinterpret_cast<const char*>(cell.Contents());
        return lodex::CompareNoCase(text, std::string_view(item, strnlen(item, cell.Size())));
      }
    }
  }
  template <typename T>
  static int order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
  }
};

// Halves the range of a view in ascending order of the property; any equal row may be found. A
// column of another type than the word's is read converted by value to the word's type, as reads
// are; a cell with no value of that type ends the search with -1.
int binarySearch(const lodex::View& view, const lodex::Property& property, const SearchKey& key) {
  const char stored = columnType(view, property);
  const int size = view.Size();
  int low = 0;
  int high = size;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    if (middle >= size) return -1;
    lodex::Bytes cell;
    if (!lodex::CellRef(view.RowAt(middle).AsCursor(), property).Get(cell)) cell = lodex::Bytes();
    if (itemAs(stored, property.Type(), cell) != lodex::WriteResult::kStored) return -1;
    const int order = key.against(cell);
    if (order == 0) return middle;
    if (order > 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return -1;
}

int searchRows(Call& call, ViewObject& object) {
  const lodex::Property property = asProperty(call.objv[2], object.view);
  SearchKey key(property.Type());
  Tcl_Obj* value = call.objv[3];
  int converted = TCL_OK;
  switch (key.type) {
    case 'D':
    case 'F': converted = Tcl_GetDoubleFromObj(call.interp, value, &key.number); break;
    case 'I':
    case 'L':
      converted = Tcl_GetWideIntFromObj(call.interp, value, &key.integer);
      // An integer beyond the column's bits is in no row; read as the column reads it, it would
      // wrap onto another value.
      if (converted == TCL_OK &&
          getColumnInteger(nullptr, value, key.type, key.integer) != TCL_OK) {
        return result(call, Tcl_NewIntObj(-1));
      }
      break;
    case 'S': key.text = textOf(value); break;
    default: return call.fail(msg::kUnsupportedType);
  }
  if (converted != TCL_OK) return call.fail();
  return result(call, Tcl_NewIntObj(binarySearch(object.view, property, key)));
}

int selectRows(Call& call, ViewObject& object) {
  Selector selector(call.interp, object.view);
  if (takeSelectArguments(call, selector, 2) != TCL_OK) return call.errorCode();
  lodex::View found;
  if (selector.run(nullptr, &found) != TCL_OK) return call.fail();
  return newObject(call, found);
}

int setRow(Call& call, ViewObject& object) {
  if (call.objc == 3) return getRow(call, object);
  int row = 0;
  if (!rowWord(call, object.view, call.objv[2], row)) return call.errorCode();
  if ((call.objc - 3) % 2 != 0) return call.fail(msg::kBadPairs);
  return setPairs(call, CursorRow{object.view, row}, call.objc - 3, call.objv + 3);
}

int viewSize(Call& call, ViewObject& object) {
  lodex::View& view = object.view;
  if (call.objc > 2) {
    int size = 0;
    if (Tcl_GetIntFromObj(call.interp, call.objv[2], &size) != TCL_OK) return call.fail();
    if (size < 0) return call.fail(msg::kNegativeSize);
    if (!keepsRows(call, view)) return call.errorCode();
    if (size > kMaxRows || !view.SetSize(size)) return call.fail(refusedRowsMessage(view));
    rowsMoved(call.workspace, view);
  }
  return result(call, Tcl_NewIntObj(view.Size()));
}

bool storeInteger(Call& call, Tcl_WideInt position, void*) {
  const bool stored = Tcl_ObjSetVar2(call.interp, call.objv[2], nullptr, Tcl_NewWideIntObj(position),
                                     TCL_LEAVE_ERR_MSG) != nullptr;
  if (!stored) call.fail();
  return stored;
}

int loopRows(Call& call, ViewObject& object) {
  LoopRange range;
  range.limit = object.view.Size();
  if (!readLoopRange(call, call.objc - 4, call.objv + 3, range)) return call.errorCode();
  if (range.step == 0) return call.fail(msg::kObjectZeroIncrement);
  return runLoop(call, range, call.objv[call.objc - 1], storeInteger, nullptr, nullptr);
}

// blocked, clone, copy, readonly and unique: the engine operation that makes a view from this
// object's view alone.
template <lodex::View (lodex::View::*make)() const>
int madeView(Call& call, ViewObject& object) {
  return newObject(call, (object.view.*make)());
}
int dupView(Call& call, ViewObject& object) { return newObject(call, object.view); }

int restrictView(Call& call, ViewObject& object) {
  int row = 0;
  int first = 0;
  int count = 0;
  if (!rowWord(call, object.view, call.objv[3], row)) return call.errorCode();
  if (Tcl_GetIntFromObj(call.interp, call.objv[4], &first) != TCL_OK ||
      Tcl_GetIntFromObj(call.interp, call.objv[5], &count) != TCL_OK) {
    return call.fail();
  }
  const int outcome = object.view.Restrict(object.view.RowAt(row), first, count);
  Tcl_Obj* const values[] = {Tcl_NewIntObj(outcome), Tcl_NewIntObj(first), Tcl_NewIntObj(count)};
  return result(call, Tcl_NewListObj(3, values));
}

// The composite views over this object's view and the view of the object that objv[3] names (an
// empty view when it names none).
lodex::View otherView(Call& call) { return viewOfObject(call.interp, call.objv[3]); }

// concat, different, intersect, map, minus, pair, product and union: the engine operation that
// combines this object's view with the other view. The set operations count whole rows over this
// view followed by the other.
template <lodex::View (lodex::View::*combine)(const lodex::View&) const>
int combinedView(Call& call, ViewObject& object) {
  return newObject(call, (object.view.*combine)(otherView(call)));
}

int flattenView(Call& call, ViewObject& object) {
  const std::optional<lodex::Property> subview = subviewProperty(call, object.view, call.objv[3]);
  if (!subview) return call.errorCode();
  return newObject(call, object.view.Flatten(*subview, false));
}

int renameView(Call& call, ViewObject& object) {
  const lodex::Property from = asProperty(call.objv[3], object.view);
  return newObject(call, object.view.Rename(from, asProperty(call.objv[4], object.view)));
}

// range start finish ?step?: the rows from start to finish inclusive, every step-th. A step of 0
// would name no rows at all and is refused.
int rangeView(Call& call, ViewObject& object) {
  int start = 0;
  int finish = 0;
  int step = 1;
  if (!rowWord(call, object.view, call.objv[3], start) ||
      !rowWord(call, object.view, call.objv[4], finish)) {
    return call.errorCode();
  }
  if (call.objc > 5 && Tcl_GetIntFromObj(call.interp, call.objv[5], &step) != TCL_OK) {
    return call.fail();
  }
  const std::optional<lodex::View> range = object.view.Range(start, finish + 1, step);
  if (!range) return call.fail(msg::kZeroStep);
  return newObject(call, *range);
}

// A view without rows holding the properties that the words name against `view`, in order: the
// keys of groupby, indexed and join, the columns of project.
lodex::View propertiesNamed(const lodex::View& view, int count, Tcl_Obj* const words[]) {
  lodex::View properties;
  for (int i = 0; i < count; ++i) properties.AddProperty(asProperty(words[i], view));
  return properties;
}

// groupby subview prop ?prop ...?: one row per distinct key, its rows in the subview property.
int groupByView(Call& call, ViewObject& object) {
  const std::optional<lodex::Property> subview = subviewProperty(call, object.view, call.objv[3]);
  if (!subview) return call.errorCode();
  const lodex::View keys = propertiesNamed(object.view, call.objc - 4, call.objv + 4);
  return newObject(call, object.view.GroupBy(keys, *subview));
}

// join view prop ?prop ...?: this view's rows with the other view's rows of the same key.
int joinView(Call& call, ViewObject& object) {
  const lodex::View keys = propertiesNamed(object.view, call.objc - 4, call.objv + 4);
  return newObject(call, object.view.Join(keys, otherView(call), false));
}

int projectView(Call& call, ViewObject& object) {
  return newObject(call,
                   object.view.Project(propertiesNamed(object.view, call.objc - 3, call.objv + 3)));
}

// The numkeys word at objv[i], 1 past the last word. A key of no properties would make every row
// a duplicate of every other, so that inserting one replaced another: fewer than 1 key is refused.
// False after failing the call.
bool keyCount(Call& call, int i, int& keys) {
  keys = 1;
  if (i < call.objc && Tcl_GetIntFromObj(call.interp, call.objv[i], &keys) != TCL_OK) {
    call.fail();
    return false;
  }
  if (keys < 1) call.fail(msg::kKeyCount);
  return keys >= 1;
}

// The map view of hash and indexed: the view of the object objv[3] names, which receives their
// table. This object's own view would have its rows overwritten by it and is refused. None after
// failing the call.
std::optional<lodex::View> mapView(Call& call, const ViewObject& object) {
  lodex::View map = otherView(call);
  if (map.GetSequence() != object.view.GetSequence()) return map;
  call.fail(msg::kMapIsView);
  return std::nullopt;
}

// hash map ?numkeys?: unique by the first numkeys properties, the hash table kept in map's view.
int hashView(Call& call, ViewObject& object) {
  const std::optional<lodex::View> map = mapView(call, object);
  int keys = 1;
  if (!map || !keyCount(call, 4, keys)) return call.errorCode();
  return newObject(call, object.view.Hash(*map, keys));
}

int orderedView(Call& call, ViewObject& object) {
  int keys = 1;
  if (!keyCount(call, 3, keys)) return call.errorCode();
  return newObject(call, object.view.Ordered(keys));
}

// indexed map unique prop ?prop ...?: the row numbers in key order kept in map's view.
int indexedView(Call& call, ViewObject& object) {
  const std::optional<lodex::View> map = mapView(call, object);
  int unique = 0;
  if (!map) return call.errorCode();
  if (Tcl_GetIntFromObj(call.interp, call.objv[4], &unique) != TCL_OK) return call.fail();
  const lodex::View keys = propertiesNamed(object.view, call.objc - 5, call.objv + 5);
  return newObject(call, object.view.Indexed(*map, keys, unique != 0));
}

constexpr Operation kViewOperations[] = {
    {"blocked", 2, 2, "blocked", madeView<&lodex::View::Blocked>},
    {"clone", 2, 2, "clone", madeView<&lodex::View::Clone>},
    {"concat", 3, 3, "concat view", combinedView<&lodex::View::Concat>},
    {"copy", 2, 3, "copy", madeView<&lodex::View::Copy>},
    {"different", 3, 3, "different view", combinedView<&lodex::View::Different>},
    {"dup", 2, 2, "dup", dupView},
    {"flatten", 3, 3, "flatten prop", flattenView},
    {"groupby", 4, 0, "groupby subview prop ?prop ...?", groupByView},
    {"hash", 3, 4, "hash map ?numkeys?", hashView},
    {"indexed", 5, 0, "indexed map unique prop ?prop ...?", indexedView},
    {"intersect", 3, 3, "intersect view", combinedView<&lodex::View::Intersect>},
    {"join", 4, 0, "join view prop ?prop ...?", joinView},
    {"map", 3, 3, "map view", combinedView<&lodex::View::Map>},
    {"minus", 3, 3, "minus view", combinedView<&lodex::View::Minus>},
    {"ordered", 2, 3, "ordered ?numkeys?", orderedView},
    {"pair", 3, 3, "pair view", combinedView<&lodex::View::Pair>},
    {"product", 3, 3, "product view", combinedView<&lodex::View::Product>},
    {"project", 3, 0, "project prop ?prop ...?", projectView},
    {"range", 4, 0, "range start finish ?step?", rangeView},
    {"readonly", 2, 2, "readonly", madeView<&lodex::View::ReadOnly>},
    {"rename", 4, 4, "rename oprop nprop", renameView},
    {"restrict", 5, 0, "restrict....", restrictView},
    {"union", 3, 3, "union view", combinedView<&lodex::View::Union>},
    {"unique", 2, 2, "unique", madeView<&lodex::View::Unique>},
    {nullptr, 0, 0, nullptr, nullptr},
};

int viewOperation(Call& call, ViewObject& object) {
  return dispatch(call, object, kViewOperations, 2, msg::kObjectViewUsagePrefix);
}

constexpr Operation kOperations[] = {
    {"close", 2, 2, "close", closeObject},
    {"delete", 3, 4, "delete cursor ?cursor2?", deleteRows},
    {"exists", 3, 0, "exists cursor ?prop ...?", rowExists},
    {"find", 2, 0, "find ?prop value ...?", findRow},
    {"get", 3, 0, "get cursor ?prop ...?", getRow},
    {"properties", 2, 2, "properties", listProperties},
    {"insert", 3, 0, "insert cursor ?prop ...?", insertRow},
    {"open", 4, 4, "open cursor prop", openSubview},
    {"search", 4, 4, "search prop value", searchRows},
    {"select", 2, 0, "select ?..?", selectRows},
    {"set", 3, 0, "set cursor prop ?value prop value ...?", setRow},
    {"size", 2, 3, "size ?newsize?", viewSize},
    {"loop", 3, 0, "loop cursor ?first? ?limit? ?step? body", loopRows},
    {"view", 3, 0, "view option ?args?", viewOperation},
    {"info", 2, 2, "info", listProperties},
    {nullptr, 0, 0, nullptr, nullptr},
};

/*
 * $obj option ?arg ...?
 *   close; delete cursor ?cursor2?; exists cursor; find ?prop value ...?; get cursor ?prop ...?;
 *   properties, info; insert cursor ?prop value ...?; open cursor prop; search prop value;
 *   select ?condition ...?; set cursor prop value ...; size ?newsize?; loop var ?first? ?limit?
 *   ?step? body; view option ?args?. A cursor word here is a row number of the object's view or
 *   "end". Operations that make views return the name of a new view object on them.
 */
int objectCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto& object = *static_cast<ViewObject*>(data);
  Call call(interp, *Workspace::of(object.interp), static_cast<int>(CommandNumber::kView), objc,
            objv);
  if (interp != object.interp) return call.fail(msg::kDispatcher);
  if (objc < 2) return call.failUsage(msg::kObjectUsagePrefix, "option ?arg ...?");
  return dispatch(call, object, kOperations, 1, msg::kObjectUsagePrefix);
}

void deleteObject(ClientData data) { delete static_cast<ViewObject*>(data); }

}  // namespace

Tcl_Obj* newViewObject(Tcl_Interp* interp, const lodex::View& view, std::string_view name) {
  std::string command(name);
  if (command.empty()) command = "view" + std::to_string(nameCounter++);
  auto* object = new ViewObject{interp, nullptr, view};
  object->token =
      Tcl_CreateObjCommand(interp, command.c_str(), objectCommand, object, deleteObject);
  return Tcl_NewStringObj(command.c_str(), -1);
}

std::optional<lodex::View> findViewObject(Tcl_Interp* interp, Tcl_Obj* word) {
  Tcl_CmdInfo info;
  if (Tcl_GetCommandInfo(interp, Tcl_GetString(word), &info) == 0 ||
      info.objProc != objectCommand) {
    return std::nullopt;
  }
  return static_cast<ViewObject*>(info.objClientData)->view;
}

lodex::View viewOfObject(Tcl_Interp* interp, Tcl_Obj* word) {
  return findViewObject(interp, word).value_or(lodex::View());
}

}  // namespace lodextcl
