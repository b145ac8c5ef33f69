// lodex::csv: CSV text read from a channel into a view's rows and a view written to a channel as
// CSV, a bounded number of rows at a time, so that a file of any length passes through little
// memory. The rules are the import and export tools' own (docs/tools.md): UTF-8 text, fields
// separated by commas and records by LF or CR LF, double quotes around a field that holds commas,
// line breaks or doubled quotes; decimal numbers; bytes as hexadecimal digits.

#include <tcl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "binding/cell_values.h"
#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"
#include "binding/utf8_text.h"
#include "binding/workspace.h"
#include "engine/db/view.h"

namespace lodextcl {
namespace {

enum Subcommand { kHeader, kAppend, kWrite };
constexpr const char* kSubcommands[] = {"header", "append", "write", nullptr};

constexpr std::size_t kBlock = 1 << 16;
// Rows written between two releases of the memory that reading the datafile brought in.
constexpr int kReleaseEvery = 1 << 16;
// The longest field read: its text must fit a script value, which holds at most 2 GiB, and takes
// up to twice its bytes on the way.
constexpr std::size_t kMaxField = (std::size_t{1} << 30) - 1;

// Formats a message of messages.h with its values into the call's error.
template <typename... Values>
int failWith(Call& call, const char* format, Values... values) {
  if (call.failed()) return call.errorCode();
  Tcl_Obj* text = Tcl_ObjPrintf(format, values...);
  Tcl_SetObjResult(call.interp, text);
  return call.fail();
}

// The bytes of a channel read in blocks, each checked to be UTF-8 as it arrives; what is left
// unread when the reader goes is given back to the channel for the next call. Counts the lines
// of what it has passed, from `lines` on.
class Input {
 public:
  Input(Call& call, Tcl_Channel channel, int lines) : call_(call), channel_(channel), lines_(lines) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    if (pos_ < buffer_.size()) {
      Tcl_Ungets(channel_, buffer_.data() + pos_, static_cast<int>(buffer_.size() - pos_), 0);
    }
  }

  // True when byte `ahead` past the position is there (reading more as needed); false at the end
  // of the text, or after failing the call for a byte that is not UTF-8 or a read error.
  bool has(std::size_t ahead) {
    while (pos_ + ahead >= checked_) {
      if (call_.failed() || ended_) return false;
      fill();
    }
    return true;
  }
  char peek(std::size_t ahead = 0) const { return buffer_[pos_ + ahead]; }
  void skip(std::size_t count) {
    lines_ += static_cast<int>(std::count(buffer_.begin() + pos_, buffer_.begin() + pos_ + count, '\n'));
    pos_ += count;
    passed_ += count;
  }
  // The bytes from the position up to (not including) the first of the stop bytes (`second` may
  // repeat `first`), at most to the end of the text, passed over and appended to `field`, which
  // stops growing just past kMaxField bytes; returns false when the call failed.
  bool takeUntil(char first, char second, std::string& field) {
    while (field.size() <= kMaxField && has(0)) {
      const char* start = buffer_.data() + pos_;
      const char* end = buffer_.data() + checked_;
      const char* stop = start;
      while (stop != end && *stop != first && *stop != second) ++stop;
      const std::size_t taken = static_cast<std::size_t>(stop - start);
      field.append(start, taken);
      skip(taken);
      if (stop != end) return true;
    }
    return !call_.failed();
  }
  int lines() const { return lines_; }
  // The bytes passed over so far.
  Tcl_WideInt passed() const { return passed_; }

 private:
  // Reads the next block, keeping the bytes from the position on.
  void fill() {
    buffer_.erase(0, pos_);
    checked_ -= pos_;
    pos_ = 0;
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kBlock);
    const int got = Tcl_Read(channel_, buffer_.data() + old, static_cast<int>(kBlock));
    buffer_.resize(old + std::max(got, 0));
    if (got < 0) {
      Tcl_SetObjResult(call_.interp, Tcl_NewStringObj(Tcl_ErrnoMsg(Tcl_GetErrno()), -1));
      call_.fail();
      return;
    }
    if (got == 0) ended_ = true;
    checkTo(ended_ ? buffer_.size() : buffer_.size() - std::min<std::size_t>(3, buffer_.size()));
  }

  // Checks the bytes up to `end` (and the sequence that starts before it); false after failing the
  // call with the line of the first byte that is not UTF-8.
  bool checkTo(std::size_t end) {
    while (checked_ < end) {
      const int length = utf8Length(std::string_view(buffer_).substr(checked_));
      if (length <= 0) {
        const int line =
            lines_ + 1 + static_cast<int>(std::count(buffer_.begin() + pos_, buffer_.begin() + checked_, '\n'));
        failWith(call_, msg::kCsvNotUtf8, line, static_cast<unsigned char>(buffer_[checked_]));
        return false;
      }
      checked_ += length;
    }
    return true;
  }

  Call& call_;
  Tcl_Channel channel_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t checked_ = 0;
  bool ended_ = false;
  int lines_;
  Tcl_WideInt passed_ = 0;
};

enum class Read { kRecord, kEnd, kFailed };

// The fields of one record; their strings are kept from record to record, so that reading a
// record allocates nothing once the fields have grown to their lengths.
class Fields {
 public:
  void clear() { count_ = 0; }
  // A new empty field at the end.
  std::string& emplace_back() {
    if (count_ == fields_.size()) fields_.emplace_back();
    std::string& field = fields_[count_++];
    field.clear();
    return field;
  }
  std::size_t size() const { return count_; }
  const std::string& operator[](std::size_t i) const { return fields_[i]; }

 private:
  std::vector<std::string> fields_;
  std::size_t count_ = 0;
};

// Reads one record into `fields` (number: its record number, for messages). Line breaks that end
// the text are no record: a file may end in blank lines.
Read readRecord(Call& call, Input& in, int number, Fields& fields) {
  const auto tooLong = [&](const std::string& field) {
    if (field.size() <= kMaxField) return false;
    failWith(call, msg::kCsvFieldTooLong, number, static_cast<int>(fields.size()),
             static_cast<int>(kMaxField));
    return true;
  };
  fields.clear();
  std::size_t blank = 0;
  while (in.has(blank) && (in.peek(blank) == '\n' || in.peek(blank) == '\r')) ++blank;
  if (call.failed()) return Read::kFailed;
  if (!in.has(blank)) {
    in.skip(blank);
    return Read::kEnd;
  }
  while (true) {
    std::string& field = fields.emplace_back();
    if (in.has(0) && in.peek() == '"') {
      in.skip(1);
      while (true) {
        if (!in.takeUntil('"', '"', field) || tooLong(field)) return Read::kFailed;
        if (!in.has(0)) return failWith(call, msg::kCsvUnclosedQuote, number), Read::kFailed;
        in.skip(1);
        if (!in.has(0) || in.peek() != '"') break;
        field += '"';
        in.skip(1);
      }
      std::string after;
      if (!in.takeUntil(',', '\n', after) || tooLong(after)) return Read::kFailed;
      while (!after.empty() && after.back() == '\r') after.pop_back();
      if (!after.empty()) {
        failWith(call, msg::kCsvAfterQuote, number, after.c_str(), static_cast<int>(fields.size()));
        return Read::kFailed;
      }
    } else {
      if (!in.takeUntil(',', '\n', field) || tooLong(field)) return Read::kFailed;
      while (!field.empty() && field.back() == '\r') field.pop_back();
    }
    if (!in.has(0)) return call.failed() ? Read::kFailed : Read::kRecord;
    const char separator = in.peek();
    in.skip(1);
    if (separator != ',') return Read::kRecord;
  }
}

// Sets `value` to the text of a field of UTF-8 bytes: as they are, unless a zero byte or a
// character beyond 16 bits needs the interpreter's own conversion.
void setText(Tcl_Obj* value, const std::string& field) {
  const bool plain = std::none_of(field.begin(), field.end(), [](char c) {
    return c == '\0' || static_cast<unsigned char>(c) >= 0xf0;
  });
  if (plain) {
    Tcl_SetStringObj(value, field.data(), static_cast<int>(field.size()));
    return;
  }
  Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
  Tcl_DString text;
  Tcl_ExternalToUtfDString(utf8, field.data(), static_cast<int>(field.size()), &text);
  Tcl_FreeEncoding(utf8);
  Tcl_SetStringObj(value, Tcl_DStringValue(&text), Tcl_DStringLength(&text));
  Tcl_DStringFree(&text);
}

bool isDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal integer field as text without its "+" and leading zeros: "" when it is no decimal
// integer.
std::string decimalInteger(const std::string& field) {
  std::string_view text(field);
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  if (!isDigits(text)) return "";
  const std::size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
  return (negative ? "-" : "") + std::string(text.substr(first));
}

// True for a decimal number: digits with an optional point and exponent, or inf or infinity, each
// with an optional sign.
bool isDecimalNumber(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c | 0x20; });
  if (lower == "inf" || lower == "infinity") return true;
  const std::size_t exponent = lower.find('e');
  std::string_view mantissa = std::string_view(lower).substr(0, exponent);
  if (exponent != std::string::npos) {
    std::string_view power = std::string_view(lower).substr(exponent + 1);
    if (!power.empty() && (power[0] == '-' || power[0] == '+')) power.remove_prefix(1);
    if (!isDigits(power)) return false;
  }
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view part = point == std::string_view::npos ? "" : mantissa.substr(point + 1);
  if (!whole.empty() && !isDigits(whole)) return false;
  if (!part.empty() && !isDigits(part)) return false;
  return !whole.empty() || !part.empty();
}

// Sets `value` to the bytes of hexadecimal digits; false when the field is not such digits.
bool setHexBytes(Tcl_Obj* value, const std::string& field) {
  if (field.size() % 2 != 0) return false;
  unsigned char* bytes = Tcl_SetByteArrayLength(value, static_cast<int>(field.size() / 2));
  for (std::size_t i = 0; i < field.size(); i += 2) {
    const auto digit = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
      return -1;
    };
    const int high = digit(field[i]);
    const int low = digit(field[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i / 2] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

// One column of the records: the property its field is written to, its name and column type.
struct Column {
  lodex::Property property;
  std::string name;
  char type;
};

// Sets `value` to the field converted for the column; false after failing the call with the
// reason, at record `number`. An empty field stays empty: the property's default.
bool convertField(Call& call, const Column& column, const std::string& field, int number,
                  Tcl_Obj* value) {
  const char* name = column.name.c_str();
  if (field.empty() || column.type == 'S') {
    setText(value, field);
    return true;
  }
  switch (column.type) {
    case 'B':
      if (setHexBytes(value, field)) return true;
      failWith(call, msg::kCsvNotHex, number, name);
      return false;
    case 'I':
    case 'L': {
      const std::string digits = decimalInteger(field);
      if (digits.empty()) {
        setText(value, field);
        failWith(call, msg::kCsvNotInteger, number, name, Tcl_GetString(value));
        return false;
      }
      const bool negative = digits[0] == '-';
      const std::string_view magnitude = std::string_view(digits).substr(negative ? 1 : 0);
      const std::string_view limit = column.type == 'I' ? (negative ? "2147483648" : "2147483647")
                                                        : (negative ? "9223372036854775808"
                                                                    : "9223372036854775807");
      const bool fits = magnitude.size() < limit.size() ||
                        (magnitude.size() == limit.size() && magnitude <= limit);
      if (!fits) {
        failWith(call, column.type == 'I' ? msg::kCsvBeyondI : msg::kCsvBeyondL, number, name,
                 digits.c_str());
        return false;
      }
      Tcl_SetWideIntObj(value, std::strtoll(digits.c_str(), nullptr, 10));
      return true;
    }
    default:
      if (!isDecimalNumber(field)) {
        setText(value, field);
        failWith(call, msg::kCsvNotNumber, number, name, Tcl_GetString(value));
        return false;
      }
      Tcl_SetDoubleObj(value, std::strtod(field.c_str(), nullptr));
      return true;
  }
}

// A value for each column, unshared, reused from row to row.
class Values {
 public:
  explicit Values(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      values_.push_back(Tcl_NewObj());
      Tcl_IncrRefCount(values_.back());
    }
  }
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;
  ~Values() {
    for (Tcl_Obj* value : values_) Tcl_DecrRefCount(value);
  }
  Tcl_Obj* operator[](std::size_t i) const { return values_[i]; }

 private:
  std::vector<Tcl_Obj*> values_;
};

// Appends to `bytes` the item of a field for a column of type S, I, L or D whose values need no
// interpreter: as the field's value converts, stored in the column's type. False, appending
// nothing, for a field that the general conversion must take (to convert it or to refuse it).
bool appendPlainItem(char type, const std::string& field, std::string& bytes) {
  const auto number = [&](auto value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    return true;
  };
  switch (type) {
    case 'S':
      if (!isPlainText(field)) return false;
      bytes.append(field).push_back('\0');
      return true;
    case 'I':
    case 'L': {
      const std::string digits = decimalInteger(field);
      // At most 18 digits always fit 64 bits; the general conversion checks the others' range.
      if (digits.empty() || digits.size() > 18) return false;
      const long long value = std::strtoll(digits.c_str(), nullptr, 10);
      if (type == 'L') return number(static_cast<int64_t>(value));
      if (value < INT32_MIN || value > INT32_MAX) return false;
      return number(static_cast<int32_t>(value));
    }
    case 'D':
      return isDecimalNumber(field) && number(std::strtod(field.c_str(), nullptr));
    default: return false;
  }
}

// The records of one call, converted into items column by column (each column's items back to
// back) and appended a block at a time, so that the memory a call holds does not grow with its
// records.
class RecordBatch {
 public:
  // Records appended in one step.
  static constexpr int kBlock = 4096;

  RecordBatch(Call& call, lodex::View& view, const std::vector<Column>& columns)
      : view_(view), columns_(columns) {
    Values empty(1);
    for (const Column& column : columns) {
      // A column that takes an empty value takes every value the general conversion makes; its
      // S, I, L and D fields can be converted here without it.
      lodex::Property property = column.property;
      lodex::Bytes item;
      const bool takes = cellItem(call.interp, view, column.property, empty[0], property, item) == TCL_OK;
      Tcl_ResetResult(call.interp);
      items_.emplace_back(writtenAs(view, column.property), takes && property.Type() == column.type);
    }
  }

  // Converts the record into one more row of items, appending the block when it is full; false
  // after failing the call.
  bool Add(Call& call, const Fields& fields, int number, const Values& values) {
    if (fields.size() != columns_.size()) {
      const int count = static_cast<int>(fields.size());
      failWith(call, msg::kCsvFieldCount, number, count, count == 1 ? "" : "s",
               static_cast<int>(columns_.size()));
      return false;
    }
    if (view_.Size() + pending_ >= kMaxRows) {
      call.fail(refusedRowsMessage(view_));
      return false;
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      Items& items = items_[i];
      const std::string& field = fields[i];
      const bool plain = items.plain && (field.empty() || appendPlainItem(columns_[i].type, field, items.bytes));
      if (!plain && !addConverted(call, i, field, number, values[i])) {
        for (std::size_t j = 0; j < i; ++j) items_[j].bytes.resize(items_[j].ends.back());
        return false;
      }
    }
    for (Items& items : items_) items.ends.push_back(items.bytes.size());
    ++pending_;
    ++rows_;
    return pending_ < kBlock || Append(call);
  }

  // Appends the rows added and not yet appended; false after failing the call. A property named
  // twice keeps the last of its values, as writing the fields one after the other would.
  bool Append(Call& call) {
    if (pending_ == 0) return true;
    std::vector<lodex::ColumnValues> columns;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      bool later = false;
      for (std::size_t j = i + 1; j < columns_.size(); ++j) {
        later = later || items_[j].written.Id() == items_[i].written.Id();
      }
      if (!later) {
        columns.push_back({items_[i].written, nullptr,
                           reinterpret_cast<const uint8_t*>(items_[i].bytes.data()), items_[i].ends.data() + 1});
      }
    }
    const bool appended = view_.AppendColumns(pending_, columns) >= 0;
    for (Items& items : items_) items.clear();
    pending_ = 0;
    if (!appended) call.fail(refusedRowsMessage(view_));
    return appended;
  }

  int Rows() const { return rows_; }

 private:
  // One column's items: their bytes back to back, where each ends (after the 0 where the first
  // begins), and the property they are written as; plain when the field can be converted here
  // (appendPlainItem).
  struct Items {
    Items(lodex::Property property, bool plainFields) : written(std::move(property)), plain(plainFields) {}

    lodex::Property written;
    bool plain;
    std::string bytes;
    std::vector<std::size_t> ends{0};

    void clear() {
      bytes.clear();
      ends.assign(1, 0);
    }
  };

  // Converts the field through the interpreter's value, as a cell write would, and adds its item
  // to column i; false after failing the call.
  bool addConverted(Call& call, std::size_t i, const std::string& field, int number, Tcl_Obj* value) {
    if (!convertField(call, columns_[i], field, number, value)) return false;
    lodex::Property property = columns_[i].property;
    lodex::Bytes item;
    if (cellItem(call.interp, view_, columns_[i].property, value, property, item) != TCL_OK) {
      failWith(call, msg::kCsvNotStored, number, columns_[i].name.c_str(),
               Tcl_GetString(Tcl_GetObjResult(call.interp)));
      return false;
    }
    items_[i].bytes.append(reinterpret_cast<const char*>(item.Contents()), static_cast<std::size_t>(item.Size()));
    return true;
  }

  lodex::View& view_;
  const std::vector<Column>& columns_;
  std::vector<Items> items_;
  int pending_ = 0;
  int rows_ = 0;
};

// The channel named by the word, open for `mode`; null after failing the call.
Tcl_Channel channelOf(Call& call, Tcl_Obj* word, int mode) {
  int opened = 0;
  Tcl_Channel channel = Tcl_GetChannel(call.interp, Tcl_GetString(word), &opened);
  if (channel == nullptr) call.fail();
  if (channel != nullptr && (opened & mode) == 0) {
    call.fail(mode == TCL_READABLE ? msg::kCsvNotReadable : msg::kCsvNotWritable);
    return nullptr;
  }
  return channel;
}

Tcl_Obj* pair(int a, int b) {
  Tcl_Obj* items[] = {Tcl_NewIntObj(a), Tcl_NewIntObj(b)};
  return Tcl_NewListObj(2, items);
}

// header channel: {fields lines}, the fields of the first record (none for a text without one),
// a byte-order mark before it left out, and the count of lines it took.
int readHeader(Call& call) {
  Tcl_Channel channel = channelOf(call, call.objv[2], TCL_READABLE);
  if (channel == nullptr) return call.errorCode();
  Input in(call, channel, 0);
  if (in.has(2) && in.peek() == '\xef' && in.peek(1) == '\xbb' && in.peek(2) == '\xbf') in.skip(3);
  Fields fields;
  if (readRecord(call, in, 1, fields) == Read::kFailed) return call.errorCode();
  Values values(fields.size());
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    setText(values[i], fields[i]);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_DuplicateObj(values[i]));
  }
  Tcl_Obj* items[] = {list, Tcl_NewIntObj(in.lines())};
  Tcl_SetObjResult(call.interp, Tcl_NewListObj(2, items));
  return TCL_OK;
}

// Tells the view how many rows it is expected to hold once the text is read: its rows and as many
// more as the bytes still to come would hold at the rate of the records just read (`rows` from
// `passed` bytes, ending at byte `at` of a text of `total` bytes).
void expectRows(lodex::View& view, int rows, Tcl_WideInt passed, Tcl_WideInt at, Tcl_WideInt total) {
  if (rows <= 0 || passed <= 0 || at < 0 || total <= at) return;
  const double more = static_cast<double>(rows) * static_cast<double>(total - at) / static_cast<double>(passed);
  view.ExpectRows(static_cast<int>(std::min<double>(view.Size() + more, kMaxRows)));
}

// append path channel props record lines limit ?total?: {rows lines}.
int appendRecords(Call& call) {
  if (call.objc != 8 && call.objc != 9) {
    return call.failUsage(msg::kWrongArgsPrefix,
                          "csv append path channel props record lines limit ?total?");
  }
  const ObjectPath* path = usablePath(call, call.objv[2]);
  if (path == nullptr) return call.errorCode();
  lodex::View view = path->view();
  if (path->leadsNowhere() || !keepsRows(call, view)) return call.fail(msg::kOutOfRange);
  Tcl_Channel channel = channelOf(call, call.objv[3], TCL_READABLE);
  int count = 0;
  Tcl_Obj** words = nullptr;
  int number = 0;
  int lines = 0;
  int limit = 0;
  Tcl_WideInt total = 0;
  if (channel == nullptr ||
      (call.objc == 9 && Tcl_GetWideIntFromObj(call.interp, call.objv[8], &total) != TCL_OK) ||
      Tcl_ListObjGetElements(call.interp, call.objv[4], &count, &words) != TCL_OK ||
      Tcl_GetIntFromObj(call.interp, call.objv[5], &number) != TCL_OK ||
      Tcl_GetIntFromObj(call.interp, call.objv[6], &lines) != TCL_OK ||
      Tcl_GetIntFromObj(call.interp, call.objv[7], &limit) != TCL_OK) {
    return call.fail();
  }
  // The batch before this one has been committed: the pages its commit read and the item starts
  // of the rows it wrote need not stay.
  if (path->storage() != nullptr) path->storage()->releaseMemory();
  std::vector<Column> columns;
  for (int i = 0; i < count; ++i) {
    const lodex::Property property = asProperty(words[i], view);
    const char type = columnType(view, property);
    columns.push_back({property, property.Name(), type != 0 ? type : property.Type()});
  }
  Values values(columns.size());
  const Tcl_WideInt start = Tcl_Tell(channel);
  Input in(call, channel, lines);
  Fields fields;
  // A record that fails ends the call: the records before it are appended all the same.
  RecordBatch batch(call, view, columns);
  bool failed = false;
  while (batch.Rows() < limit) {
    const Read read = readRecord(call, in, number + batch.Rows(), fields);
    if (read == Read::kEnd) break;
    failed = read == Read::kFailed || !batch.Add(call, fields, number + batch.Rows(), values);
    if (failed) break;
  }
  if (!batch.Append(call) || failed) return call.errorCode();
  expectRows(view, batch.Rows(), in.passed(), start < 0 ? -1 : start + in.passed(), total);
  Tcl_SetObjResult(call.interp, pair(batch.Rows(), in.lines()));
  return TCL_OK;
}

// True when the text has a character that CSV must quote, or white space at an end, which a
// reader would trim.
bool needsQuotes(std::string_view text) {
  if (text.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  if (text.empty()) return false;
  Tcl_UniChar c = 0;
  Tcl_UtfToUniChar(text.data(), &c);
  if (Tcl_UniCharIsSpace(c)) return true;
  const char* last = Tcl_UtfPrev(text.data() + text.size(), text.data());
  Tcl_UtfToUniChar(last, &c);
  return Tcl_UniCharIsSpace(c);
}

void appendField(std::string& out, std::string_view text) {
  if (!needsQuotes(text)) {
    out.append(text);
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void appendHex(std::string& out, Tcl_Obj* value) {
  int length = 0;
  const unsigned char* bytes = Tcl_GetByteArrayFromObj(value, &length);
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
}

// Writes the text and empties it; false after failing the call.
bool flushText(Call& call, Tcl_Channel channel, std::string& out) {
  const int written = Tcl_WriteChars(channel, out.data(), static_cast<int>(out.size()));
  out.clear();
  if (written < 0) {
    Tcl_SetObjResult(call.interp, Tcl_ObjPrintf("error writing \"%s\": %s",
                                                Tcl_GetChannelName(channel),
                                                Tcl_ErrnoMsg(Tcl_GetErrno())));
    Tcl_SetErrorCode(call.interp, "POSIX", Tcl_ErrnoId(), Tcl_ErrnoMsg(Tcl_GetErrno()), nullptr);
    call.fail();
    return false;
  }
  return true;
}

// write path channel: the header line of the property words, name:T, and a line a row, each ended by CR
// LF; the count of rows. A view with a subview is refused: CSV has no place for one.
int writeRows(Call& call) {
  if (call.objc != 4) return call.failUsage(msg::kWrongArgsPrefix, "csv write path channel");
  const ObjectPath* path = usablePath(call, call.objv[2]);
  if (path == nullptr) return call.errorCode();
  const lodex::View view = path->view();
  Tcl_Channel channel = channelOf(call, call.objv[3], TCL_WRITABLE);
  if (channel == nullptr) return call.errorCode();
  std::vector<lodex::Property> properties;
  std::string out;
  for (int i = 0; i < view.PropertyCount(); ++i) {
    properties.push_back(view.PropertyAt(i));
    if (i > 0) out += ',';
    appendField(out, properties.back().Name() + ':' + properties.back().Type());
  }
  out += "\r\n";
  for (const lodex::Property& property : properties) {
    if (property.Type() == 'V') return failWith(call, msg::kCsvSubview, property.Name().c_str());
  }
  Values values(properties.size());
  const int size = view.Size();
  for (int row = 0; row < size; ++row) {
    for (std::size_t i = 0; i < properties.size(); ++i) {
      if (i > 0) out += ',';
      Tcl_Obj* value = getValue(call.interp, view.RowAt(row), properties[i], values[i]);
      if (value == nullptr) return call.fail();
      if (properties[i].Type() == 'B') {
        appendHex(out, value);
      } else {
        appendField(out, textOf(value));
      }
    }
    out += "\r\n";
    if (out.size() >= kBlock && !flushText(call, channel, out)) return call.errorCode();
    if ((row + 1) % kReleaseEvery == 0 && path->storage() != nullptr) {
      path->storage()->releaseMemory();
    }
  }
  if (!flushText(call, channel, out)) return call.errorCode();
  Tcl_SetObjResult(call.interp, Tcl_NewIntObj(size));
  return TCL_OK;
}

}  // namespace

/*
 * lodex::csv subcommand ...
 *   header channel                          {fields lines}: the first record of a CSV text (a
 *                                           byte-order mark before it left out), none when the
 *                                           text holds only line breaks; lines: those it took
 *   append path channel props record lines limit ?total?
 *                                           appends the next records, at most limit, as rows of
 *                                           the view, each field to the property word of props
 *                                           at its place; record numbers the first, lines counts
 *                                           the lines read before; {rows lines} after them.
 *                                           total, the text's length in bytes when known, lets
 *                                           the view's commits leave room for the rows the rest
 *                                           of the text will bring
 *   write path channel                      the view as CSV; the count of rows
 * The channel is read or written as it is configured: a reader's channel is binary, and what
 * the command leaves unread goes back to it. Records and lines in messages are numbered from 1.
 */
int csvCommand(Call& call) {
  int subcommand = 0;
  if (!lookUpWord(call, call.objv[1], kSubcommands, subcommand)) return call.errorCode();
  switch (subcommand) {
    case kHeader:
      if (call.objc != 3) return call.failUsage(msg::kWrongArgsPrefix, "csv header channel");
      return readHeader(call);
    case kAppend: return appendRecords(call);
    default: return writeRows(call);
  }
}

}  // namespace lodextcl
