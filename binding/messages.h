// The fixed texts of the binding's errors, defined once so that commands and tests name the same
// words.
#pragma once

namespace lodextcl::msg {

// Dispatch and row checks.
inline constexpr const char* kDispatcher = "Initialization error in dispatcher";
inline constexpr const char* kWrongArgsPrefix = "wrong # args: should be \"lodex::";
inline constexpr const char* kOutOfRange = "view index is out of range";
inline constexpr const char* kTooLarge = "view index is too large";
inline constexpr const char* kNegative = "view index is negative";
inline constexpr const char* kUnsupportedType = "unsupported property type";
// lodex::channel on a cell that holds no bytes to stream: a number column, or a word of a number
// type for a column that does not exist.
inline constexpr const char* kNotByteColumn = "a channel opens only text and bytes properties";
// A -bind property whose variable would be the loop's cursor variable; the name in quotes follows.
inline constexpr const char* kBindsCursor = "-bind would set the cursor variable";
// A path text whose rest is no row index: the part that names nothing, in quotes, then kInPath
// and the whole text in quotes, as in: no subview "emials" in path "db.people!0.emials".
inline constexpr const char* kNoSubview = "no subview ";
inline constexpr const char* kBadRowNumber = "bad row number ";
inline constexpr const char* kInPath = " in path ";
// The interpreter's own words for an integer beyond the range it is read into, used where its
// conversions would wrap the value instead (an I cell past 32 bits, an L cell past 64), and for a
// number beyond the integers a command takes (loop bounds).
inline constexpr const char* kIntegerTooLarge = "integer value too large to represent";
// The interpreter's own words for a floating-point overflow, used for a finite number beyond the
// largest 4-byte float, which an F cell would otherwise hold as infinity.
inline constexpr const char* kFloatTooLarge = "floating-point value too large to represent";
// A value of one type copied into a column of another (a row copied from a row of other column
// types, a cell written through a computed view) that has no equal value of the column's type:
// a fraction, infinity or NaN for I or L, a text that is no number for I, L, F or D, bytes
// holding a zero byte for S. Nothing is stored.
inline constexpr const char* kNotConvertible = "value does not convert to the column's type";
// A write to a property that a storage's view does not have in its layout: a commit would drop
// it, so it is refused.
inline constexpr const char* kNotInLayout = "property is not in the view's layout";
// Every property id is taken by a live name, so a new name gets no column.
inline constexpr const char* kTooManyNames = "too many property names";
inline constexpr const char* kOutOfMemory = "not enough memory";

// lodex::file, and every path whose tag is not open.
inline constexpr const char* kNoStorage = "no storage with this name";
inline constexpr const char* kAlreadyOpen = "file already open";
// Follows kAlreadyOpen and the tag in quotes: the tag, not the file, is what is taken.
inline constexpr const char* kTagInUse = " is the tag of an open storage";
// kOpenFailed starts the message of every failed open; the file's name in quotes and the reason
// follow it: the system's text, or one of the reasons below.
inline constexpr const char* kOpenFailed = "file open failed";
inline constexpr const char* kInUseByWriter = "in use by a writer";
inline constexpr const char* kInUseByReader = "in use by a reader";
inline constexpr const char* kNotRegularFile = "not a regular file";
inline constexpr const char* kDamagedDatafile = "damaged datafile";
inline constexpr const char* kMountedNeedsReadonly =
    "a datafile inside a mounted filesystem opens only with -readonly";
inline constexpr const char* kTimeoutValue = "-timeout needs a number of milliseconds, 0 or more";
inline constexpr const char* kNoSuchFile = "no such file";
inline constexpr const char* kNotDatafile = "not a Lodex datafile";
inline constexpr const char* kCommitTemporary = "cannot commit temporary dataset";
inline constexpr const char* kCommitFailed = "I/O error during commit";
// Start the messages of a commit or rollback refused for one of the reasons above (in use,
// damaged), which follows them.
inline constexpr const char* kCommitRefused = "commit failed";
inline constexpr const char* kRollbackRefused = "rollback failed";
// On standard error when the automatic commit of a storage fails as its interpreter or the process
// ends; the tag in quotes, the file name in brackets and kCommitFailed follow.
inline constexpr const char* kReleaseCommitFailed = "lodex: changes lost: automatic commit of storage";
inline constexpr const char* kCompactArgs = "wrong # args: should be \"lodex::file compact tag\"";
inline constexpr const char* kCompactNeedsFile =
    "only a storage opened read-write on a file, without an aside store, can be compacted";
inline constexpr const char* kCompactInTransaction =
    "cannot compact a storage while a transaction on it runs";
inline constexpr const char* kCompactFailed = "I/O error during compaction";
// Why a compaction could not put the new file in the old one's place (on Windows).
inline constexpr const char* kNotReplaceable =
    "another program has the datafile open without letting it be renamed: close it there and "
    "compact again (the changes are committed to the file as it is)";
// Starts the message of a compaction refused for a reason (in use, damaged), which follows it.
inline constexpr const char* kCompactRefused = "compaction failed";
inline constexpr const char* kRollbackTemporary = "cannot rollback temporary dataset";
inline constexpr const char* kLoadChannel = "load from channel failed";
inline constexpr const char* kLoadError = "load error";
inline constexpr const char* kSaveChannel = "save to channel failed";
inline constexpr const char* kAsideArgs = "lodex::file aside: needs 2 storage args";
inline constexpr const char* kAsideCycle = "cannot set a storage aside into itself";
inline constexpr const char* kAutocommitArgs = "lodex::file autocommit: too many args";
inline constexpr const char* kTransactionArgs =
    "wrong # args: should be \"lodex::file transaction tag ?script?\"";
inline constexpr const char* kNestedTransaction = "a transaction on this storage is already running";
inline constexpr const char* kCloseInTransaction =
    "cannot close a storage while a transaction on it runs";
inline constexpr const char* kTransactionBodyLine = "\n    (\"lodex::file transaction\" body line %d)";
inline constexpr const char* kNotPersistent = "storage is not persistent";
inline constexpr const char* kBadTag =
    "storage tag must be one token: letters, digits, \"_\", \"%\" or \":\"";

// Loading the package on a thread other than the one that first loaded it.
inline constexpr const char* kOtherThread =
    "the lodex commands run on one thread: another thread loaded them first";

// Row, cursor, loop and view commands.
inline constexpr const char* kZeroIncrement = "increment must be nonzero";
inline constexpr const char* kLoopBodyLine = "\n  (\"lodex::loop\" body line %d)";
inline constexpr const char* kNoView = "no view with this name";
inline constexpr const char* kBadViewName = "unrecognized view name";
inline constexpr const char* kNestedTooDeep = "layout is nested too deeply";
inline constexpr const char* kNoKey = "no key specified";
inline constexpr const char* kKeyNotFound = "key not found";
inline constexpr const char* kTooFewArgs = "too few args";
inline constexpr const char* kWrongNumberOfArgs = "wrong number of args";

// lodex::index.
inline constexpr const char* kIndexKeyIsView = "bad property: an index key cannot be a view";
inline constexpr const char* kNoIndex = "no index on these properties";
inline constexpr const char* kIndexNotBuilt = "index could not be built";
inline constexpr const char* kIndexNotDropped = "indexes of the view could not be dropped";
inline constexpr const char* kIndexViewNameTaken = "view name taken: _lodex_index";

// lodex::select.
inline constexpr const char* kNotEnoughArguments = "not enough arguments";

// View objects.
inline constexpr const char* kObjectUsagePrefix = "wrong # args: should be \"$obj ";
inline constexpr const char* kObjectViewUsagePrefix = "wrong # args: should be \"$obj view ";
inline constexpr const char* kBadPairs = "bad args: must be prop value pairs";
inline constexpr const char* kNotFound = "not found";
inline constexpr const char* kNotAView = "bad property: must be a view";
inline constexpr const char* kNotInView = "bad property: not in this view";
inline constexpr const char* kObjectZeroIncrement = "increment has to be nonzero";
inline constexpr const char* kNegativeSize = "view size cannot be negative";
inline constexpr const char* kZeroStep = "range step cannot be zero";
inline constexpr const char* kKeyCount = "key count must be at least 1";
inline constexpr const char* kMapIsView = "map view must not be the view itself";

// vfs::filesystem (startup/vfs_filesystem.cc).
inline constexpr const char* kNoSuchMount = "no such mount";
inline constexpr const char* kBadHandlerChannel = "the filesystem handler returned no channel: ";
inline constexpr const char* kCouldNotOpen = "couldn't open \"";

// lodex::csv: CSV text read into rows and rows written as CSV. Records and lines are numbered from
// 1; a field's property is named after its record.
inline constexpr const char* kCsvNotUtf8 =
    "line %d holds the byte 0x%02X, which is not UTF-8: save the file as UTF-8";
inline constexpr const char* kCsvUnclosedQuote = "record %d has a quote that is not closed";
inline constexpr const char* kCsvAfterQuote =
    "record %d has \"%s\" after the closing quote of field %d";
inline constexpr const char* kCsvFieldTooLong =
    "record %d field %d is over the %d bytes (1 GiB) that a field holds";
inline constexpr const char* kCsvFieldCount = "record %d has %d field%s, the header %d";
inline constexpr const char* kCsvNotHex =
    "record %d, \"%s\": bytes are written as hexadecimal digits";
inline constexpr const char* kCsvNotInteger = "record %d, \"%s\": \"%s\" is not a decimal integer";
inline constexpr const char* kCsvBeyondI =
    "record %d, \"%s\": %s does not fit the 32 bits of an I property (L takes 64)";
inline constexpr const char* kCsvBeyondL =
    "record %d, \"%s\": %s does not fit the 64 bits of an L property";
inline constexpr const char* kCsvNotNumber = "record %d, \"%s\": \"%s\" is not a decimal number";
inline constexpr const char* kCsvNotStored = "record %d, \"%s\": %s";
inline constexpr const char* kCsvSubview =
    "view has the subview \"%s\", which CSV cannot hold: export it as json";
inline constexpr const char* kCsvNotReadable = "channel is not open for reading";
inline constexpr const char* kCsvNotWritable = "channel is not open for writing";

// lodex::sqlite: SQLite's own message follows kSqliteFailed.
inline constexpr const char* kSqliteFailed = "SQLite: ";
inline constexpr const char* kSqliteNoFileName = "the file has no name the system takes";
inline constexpr const char* kSqliteBadProperty = "property word is not name:T: \"";
inline constexpr const char* kSqliteColumnCount =
    "the query gives another count of columns than the row numbers and properties take";
inline constexpr const char* kSqliteCommitFailed = "the storage could not commit a batch of rows";

// The start-up's reads of archive files (startup/archive_files.cc): a missing file, as `source`
// reports it (the path and "\": no such file or directory" follow), and a stored stream that
// does not inflate (the path and a closing quote follow).
inline constexpr const char* kCouldNotRead = "couldn't read file \"";
inline constexpr const char* kNoInflate = "the archive's data does not inflate: \"";
// boot.tcl found in the executable's archive, but empty.
inline constexpr const char* kEmptyBoot = "empty boot.tcl";

}  // namespace lodextcl::msg
