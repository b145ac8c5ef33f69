#include "binding/cell_values.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "binding/command_context.h"
#include "binding/messages.h"
#include "binding/tcl_private.h"
#include "engine/db/row.h"
#include "engine/db/view.h"
#include "engine/table/type_conversion.h"

namespace lodextcl {
namespace {

// The value made by `make` on `reuse`, or a new one made by `create` when there is none (the
// functions of a value's type that make it anew or replace a value's contents).
template <typename Value>
Tcl_Obj* valueIn(Tcl_Obj* reuse, Tcl_Obj* (*create)(Value), void (*make)(Tcl_Obj*, Value),
                 Value value) {
  if (reuse == nullptr) return create(value);
  make(reuse, value);
  return reuse;
}

// A text value; a plain text (no other form), not empty, at least as long keeps its buffer.
Tcl_Obj* textIn(Tcl_Obj* reuse, const char* text, int length) {
  if (reuse == nullptr) return Tcl_NewStringObj(text, length);
  if (reuse->typePtr == nullptr && reuse->bytes != nullptr && reuse->length > 0 &&
      reuse->length >= length) {
    std::memcpy(reuse->bytes, text, static_cast<std::size_t>(length));
    reuse->bytes[length] = '\0';
    reuse->length = length;
  } else {
    Tcl_SetStringObj(reuse, text, length);
  }
  return reuse;
}

void setInt(Tcl_Obj* value, int number) { Tcl_SetIntObj(value, number); }
void setWide(Tcl_Obj* value, Tcl_WideInt number) { Tcl_SetWideIntObj(value, number); }
void setDouble(Tcl_Obj* value, double number) { Tcl_SetDoubleObj(value, number); }
Tcl_Obj* newInt(int number) { return Tcl_NewIntObj(number); }
Tcl_Obj* newWide(Tcl_WideInt number) { return Tcl_NewWideIntObj(number); }
Tcl_Obj* newDouble(double number) { return Tcl_NewDoubleObj(number); }

Tcl_Obj* intIn(Tcl_Obj* reuse, int number) { return valueIn(reuse, newInt, setInt, number); }
Tcl_Obj* wideIn(Tcl_Obj* reuse, Tcl_WideInt number) { return valueIn(reuse, newWide, setWide, number); }
Tcl_Obj* doubleIn(Tcl_Obj* reuse, double number) { return valueIn(reuse, newDouble, setDouble, number); }

// readStored, kept in line in readValue, which loop -bind calls for every bound value.
Tcl_Obj* readAsStored(const lodex::ColumnReader& column, int row, Tcl_Obj* reuse) {
  switch (column.Type()) {
    case 'S': {
      lodex::Bytes scratch;
      const std::string_view text = column.ReadText(row, scratch);
      return textIn(reuse, text.empty() ? "" : text.data(), static_cast<int>(text.size()));
    }
    case 'I':
      return intIn(reuse, static_cast<int>(column.ReadInteger(row)));
    case 'L':
      return wideIn(reuse, static_cast<Tcl_WideInt>(column.ReadInteger(row)));
    case 'F':
    case 'D':
      return doubleIn(reuse, column.ReadReal(row));
    default:
      return nullptr;
  }
}

void setError(Tcl_Interp* interp, const char* message) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
}

// Null, after leaving the message in `interp` unless it is null: `message`, or without one
// "unsupported property type".
Tcl_Obj* noValue(Tcl_Interp* interp, const char* message) {
  if (interp != nullptr) setError(interp, message != nullptr ? message : msg::kUnsupportedType);
  return nullptr;
}

// A number as an item of its own type: the column's type (writtenAs).
template <typename Number>
int numberItem(Number number, lodex::Bytes& item) {
  std::memcpy(item.SetSize(sizeof number), &number, sizeof number);
  return TCL_OK;
}

// A subview cell's row count, taken from the subview itself: a computed view (a group-by, say)
// holds its subviews as references, whose item size is no row count.
int subviewRows(const lodex::RowRef& row, const lodex::Property& property) {
  return lodex::CellRef(row.AsCursor(), property).GetView().Size();
}

// An empty value stands for the type's default (0, 0.0), an empty item as in the engine. Any other
// value that did not convert fails with the message of `convert`, run again with the interpreter:
// the first try left no text form or message behind.
template <typename Convert>
int defaultOrFail(Tcl_Interp* interp, Tcl_Obj* value, Convert convert) {
  if (textOf(value).empty()) return TCL_OK;
  convert(interp);
  return TCL_ERROR;
}

}  // namespace

Tcl_Obj* readStored(const lodex::ColumnReader& column, int row, Tcl_Obj* reuse) {
  return readAsStored(column, row, reuse);
}

char columnType(const lodex::View& view, const lodex::Property& property) {
  const int column = view.PropertyIndex(property.Id());
  return column < 0 ? 0 : view.PropertyAt(column).Type();
}

lodex::Property writtenAs(const lodex::View& view, const lodex::Property& property) {
  const int column = view.PropertyIndex(property.Id());
  return column < 0 ? property : view.PropertyAt(column);
}

int writeOutcome(Tcl_Interp* interp, lodex::WriteResult result) {
  switch (result) {
    case lodex::WriteResult::kStored: return TCL_OK;
    case lodex::WriteResult::kNotStored: setError(interp, msg::kTooLarge); break;
    case lodex::WriteResult::kIntegerTooLarge:
      setError(interp, msg::kIntegerTooLarge);
      Tcl_SetErrorCode(interp, "ARITH", "IOVERFLOW", msg::kIntegerTooLarge, nullptr);
      break;
    case lodex::WriteResult::kFloatTooLarge:
      setError(interp, msg::kFloatTooLarge);
      Tcl_SetErrorCode(interp, "ARITH", "OVERFLOW", msg::kFloatTooLarge, nullptr);
      break;
    case lodex::WriteResult::kNotConvertible: setError(interp, msg::kNotConvertible); break;
  }
  return TCL_ERROR;
}

int getColumnInteger(Tcl_Interp* interp, Tcl_Obj* value, char type, Tcl_WideInt& number) {
  const bool narrow = type == 'I';
  const Tcl_WideInt lowest = narrow ? INT32_MIN : INT64_MIN;
  const Tcl_WideInt highest = narrow ? INT32_MAX : INT64_MAX;
  ClientData data = nullptr;
  int kind = 0;
  const bool beyondWide = TclGetNumberFromObj(nullptr, value, &data, &kind) == TCL_OK &&
                          kind == TCL_NUMBER_BIG;
  if (!beyondWide) {
    if (Tcl_GetWideIntFromObj(interp, value, &number) != TCL_OK) return TCL_ERROR;
    if (number >= lowest && number <= highest) return TCL_OK;
  }
  if (interp != nullptr) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg::kIntegerTooLarge, -1));
    Tcl_SetErrorCode(interp, "ARITH", "IOVERFLOW", msg::kIntegerTooLarge, nullptr);
  }
  return TCL_ERROR;
}

lodex::WriteResult itemAs(char column, char word, lodex::Bytes& item) {
  if (column == word || item.Size() == 0 || !lodex::NeedsConversion(column, word)) {
    return lodex::WriteResult::kStored;
  }
  lodex::Bytes converted;
  const lodex::WriteResult result = lodex::ConvertForWrite(item, column, word, converted);
  if (result == lodex::WriteResult::kStored) item = std::move(converted);
  return result;
}

Tcl_Obj* getValue(Tcl_Interp* interp, const lodex::RowRef& row, const lodex::Property& property,
                  Tcl_Obj* reuse) {
  return readValue(interp, lodex::ColumnReader(*row.GetSequence(), property.Id()), row, property,
                   reuse);
}

Tcl_Obj* readValue(Tcl_Interp* interp, const lodex::ColumnReader& column,
                   const lodex::RowRef& row, const lodex::Property& property, Tcl_Obj* reuse) {
  // A column of subviews holds table references, which only a V word reads (as a row count);
  // a column of any other type holds no subview for a V word to count.
  if (column.Type() == 'V' || property.Type() == 'V') {
    if (column.Type() == property.Type()) return intIn(reuse, subviewRows(row, property));
    // A view without the column reads as an empty subview.
    if (!column.Present()) return intIn(reuse, 0);
    return noValue(interp, column.Type() == 'V' ? nullptr : msg::kNotConvertible);
  }
  if (column.Type() == property.Type()) {
    if (Tcl_Obj* value = readAsStored(column, row.Row(), reuse)) return value;
  }
  // A view without the property leaves the value empty, its type's default.
  lodex::Bytes value;
  column.Read(row.Row(), value);
  if (column.Type() != property.Type()) {
    const lodex::WriteResult converted = itemAs(column.Type(), property.Type(), value);
    if (converted != lodex::WriteResult::kStored) {
      if (interp != nullptr) writeOutcome(interp, converted);
      return nullptr;
    }
  }
  switch (property.Type()) {
    case 'S': {
      // Up to the terminating zero, and never past the item.
      const char* text = reinterpret_cast<const char*>(value.Contents());
      return textIn(reuse, text, static_cast<int>(strnlen(text, value.Size())));
    }
    case 'B':
      if (reuse == nullptr) return Tcl_NewByteArrayObj(value.Contents(), value.Size());
      Tcl_SetByteArrayObj(reuse, value.Contents(), value.Size());
      return reuse;
    case 'I':
      return intIn(reuse, static_cast<int>(value.As<int32_t>()));
    case 'L':
      return wideIn(reuse, static_cast<Tcl_WideInt>(value.As<int64_t>()));
    case 'F':
      return doubleIn(reuse, static_cast<double>(value.As<float>()));
    case 'D':
      return doubleIn(reuse, value.As<double>());
    default:
      return noValue(interp, nullptr);
  }
}

int cellItem(Tcl_Interp* interp, const lodex::View& view, const lodex::Property& word, Tcl_Obj* value,
             lodex::Property& property, lodex::Bytes& item) {
  // Converted by the type of the column it lands in: a word's type letter never makes the bytes of
  // one type land in a column of another.
  property = writtenAs(view, word);
  return itemFor(interp, view, word.Type(), property, value, item);
}

int itemFor(Tcl_Interp* interp, const lodex::View& view, char wordType,
            const lodex::Property& property, Tcl_Obj* value, lodex::Bytes& item) {
  // A subview is never replaced through its cell, not even by an empty value: its rows stay. A
  // word whose letter names no type of values (V, or one outside I, L, F, D, S, B) writes nothing.
  if (std::string_view("ILFDSB").find(wordType) == std::string_view::npos ||
      property.Type() == 'V') {
    setError(interp, msg::kUnsupportedType);
    return TCL_ERROR;
  }
  if (property.Id() == lodex::PropertyRegistry::kNoId) {
    setError(interp, msg::kTooManyNames);
    return TCL_ERROR;
  }
  if (!view.GetSequence()->KeepsColumn(property)) {
    setError(interp, msg::kNotInLayout);
    return TCL_ERROR;
  }
  item.SetSize(0);
  switch (property.Type()) {
    case 'S': {
      const std::string_view text = textOf(value);
      uint8_t* bytes = item.SetSize(static_cast<int32_t>(text.size()) + 1);
      std::memcpy(bytes, text.data(), text.size());
      bytes[text.size()] = 0;
      return TCL_OK;
    }
    case 'B': {
      int length = 0;
      const unsigned char* bytes = Tcl_GetByteArrayFromObj(value, &length);
      item = lodex::Bytes(bytes, length, true);
      return TCL_OK;
    }
    case 'I':
    case 'L': {
      Tcl_WideInt number = 0;
      auto convert = [&](Tcl_Interp* to) {
        return getColumnInteger(to, value, property.Type(), number);
      };
      if (convert(nullptr) != TCL_OK) return defaultOrFail(interp, value, convert);
      if (property.Type() == 'I') return numberItem(static_cast<int32_t>(number), item);
      return numberItem(static_cast<int64_t>(number), item);
    }
    case 'F':
    case 'D': {
      double number = 0;
      auto convert = [&](Tcl_Interp* to) { return Tcl_GetDoubleFromObj(to, value, &number); };
      if (convert(nullptr) != TCL_OK) return defaultOrFail(interp, value, convert);
      if (property.Type() == 'D') return numberItem(number, item);
      // Narrowed, a finite number beyond the largest float would be stored as infinity.
      if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max()) {
        return writeOutcome(interp, lodex::WriteResult::kFloatTooLarge);
      }
      return numberItem(static_cast<float>(number), item);
    }
    default:
      setError(interp, msg::kUnsupportedType);
      return TCL_ERROR;
  }
}

int setValue(Tcl_Interp* interp, const lodex::RowRef& row, const lodex::Property& word,
             Tcl_Obj* value) {
  lodex::Property property = word;
  lodex::Bytes item;
  if (cellItem(interp, lodex::View(row.GetSequence()), word, value, property, item) != TCL_OK) {
    return TCL_ERROR;
  }
  return writeOutcome(interp, lodex::CellRef(row.AsCursor(), property).Write(item));
}

}  // namespace lodextcl
