// Dispatch of the lodex:: commands: the per-command contexts, the argument-count table, and the
// state of one call with its first-failure-wins error reporting.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <string_view>

namespace lodextcl {

class Workspace;
class Call;
class StorageItem;

// The twelve commands, numbered in the order in which they are created.
enum class CommandNumber {
  kGet, kSet, kCursor, kRow, kView, kFile, kLoop, kSelect, kChannel, kIndex, kCsv, kSqlite
};
inline constexpr int kCommandCount = 12;

// A command's procedure: runs one call whose argument count has been checked and returns the
// call's completion code (normally Call::errorCode()).
using CommandProc = int (*)(Call& call);

// One row of a table of commands or operations: the word that names it, the bounds of the count
// of words it takes (counting its own word and those before it that the table counts; a maximum
// of 0 means none), the usage text, and the procedure. The command table and the view objects'
// operation tables share it, so a count is checked and its usage reported by one rule.
template <typename Proc>
struct DispatchEntry {
  const char* word;
  int minimum;
  int maximum;
  const char* usage;
  Proc proc;

  bool countFits(int count) const { return count >= minimum && (maximum == 0 || count <= maximum); }
};

// One row of the command table: the word is the one after "lodex::", the count includes it.
using CommandSpec = DispatchEntry<CommandProc>;

// The command table, indexed by CommandNumber.
const CommandSpec& commandSpec(int number);

// Made once per command at package initialisation; owned by the workspace. A context belongs to
// the interpreter it was made for and refuses calls from any other.
struct CommandContext {
  Tcl_Interp* interp;
  Workspace* workspace;
  int number;
};

// The Tcl command procedure shared by all twelve commands: checks the context's interpreter and the
// argument count, then runs the command's procedure.
int dispatchCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// The text of a script value; valid while the value keeps its string.
inline std::string_view textOf(Tcl_Obj* value) {
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(value, &length);
  return std::string_view(bytes, static_cast<std::size_t>(length));
}

// Looks the word up in the table with the interpreter library's rule: the exact word or a unique
// abbreviation of one; otherwise false after failing the call with the library's message ("bad
// option ...: must be ..." or "ambiguous option ..."). The table is a static array of words, or
// of entries whose first member is their word, ending in a null word: the library keeps the
// table's address in the word value to answer its next lookup at once, so the table must never
// move or change.
template <typename Entry>
bool lookUpWord(Call& call, Tcl_Obj* word, const Entry* table, int& index);

// The state of one command call. Only the first failure of a call sets the error message.
class Call {
 public:
  Call(Tcl_Interp* interp, Workspace& workspace, int number, int objc, Tcl_Obj* const objv[])
      : interp(interp), workspace(workspace), number(number), objc(objc), objv(objv) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Reports an error for this call: the first time, `message` (when given) replaces the result
  // and the error code becomes 1; later failures change nothing. Without a message the result
  // already set (by the interpreter library, say) is kept. Returns the error code.
  int fail(const char* message = nullptr);
  // Fails with the command's "wrong # args" message (for forms the count table cannot tell).
  int failUsage();
  // Fails with `prefix`, the usage text and a closing quote: the usage message of a table entry.
  int failUsage(const char* prefix, const char* usage);

  int errorCode() const { return errorCode_; }
  bool failed() const { return errorCode_ != 0; }

  // Argument i, or null past the end.
  Tcl_Obj* arg(int i) const { return i < objc ? objv[i] : nullptr; }

  Tcl_Interp* const interp;
  Workspace& workspace;
  const int number;
  const int objc;
  Tcl_Obj* const* const objv;

 private:
  int errorCode_ = 0;
};

// The storage named by the tag of objv[2] and the view name that must follow it alone (tag.view),
// as commands on a whole top-level view require. Null after failing the call.
StorageItem* storageAndViewName(Call& call, std::string_view& name);

template <typename Entry>
bool lookUpWord(Call& call, Tcl_Obj* word, const Entry* table, int& index) {
  if (Tcl_GetIndexFromObjStruct(call.interp, word, table, sizeof(Entry), "option", 0, &index) ==
      TCL_OK) {
    return true;
  }
  call.fail();
  return false;
}

}  // namespace lodextcl
