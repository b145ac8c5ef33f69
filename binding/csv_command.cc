// lodex::csv: CSV text read from a channel into a view's rows and a view written to a channel as
// CSV, a bounded number of rows at a time, so that a file of any length passes through little
// memory. The rules are the import and export tools' own (docs/tools.md): UTF-8 text, fields
// separated by commas and records by LF or CR LF, double quotes around a field that holds commas,
// line breaks or doubled quotes; decimal numbers; bytes as hexadecimal digits.

#include <tcl.h>

#include <algorithm>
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
// Rows written between two releases of the pages of the datafile's map that reads brought in.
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
  }
  // The bytes from the position up to (not including) the first of `stops`, at most to the end of
  // the text, passed over and appended to `field`, which stops growing just past kMaxField bytes;
  // returns false when the call failed.
  bool takeUntil(std::string_view stops, std::string& field) {
    while (field.size() <= kMaxField && has(0)) {
      const std::string_view available(buffer_.data() + pos_, checked_ - pos_);
      const std::size_t stop = available.find_first_of(stops);
      const std::size_t taken = stop == std::string_view::npos ? available.size() : stop;
      field.append(available.data(), taken);
      skip(taken);
      if (stop != std::string_view::npos) return true;
    }
    return !call_.failed();
  }
  int lines() const { return lines_; }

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
};

enum class Read { kRecord, kEnd, kFailed };

// Reads one record into `fields` (number: its record number, for messages). Line breaks that end
// the text are no record: a file may end in blank lines.
Read readRecord(Call& call, Input& in, int number, std::vector<std::string>& fields) {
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
        if (!in.takeUntil("\"", field) || tooLong(field)) return Read::kFailed;
        if (!in.has(0)) return failWith(call, msg::kCsvUnclosedQuote, number), Read::kFailed;
        in.skip(1);
        if (!in.has(0) || in.peek() != '"') break;
        field += '"';
        in.skip(1);
      }
      std::string after;
      if (!in.takeUntil(",\n", after) || tooLong(after)) return Read::kFailed;
      while (!after.empty() && after.back() == '\r') after.pop_back();
      if (!after.empty()) {
        failWith(call, msg::kCsvAfterQuote, number, after.c_str(), static_cast<int>(fields.size()));
        return Read::kFailed;
      }
    } else {
      if (!in.takeUntil(",\n", field) || tooLong(field)) return Read::kFailed;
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

// The records of one call, converted into items column by column and appended in one step.
class RecordBatch {
 public:
  // Room is made for up to `expected` records at once: the items of a large import are most of
  // its memory, which growing by doubling would nearly double.
  RecordBatch(lodex::View& view, const std::vector<Column>& columns, int expected)
      : view_(view), columns_(columns), items_(columns.size()), written_() {
    for (const Column& column : columns) written_.push_back(writtenAs(view, column.property));
    for (auto& items : items_) items.reserve(static_cast<std::size_t>(std::clamp(expected, 0, kReserveLimit)));
  }

  // Converts the record into one more row of items; false after failing the call.
  bool Add(Call& call, const std::vector<std::string>& fields, int number, const Values& values) {
    if (fields.size() != columns_.size()) {
      const int count = static_cast<int>(fields.size());
      failWith(call, msg::kCsvFieldCount, number, count, count == 1 ? "" : "s",
               static_cast<int>(columns_.size()));
      return false;
    }
    if (view_.Size() + rows_ >= kMaxRows) {
      call.fail(refusedRowsMessage(view_));
      return false;
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (!convertField(call, columns_[i], fields[i], number, values[i])) return false;
      lodex::Property property = written_[i];
      lodex::Bytes item;
      if (cellItem(call.interp, view_, columns_[i].property, values[i], property, item) != TCL_OK) {
        failWith(call, msg::kCsvNotStored, number, columns_[i].name.c_str(),
                 Tcl_GetString(Tcl_GetObjResult(call.interp)));
        return false;
      }
      items_[i].push_back(std::move(item));
    }
    ++rows_;
    return true;
  }

  // Appends the rows added so far; false after failing the call. A property named twice keeps
  // the last of its values, as writing the fields one after the other would.
  bool Append(Call& call) {
    std::vector<lodex::ColumnValues> columns;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      bool later = false;
      for (std::size_t j = i + 1; j < columns_.size(); ++j) later = later || written_[j].Id() == written_[i].Id();
      if (!later) columns.push_back({written_[i], items_[i].data()});
    }
    if (rows_ > 0 && view_.AppendColumns(rows_, columns) < 0) {
      call.fail(refusedRowsMessage(view_));
      return false;
    }
    return true;
  }

  int Rows() const { return rows_; }

 private:
  static constexpr int kReserveLimit = 1 << 20;

  lodex::View& view_;
  const std::vector<Column>& columns_;
  std::vector<std::vector<lodex::Bytes>> items_;
  std::vector<lodex::Property> written_;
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
  std::vector<std::string> fields;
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

// append path channel props record lines limit: {rows lines}.
int appendRecords(Call& call) {
  if (call.objc != 8) {
    return call.failUsage(msg::kWrongArgsPrefix, "csv append path channel props record lines limit");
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
  if (channel == nullptr ||
      Tcl_ListObjGetElements(call.interp, call.objv[4], &count, &words) != TCL_OK ||
      Tcl_GetIntFromObj(call.interp, call.objv[5], &number) != TCL_OK ||
      Tcl_GetIntFromObj(call.interp, call.objv[6], &lines) != TCL_OK ||
      Tcl_GetIntFromObj(call.interp, call.objv[7], &limit) != TCL_OK) {
    return call.fail();
  }
  // The batch before this one has been committed: the pages its commit read need not stay.
  if (path->storage() != nullptr) path->storage()->releaseMapPages();
  std::vector<Column> columns;
  for (int i = 0; i < count; ++i) {
    const lodex::Property property = asProperty(words[i], view);
    const char type = columnType(view, property);
    columns.push_back({property, property.Name(), type != 0 ? type : property.Type()});
  }
  Values values(columns.size());
  Input in(call, channel, lines);
  std::vector<std::string> fields;
  // A record that fails ends the call: the records before it are appended all the same.
  RecordBatch batch(view, columns, limit);
  bool failed = false;
  while (batch.Rows() < limit) {
    const Read read = readRecord(call, in, number + batch.Rows(), fields);
    if (read == Read::kEnd) break;
    failed = read == Read::kFailed || !batch.Add(call, fields, number + batch.Rows(), values);
    if (failed) break;
  }
  if (!batch.Append(call) || failed) return call.errorCode();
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
      path->storage()->releaseMapPages();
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
 *   append path channel props record lines limit
 *                                           appends the next records, at most limit, as rows of
 *                                           the view, each field to the property word of props
 *                                           at its place; record numbers the first, lines counts
 *                                           the lines read before; {rows lines} after them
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
