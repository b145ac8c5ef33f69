// lodex::sqlite: the rows of a query on a SQLite database appended to views, and views written
// into SQLite tables, through SQLite's C interface: the tools' sqlite-import and sqlite-export
// move every row here, with no script value per cell, and import commits a batch of rows at a
// time so that its memory does not grow with the rows.

#include <sqlite3.h>
#include <tcl.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/messages.h"
#include "binding/native_name.h"
#include "binding/object_path.h"
#include "binding/object_types.h"
#include "binding/utf8_text.h"
#include "binding/workspace.h"
#include "engine/db/row.h"
#include "engine/db/view.h"

namespace lodextcl {
namespace {

enum Subcommand { kKinds, kImport, kExport };
constexpr const char* kSubcommands[] = {"kinds", "import", "export", nullptr};

// A connection to a SQLite database, closed when it goes.
class Database {
 public:
  Database(const std::string& file, int flags)
      : status_(sqlite3_open_v2(file.c_str(), &db_, flags, nullptr)) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { sqlite3_close(db_); }

  bool opened() const { return status_ == SQLITE_OK; }
  sqlite3* handle() const { return db_; }
  // Fails the call with SQLite's message for its last failure.
  int fail(Call& call) const {
    const char* message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(status_);
    return call.fail((std::string(msg::kSqliteFailed) + message).c_str());
  }
  // Runs a statement that returns no rows; false when it failed.
  bool execute(const char* sql) const {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_ = nullptr;
  int status_;
};

// A prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(const Database& db, std::string_view sql) {
    sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(statement_); }

  bool prepared() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Opens the database named by the word, or fails the call.
std::unique_ptr<Database> openDatabase(Call& call, Tcl_Obj* word, int flags) {
  const std::optional<std::string> file = nativeFileName(word);
  if (!file) {
    call.fail((std::string(msg::kSqliteFailed) + msg::kSqliteNoFileName).c_str());
    return nullptr;
  }
  // The connection is this call's alone, on one thread: SQLite need not lock it for every call.
  auto db = std::make_unique<Database>(*file, flags | SQLITE_OPEN_NOMUTEX);
  if (db->opened()) return db;
  db->fail(call);
  return nullptr;
}

// The bytes of a text or blob result column; empty for NULL.
std::string_view columnBytes(sqlite3_stmt* statement, int i) {
  const void* bytes = sqlite3_column_blob(statement, i);
  if (bytes == nullptr) return {};
  return std::string_view(static_cast<const char*>(bytes),
                          static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
}

// What one result column of a query holds: the count of each kind of value and the smallest and
// largest integer.
struct ColumnKinds {
  Tcl_WideInt counts[5] = {};  // by SQLite's type code - 1: integer, real, text, blob, NULL
  int64_t low = 0;
  int64_t high = 0;

  void add(sqlite3_stmt* statement, int i) {
    const int type = sqlite3_column_type(statement, i);
    if (type == SQLITE_INTEGER) {
      const int64_t value = sqlite3_column_int64(statement, i);
      low = counts[0] == 0 ? value : std::min(low, value);
      high = counts[0] == 0 ? value : std::max(high, value);
    }
    ++counts[type - 1];
  }
  Tcl_Obj* list() const {
    Tcl_Obj* items[] = {Tcl_NewWideIntObj(counts[4]), Tcl_NewWideIntObj(counts[0]),
                        Tcl_NewWideIntObj(counts[1]), Tcl_NewWideIntObj(counts[2]),
                        Tcl_NewWideIntObj(counts[3]), Tcl_NewWideIntObj(low),
                        Tcl_NewWideIntObj(high)};
    return Tcl_NewListObj(7, items);
  }
};

// kinds file sql: for each column of the query's rows, {nulls integers reals texts blobs low
// high}: the count of each kind of value, and the smallest and largest integer (0 without one).
int columnKinds(Call& call) {
  if (call.objc != 4) return call.failUsage(msg::kWrongArgsPrefix, "sqlite kinds file sql");
  const std::unique_ptr<Database> db = openDatabase(call, call.objv[2], SQLITE_OPEN_READONLY);
  if (db == nullptr) return call.errorCode();
  const Statement statement(*db, textOf(call.objv[3]));
  if (!statement.prepared()) return db->fail(call);
  std::vector<ColumnKinds> columns(static_cast<std::size_t>(sqlite3_column_count(statement.get())));
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      columns[i].add(statement.get(), static_cast<int>(i));
    }
  }
  if (step != SQLITE_DONE) return db->fail(call);
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  for (const ColumnKinds& column : columns) {
    Tcl_ListObjAppendElement(nullptr, result, column.list());
  }
  Tcl_SetObjResult(call.interp, result);
  return TCL_OK;
}

// The views that take the rows of an import: the top-level view of `path` or, below it, the
// subview of `subviews` in the row whose number the query gives in the column before its
// values. The view of the latest numbers is kept until they change or a commit drops it.
class ImportTarget {
 public:
  ImportTarget(Tcl_Obj* path, std::vector<std::string> subviews)
      : path_(path), subviews_(std::move(subviews)) {}

  // The view for the statement's current row; null after failing the call.
  lodex::View* viewFor(Call& call, sqlite3_stmt* statement) {
    std::vector<int64_t> numbers;
    for (std::size_t i = 0; i < subviews_.size(); ++i) {
      numbers.push_back(sqlite3_column_int64(statement, static_cast<int>(i)));
    }
    if (view_ && numbers == numbers_) return &*view_;
    std::string text = Tcl_GetString(path_);
    for (std::size_t i = 0; i < subviews_.size(); ++i) {
      text += '!' + std::to_string(numbers[i]) + '.' + subviews_[i];
    }
    Tcl_Obj* word = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
    Tcl_IncrRefCount(word);
    const ObjectPath* path = usablePath(call, word);
    if (path != nullptr && (path->leadsNowhere() || !keepsRows(call, path->view()))) {
      call.fail(msg::kOutOfRange);
      path = nullptr;
    }
    if (path != nullptr) {
      view_ = path->view();
      numbers_ = std::move(numbers);
    }
    Tcl_DecrRefCount(word);
    return path != nullptr ? &*view_ : nullptr;
  }
  // Forgets the view: a commit may have replaced its table.
  void drop() { view_.reset(); }
  std::size_t numberColumns() const { return subviews_.size(); }

 private:
  Tcl_Obj* path_;
  std::vector<std::string> subviews_;
  std::vector<int64_t> numbers_;
  std::optional<lodex::View> view_;
};

// The rows of an import read from the statement and held column by column, each column's items
// back to back, until they are appended to their view in one step: no row is written into the
// view one cell at a time, and the block's memory is reused from block to block.
class ImportBlock {
 public:
  // The rows a block holds at most.
  static constexpr int kRows = 4096;

  explicit ImportBlock(const std::vector<lodex::Property>& properties)
      : properties_(properties), columns_(properties.size()) {}

  // Adds the statement's row, whose values start at result column `offset`: integers and numbers
  // as SQLite converts them, texts as the interpreter holds them (with their terminating zero),
  // NULL as the type's default.
  void add(sqlite3_stmt* statement, int offset, TextConverter& texts) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const int at = offset + static_cast<int>(i);
      std::string& bytes = columns_[i].bytes;
      const auto number = [&](auto value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); };
      switch (properties_[i].Type()) {
        case 'I': number(static_cast<int32_t>(sqlite3_column_int64(statement, at))); break;
        case 'L': number(static_cast<int64_t>(sqlite3_column_int64(statement, at))); break;
        case 'F': number(static_cast<float>(sqlite3_column_double(statement, at))); break;
        case 'D': number(sqlite3_column_double(statement, at)); break;
        case 'B': bytes.append(columnBytes(statement, at)); break;
        default: {
          const std::string_view text = texts.fromUtf8(columnBytes(statement, at));
          if (!text.empty()) bytes.append(text).push_back('\0');
        }
      }
      columns_[i].ends.push_back(bytes.size());
    }
    ++rows_;
  }
  int rows() const { return rows_; }
  // Appends the rows to the view, all or none, and empties the block; false when the view took
  // none.
  bool appendTo(lodex::View& view) {
    std::vector<lodex::ColumnValues> values;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const Items& column = columns_[i];
      values.push_back({properties_[i], nullptr, reinterpret_cast<const uint8_t*>(column.bytes.data()),
                        column.ends.data()});
    }
    const bool appended = view.AppendColumns(rows_, values) >= 0;
    for (Items& column : columns_) {
      column.bytes.clear();
      column.ends.clear();
    }
    rows_ = 0;
    return appended;
  }

 private:
  // A column's items back to back, and where each ends.
  struct Items {
    std::string bytes;
    std::vector<std::size_t> ends;
  };

  const std::vector<lodex::Property>& properties_;
  std::vector<Items> columns_;
  int rows_ = 0;
};

// import file sql path subviews props batch ?expected? ?kindsVar?: the count of rows appended
// (see sqliteCommand).
int importRows(Call& call) {
  if (call.objc < 8 || call.objc > 10) {
    return call.failUsage(msg::kWrongArgsPrefix,
                          "sqlite import file sql path subviews props batch ?expected? ?kindsVar?");
  }
  int count = 0;
  Tcl_Obj** words = nullptr;
  int subviewCount = 0;
  Tcl_Obj** subviewWords = nullptr;
  int batch = 0;
  int expected = 0;
  if (Tcl_ListObjGetElements(call.interp, call.objv[5], &subviewCount, &subviewWords) != TCL_OK ||
      Tcl_ListObjGetElements(call.interp, call.objv[6], &count, &words) != TCL_OK ||
      Tcl_GetIntFromObj(call.interp, call.objv[7], &batch) != TCL_OK ||
      (call.objc >= 9 && Tcl_GetIntFromObj(call.interp, call.objv[8], &expected) != TCL_OK)) {
    return call.fail();
  }
  const ObjectPath* top = usablePath(call, call.objv[4]);
  if (top == nullptr) return call.errorCode();
  StorageItem* storage = top->storage();
  std::vector<lodex::Property> properties;
  for (int i = 0; i < count; ++i) {
    const std::string_view word = textOf(words[i]);
    const std::size_t colon = word.rfind(':');
    if (colon == std::string_view::npos || colon + 2 != word.size()) {
      return call.fail((std::string(msg::kSqliteBadProperty) + std::string(word) + "\"").c_str());
    }
    properties.emplace_back(word.back(), word.substr(0, colon));
  }
  std::vector<std::string> subviews;
  for (int i = 0; i < subviewCount; ++i) subviews.emplace_back(textOf(subviewWords[i]));
  ImportTarget target(call.objv[4], std::move(subviews));

  const std::unique_ptr<Database> db = openDatabase(call, call.objv[2], SQLITE_OPEN_READONLY);
  if (db == nullptr) return call.errorCode();
  const Statement statement(*db, textOf(call.objv[3]));
  if (!statement.prepared()) return db->fail(call);
  const int offset = static_cast<int>(target.numberColumns());
  if (sqlite3_column_count(statement.get()) != offset + count) {
    return call.fail(msg::kSqliteColumnCount);
  }

  TextConverter texts;
  ImportBlock block(properties);
  // What the values read hold, for a caller that chose the types from part of them.
  std::vector<ColumnKinds> kinds(call.objc == 10 ? properties.size() : 0);
  // The view the block's rows go to, and the rows a top-level view is to hold in the end.
  std::optional<lodex::View> into;
  int64_t total = -1;
  const auto append = [&] {
    if (block.rows() == 0 || block.appendTo(*into)) return true;
    call.fail(refusedRowsMessage(*into));
    return false;
  };
  Tcl_WideInt rows = 0;
  int pending = 0;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    lodex::View* view = target.viewFor(call, statement.get());
    if (view == nullptr) break;
    if (!into || into->GetSequence() != view->GetSequence()) {
      if (!append()) break;
      into = *view;
      if (offset == 0 && expected > 0) {
        if (total < 0) total = int64_t{view->Size()} + expected;
        // Room for the rows to come, so that each batch's commit appends to the columns.
        into->ExpectRows(static_cast<int>(std::min<int64_t>(total, kMaxRows)));
      }
    }
    if (view->Size() + block.rows() >= kMaxRows) {
      call.fail(refusedRowsMessage(*view));
      break;
    }
    // Asked before the values are read: reading one may convert it.
    for (std::size_t i = 0; i < kinds.size(); ++i) kinds[i].add(statement.get(), offset + static_cast<int>(i));
    block.add(statement.get(), offset, texts);
    ++rows;
    const bool commit = batch > 0 && ++pending >= batch;
    if ((commit || block.rows() >= ImportBlock::kRows) && !append()) break;
    if (commit) {
      target.drop();
      into.reset();
      if (storage == nullptr || !storage->commit(false)) {
        call.fail(msg::kSqliteCommitFailed);
        break;
      }
      storage->releaseMemory();
      pending = 0;
    }
  }
  if (!call.failed() && into) append();
  if (call.failed()) return call.errorCode();
  if (step != SQLITE_DONE) return db->fail(call);
  if (call.objc == 10) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const ColumnKinds& column : kinds) Tcl_ListObjAppendElement(nullptr, list, column.list());
    if (Tcl_ObjSetVar2(call.interp, call.objv[9], nullptr, list, TCL_LEAVE_ERR_MSG) == nullptr) return call.fail();
  }
  Tcl_SetObjResult(call.interp, Tcl_NewWideIntObj(rows));
  return TCL_OK;
}

// Binds the cell of the row to parameter `slot` of the insert: its number, its text as UTF-8 or
// its bytes. Numbers and texts come through the column's typed reads. A text of a stored column
// that needs no conversion is bound where it lies, so SQLite does not copy it first: nothing
// changes the column before the insert has been stepped.
int bindCell(sqlite3_stmt* insert, int slot, const lodex::ColumnReader& column, int row, char type,
             lodex::Bytes& scratch, TextConverter& texts) {
  switch (type) {
    case 'I':
    case 'L': return sqlite3_bind_int64(insert, slot, column.ReadInteger(row));
    case 'F':
    case 'D': return sqlite3_bind_double(insert, slot, column.ReadReal(row));
    case 'B': {
      lodex::Bytes item;
      column.Read(row, item);
      // A zero-length blob needs a pointer: a null one would bind NULL.
      return sqlite3_bind_blob(
          insert, slot, item.Size() > 0 ? item.Contents() : reinterpret_cast<const uint8_t*>(""),
          item.Size(), SQLITE_TRANSIENT);
    }
    default: {
      const std::string_view text = column.ReadText(row, scratch);
      const std::string_view utf8 = texts.toUtf8(text);
      return sqlite3_bind_text(insert, slot, utf8.empty() ? "" : utf8.data(),
                               static_cast<int>(utf8.size()),
                               column.ReadsTextsInPlace() && utf8.data() == text.data()
                                   ? SQLITE_STATIC
                                   : SQLITE_TRANSIENT);
    }
  }
}

// Writes the rows of views into SQLite tables within one transaction: each table's insert
// prepared once, a subview's rows into the table named after its view's and its own name, with
// the rowid of the row holding them in _parent.
class Exporter {
 public:
  // Rows written between two releases of the memory that reading the datafile brought in.
  static constexpr Tcl_WideInt kReleaseEvery = 1 << 16;

  Exporter(Call& call, const Database& db) : call_(call), db_(db) {}

  // The storage of the views written next, whose memory is released as rows pass.
  void readFrom(const StorageItem* storage) { storage_ = storage; }

  // Writes the rows of `view` into `table`, each with `parent` first when it is a subview's
  // (parent > 0); false after failing the call.
  bool write(const lodex::View& view, const std::string& table, int64_t parent) {
    std::vector<lodex::Property> values;
    std::vector<lodex::Property> subviews;
    for (int i = 0; i < view.PropertyCount(); ++i) {
      lodex::Property property = view.PropertyAt(i);
      (property.Type() == 'V' ? subviews : values).push_back(std::move(property));
    }
    sqlite3_stmt* insert = insertFor(table, values, parent > 0);
    if (insert == nullptr) return false;
    lodex::Sequence& sequence = *view.GetSequence();
    std::vector<lodex::ColumnReader> columns;
    for (const lodex::Property& property : values) columns.emplace_back(sequence, property.Id());
    std::vector<lodex::Bytes> scratch(values.size());
    const int first = parent > 0 ? 2 : 1;
    const int size = view.Size();
    for (int row = 0; row < size; ++row) {
      if (parent > 0 && sqlite3_bind_int64(insert, 1, parent) != SQLITE_OK) return fail();
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (bindCell(insert, first + static_cast<int>(i), columns[i], row, values[i].Type(),
                     scratch[i], texts_) != SQLITE_OK) {
          return fail();
        }
      }
      if (sqlite3_step(insert) != SQLITE_DONE) return fail();
      sqlite3_reset(insert);
      if (++rows_ % kReleaseEvery == 0 && storage_ != nullptr) storage_->releaseMemory();
      if (subviews.empty()) continue;
      const int64_t rowid = sqlite3_last_insert_rowid(db_.handle());
      for (const lodex::Property& property : subviews) {
        const lodex::View below = lodex::CellRef(lodex::Cursor{&sequence, row}, property).GetView();
        if (!write(below, table + "_" + property.Name(), rowid)) return false;
      }
    }
    return true;
  }
  Tcl_WideInt rows() const { return rows_; }

 private:
  bool fail() { return db_.fail(call_), false; }

  // The insert into `table`, prepared at its first use.
  sqlite3_stmt* insertFor(const std::string& table, const std::vector<lodex::Property>& values,
                          bool child) {
    std::unique_ptr<Statement>& insert = inserts_[table];
    if (insert != nullptr) return insert->get();
    std::string names = child ? "_parent" : "";
    std::string slots = child ? "?" : "";
    for (const lodex::Property& property : values) {
      names += (names.empty() ? "\"" : ",\"") + property.Name() + "\"";
      slots += slots.empty() ? "?" : ",?";
    }
    insert = std::make_unique<Statement>(
        db_, "INSERT INTO \"" + table + "\" (" + names + ") VALUES (" + slots + ")");
    if (!insert->prepared()) return fail(), nullptr;
    return insert->get();
  }

  Call& call_;
  const Database& db_;
  const StorageItem* storage_ = nullptr;
  TextConverter texts_;
  std::map<std::string, std::unique_ptr<Statement>> inserts_;
  Tcl_WideInt rows_ = 0;
};

// export file statements path table ?path table ...?
int exportRows(Call& call) {
  if (call.objc < 4 || call.objc % 2 != 0) {
    return call.failUsage(msg::kWrongArgsPrefix,
                          "sqlite export file statements path table ?path table ...?");
  }
  int count = 0;
  Tcl_Obj** statements = nullptr;
  if (Tcl_ListObjGetElements(call.interp, call.objv[3], &count, &statements) != TCL_OK) {
    return call.fail();
  }
  std::vector<const ObjectPath*> paths;
  for (int i = 4; i < call.objc; i += 2) {
    paths.push_back(usablePath(call, call.objv[i]));
    if (paths.back() == nullptr) return call.errorCode();
  }
  const std::unique_ptr<Database> db =
      openDatabase(call, call.objv[2], SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (db == nullptr) return call.errorCode();
  if (!db->execute("BEGIN IMMEDIATE")) return db->fail(call);
  Exporter exporter(call, *db);
  bool written = true;
  for (int i = 0; written && i < count; ++i) {
    written = db->execute(Tcl_GetString(statements[i])) || (db->fail(call), false);
  }
  for (std::size_t i = 0; written && i < paths.size(); ++i) {
    exporter.readFrom(paths[i]->storage());
    written =
        exporter.write(paths[i]->view(), Tcl_GetString(call.objv[5 + 2 * static_cast<int>(i)]), 0);
  }
  if (!written || !db->execute("COMMIT")) {
    if (!call.failed()) db->fail(call);
    db->execute("ROLLBACK");
    return call.errorCode();
  }
  Tcl_SetObjResult(call.interp, Tcl_NewWideIntObj(exporter.rows()));
  return TCL_OK;
}

}  // namespace

/*
 * lodex::sqlite subcommand ...
 *   kinds file sql         runs the query sql on the SQLite database file (read-only); for each
 *                          column of its rows {nulls integers reals texts blobs low high}: the
 *                          count of each kind of value, the smallest and largest integer
 *   import file sql path subviews props batch ?expected?
 *                          runs the query sql on the SQLite database file (read-only) and
 *                          appends each row it gives to the view at path or, with subviews (a
 *                          list of names), to the subview of the last name in the row numbered
 *                          by the query's first columns, one per name: path!n1.name1!n2.name2;
 *                          the columns after them are written to the properties of props (words
 *                          name:T) in order. Texts are read as UTF-8, NULL as the type's default.
 *                          Commits the storage every batch rows (never for 0); expected, the
 *                          rows the query gives when known, lets a top-level view's commits leave
 *                          room for the rows still to come; kindsVar, a variable set to what
 *                          the values read hold, as kinds gives it; the count of rows
 *   export file statements path table ?path table ...?
 *                          in one transaction on the SQLite database file (made when missing):
 *                          runs the statements, then inserts the rows of each view at path into
 *                          the table, those of its subviews into table_name with the rowid of
 *                          their row in _parent, first; all or nothing; the count of rows
 */
int sqliteCommand(Call& call) {
  int subcommand = 0;
  if (!lookUpWord(call, call.objv[1], kSubcommands, subcommand)) return call.errorCode();
  switch (subcommand) {
    case kKinds: return columnKinds(call);
    case kImport: return importRows(call);
    default: return exportRows(call);
  }
}

}  // namespace lodextcl
