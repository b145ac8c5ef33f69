// lodex::loop: iterating a cursor variable over a view.

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/tcl_private.h"
#include "binding/cell_values.h"
#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"
#include "binding/script_loop.h"

namespace lodextcl {
namespace {

constexpr const char* kLoopOptions[] = {"-bind", nullptr};

// The words of one call: the range expressions (up to three) and, with -bind, the property list.
struct LoopWords {
  Tcl_Obj* const* range;
  int rangeCount;
  Tcl_Obj* bound;  // null without -bind
};

// True when the word is the -bind option or an abbreviation of it. Only words starting with "-"
// can be, and such a word is no valid first expression, so no earlier form changes meaning.
bool isBindOption(Tcl_Obj* word) {
  int index = 0;
  return textOf(word).substr(0, 1) == "-" &&
         Tcl_GetIndexFromObj(nullptr, word, kLoopOptions, "option", 0, &index) == TCL_OK;
}

// Splits the words after the variable; false after failing the call with the usage message for
// a count that only the -bind form allows. -bind comes right after the path.
bool splitWords(Call& call, LoopWords& words) {
  if (call.objc >= 6 && isBindOption(call.objv[3])) {
    words = {call.objv + 5, call.objc - 6, call.objv[4]};
    return true;
  }
  words = {call.objv + 3, call.objc - 4, nullptr};
  if (call.objc <= 7) return true;
  call.failUsage();
  return false;
}

// first, limit and step from the range words, where present.
int readRange(Call& call, Tcl_Obj* cursor, const LoopWords& words, LoopRange& range) {
  const ObjectPath* path = usablePath(call, cursor);
  if (path == nullptr) return call.errorCode();
  range.limit = path->view().Size();
  if (!readLoopRange(call, words.rangeCount, words.range, range)) return call.errorCode();
  if (range.step == 0) return call.fail(msg::kZeroIncrement);
  return TCL_OK;
}

}  // namespace

// The Tcl whose private structures (CallFrame, Var, VarInHash, List) the binding reads.
constexpr int kWrittenForMajor = 8;
constexpr int kWrittenForMinor = 6;

bool privateTclUsable() {
  static const bool usable = [] {
    int major = 0;
    int minor = 0;
    Tcl_GetVersion(&major, &minor, nullptr, nullptr);
    const char* forced = std::getenv("VANDREL_TCL_PUBLIC_ONLY");
    return TCL_MAJOR_VERSION == kWrittenForMajor && TCL_MINOR_VERSION == kWrittenForMinor &&
           major == kWrittenForMajor && minor == kWrittenForMinor &&
           (forced == nullptr || *forced == '\0');
  }();
  return usable;
}

namespace {

// True when `var` is the procedure frame's compiled local of the name (not one a link of that
// name leads to), which lives as long as the frame, and so as long as a loop run in it.
bool isCompiledLocal(CallFrame* frame, Var* var, Tcl_Obj* name) {
  if (!(frame->isProcCallFrame & FRAME_IS_PROC) || frame->compiledLocals == nullptr ||
      var < frame->compiledLocals || var >= frame->compiledLocals + frame->numCompiledLocals) {
    return false;
  }
  Tcl_Obj* localNameObj = localName(frame, var - frame->compiledLocals);
  return localNameObj != nullptr && textOf(localNameObj) == textOf(name);
}

// True when `var`, found for `name` in the current frame, is that frame's own variable of the
// name (a compiled local or one in its table of variables), not one a link (upvar, global) leads
// to: the body could point such a link elsewhere.
bool isOwnVariable(Tcl_Interp* interp, Var* var, Tcl_Obj* name) {
  CallFrame* frame = reinterpret_cast<Interp*>(interp)->varFramePtr;
  if (!TclIsVarInHash(var)) return isCompiledLocal(frame, var, name);
  const TclVarHashTable* own =
      (frame->isProcCallFrame & FRAME_IS_PROC) ? frame->varTablePtr : &frame->nsPtr->varTable;
  Tcl_HashEntry* entry = &reinterpret_cast<VarInHash*>(var)->entry;
  if (own == nullptr || entry->tablePtr != &own->table) return false;
  return textOf(entry->key.objPtr) == textOf(name);
}

// A variable that a loop sets once per row. When it is the frame's own variable of that name it
// is found once and then kept alive (a compiled local by its frame; one in the frame's table by
// its hash entry counted as in use, as an upvar link counts it) until the loop ends, so that each
// row stores its value without a lookup by name; one the body turns into a link, and any other
// variable, is looked up by name as `set` would. Without privateTclUsable every variable is
// set by name and none is changed in place.
class LoopVariable {
 public:
  explicit LoopVariable(std::string_view name)
      : LoopVariable(Tcl_NewStringObj(name.data(), static_cast<int>(name.size()))) {}
  explicit LoopVariable(Tcl_Obj* name) : name_(name) { Tcl_IncrRefCount(name_); }
  LoopVariable(LoopVariable&& other) noexcept
      : name_(std::exchange(other.name_, nullptr)),
        looked_(other.looked_),
        var_(std::exchange(other.var_, nullptr)),
        array_(other.array_) {}
  LoopVariable(const LoopVariable&) = delete;
  LoopVariable& operator=(const LoopVariable&) = delete;
  LoopVariable& operator=(LoopVariable&&) = delete;
  // Lets go of the variable: an unset one no longer counted as in use disappears.
  ~LoopVariable() {
    if (var_ != nullptr && TclIsVarInHash(var_)) {
      --VarHashRefCount(var_);
      TclCleanupVar(var_, array_);
    }
    if (name_ != nullptr) Tcl_DecrRefCount(name_);
  }

  // The variable's value when the variable alone holds it and no trace watches it, so that it
  // may change where it is; null otherwise.
  Tcl_Obj* unsharedValue(Tcl_Interp* interp) {
    if (!looked_) find(interp);
    if (var_ == nullptr) return privateTclUsable() ? valueHeldByName(interp) : nullptr;
    if (TclIsVarLink(var_) || !TclIsVarScalar(var_) || TclIsVarUndefined(var_) ||
        TclIsVarTraced(var_) || Tcl_IsShared(var_->value.objPtr)) {
      return nullptr;
    }
    return var_->value.objPtr;
  }

  // Sets the variable as `set` would; false with the interpreter's message.
  bool set(Tcl_Interp* interp, Tcl_Obj* value) {
    if (!looked_) find(interp);
    if (var_ == nullptr || TclIsVarLink(var_)) {
      return Tcl_ObjSetVar2(interp, name_, nullptr, value, TCL_LEAVE_ERR_MSG) != nullptr;
    }
    return TclPtrSetVar(interp, reinterpret_cast<Tcl_Var>(var_),
                        reinterpret_cast<Tcl_Var>(array_), name_, nullptr, value,
                        TCL_LEAVE_ERR_MSG) != nullptr;
  }

 private:
  // Finds (or makes) the variable in the current frame and keeps it when it is the frame's own;
  // a name that leads to no variable (a namespace that does not exist) is left to the lookup by
  // name, which reports it.
  void find(Tcl_Interp* interp) {
    looked_ = true;
    if (!privateTclUsable()) return;
    Var* var = TclObjLookupVarEx(interp, name_, nullptr, 0, nullptr, 1, 1, &array_);
    if (var == nullptr || array_ != nullptr || !isOwnVariable(interp, var, name_)) return;
    var_ = var;
    if (TclIsVarInHash(var_)) ++VarHashRefCount(var_);
  }

  // unsharedValue for a variable not kept: one lookup through the interpreter's variable records,
  // where reading and writing by name would take two.
  Tcl_Obj* valueHeldByName(Tcl_Interp* interp) const {
    Var* array = nullptr;
    Var* var = TclObjLookupVarEx(interp, name_, nullptr, 0, nullptr, 0, 0, &array);
    if (var == nullptr || !TclIsVarScalar(var) || TclIsVarUndefined(var) ||
        TclIsVarTraced(var) || (array != nullptr && TclIsVarTraced(array)) ||
        Tcl_IsShared(var->value.objPtr)) {
      return nullptr;
    }
    return var->value.objPtr;
  }

  Tcl_Obj* name_;
  bool looked_ = false;
  Var* var_ = nullptr;
  Var* array_ = nullptr;
};

// Stores the variable's cursor (copied when shared) at the given row and returns it, or null
// after failing the call. The cursor stays valid while the variable holds it.
Tcl_Obj* storeCursor(Call& call, LoopVariable& variable, Tcl_WideInt position) {
  if (Tcl_Obj* held = variable.unsharedValue(call.interp); held != nullptr) {
    toCursor(call.workspace, held);
    setCursorRow(held, static_cast<int>(position));
    return held;
  }
  Tcl_Obj* value = Tcl_ObjGetVar2(call.interp, call.objv[1], nullptr, TCL_LEAVE_ERR_MSG);
  if (value == nullptr) {
    call.fail();
    return nullptr;
  }
  if (Tcl_IsShared(value)) value = Tcl_DuplicateObj(value);
  Tcl_IncrRefCount(value);
  toCursor(call.workspace, value);
  setCursorRow(value, static_cast<int>(position));
  Tcl_Obj* stored = Tcl_ObjSetVar2(call.interp, call.objv[1], nullptr, value, TCL_LEAVE_ERR_MSG);
  Tcl_DecrRefCount(value);
  if (stored == nullptr) call.fail();
  return stored;
}

class BoundProperties;

// What the stores of one loop need: the cursor variable and the properties bound (or null).
struct LoopState {
  LoopVariable cursor;
  BoundProperties* bound;
};

bool storeCursorAt(Call& call, Tcl_WideInt position, void* data) {
  return storeCursor(call, static_cast<LoopState*>(data)->cursor, position) != nullptr;
}

// The properties of -bind, each with the variable named after it, held for the whole loop: the
// body may change the list value the words came from.
class BoundProperties {
 public:
  BoundProperties() = default;
  BoundProperties(const BoundProperties&) = delete;
  BoundProperties& operator=(const BoundProperties&) = delete;
  ~BoundProperties() {
    for (const Binding& binding : bindings_) Tcl_DecrRefCount(binding.word);
  }

  // Takes the words of the list; false after failing the call when it is no list, or when a
  // property's variable is the cursor variable, which the binding would overwrite.
  bool take(Call& call, Tcl_Obj* list, std::string_view cursorName) {
    int count = 0;
    Tcl_Obj** words = nullptr;
    if (Tcl_ListObjGetElements(call.interp, list, &count, &words) != TCL_OK) {
      call.fail();
      return false;
    }
    bindings_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      // The variable's name is the property's: the word without its ":T" type suffix.
      std::string_view name = textOf(words[i]);
      if (name.size() > 2 && name[name.size() - 2] == ':') name.remove_suffix(2);
      if (name == cursorName) {
        const std::string message = std::string(msg::kBindsCursor) + " \"" + std::string(name) + "\"";
        call.fail(message.c_str());
        return false;
      }
      Tcl_IncrRefCount(words[i]);
      bindings_.push_back(Binding{words[i], LoopVariable(name), std::nullopt, std::nullopt});
    }
    return true;
  }

  // Sets each variable to the value of its property in the cursor's row, as lodex::get reads
  // it; false after failing the call (no such row, a type without a script value, a value that
  // does not convert to the word's type, a variable that cannot be set).
  bool store(Call& call, Tcl_Obj* cursor) {
    const CursorRow row = rowRef(call, cursor, RowCheck::kExisting);
    if (call.failed()) return false;
    const lodex::RowRef ref = row.ref();
    bool resolved = false;
    for (Binding& binding : bindings_) {
      if (!resolved && !resolveFor(call, row)) return false;
      resolved = true;
      // A value the variable alone holds takes the row's value where it is: no new value, and
      // no store through the variable.
      Tcl_Obj* held = binding.variable.unsharedValue(call.interp);
      Tcl_Obj* value = readValue(call.interp, *binding.column, ref, *binding.property, held);
      if (value == nullptr) {
        call.fail();
        return false;
      }
      if (value == held) continue;
      if (!binding.variable.set(call.interp, value)) {
        call.fail();
        return false;
      }
      // A trace on the variable may have changed the view's properties, or removed the row.
      resolved = false;
    }
    return true;
  }

 private:
  struct Binding {
    Tcl_Obj* word;
    LoopVariable variable;
    std::optional<lodex::Property> property;  // as resolved in scope_
    std::optional<lodex::ColumnReader> column;  // the property's column in scope_
  };

  // Resolves the words again unless the view's properties are those they were resolved for;
  // false after failing the call when the row is no longer in the view.
  bool resolveFor(Call& call, const CursorRow& row) {
    if (row.row >= row.view.Size()) {
      call.fail(msg::kOutOfRange);
      return false;
    }
    const PropertyScope scope = propertyScopeOf(row.view);
    if (scope_ == scope) return true;
    for (Binding& binding : bindings_) {
      binding.property = asProperty(binding.word, row.view);
      binding.column.emplace(*row.view.GetSequence(), binding.property->Id());
    }
    scope_ = scope;
    return true;
  }

  std::vector<Binding> bindings_;
  std::optional<PropertyScope> scope_;
};

// Stores the cursor, then the bound properties of its row.
bool storeCursorAndBind(Call& call, Tcl_WideInt position, void* data) {
  auto* state = static_cast<LoopState*>(data);
  Tcl_Obj* cursor = storeCursor(call, state->cursor, position);
  return cursor != nullptr && state->bound->store(call, cursor);
}

// The variable names a loop declares as locals of the procedure it is compiled in: the loop's
// variable, the names of -bind and those its body uses. The body runs as a script of its own,
// which Tcl compiles against the procedure's table of locals: a name found there is read and
// written by its index, a name missing from it is looked up by name at every use.
class LoopLocals {
 public:
  explicit LoopLocals(CompileEnv* env) : env_(env) {}

  // Declares `name` when it can be a local: a plain word (letters, digits, "_"), which names
  // neither an array element nor a namespace variable.
  void declare(std::string_view name) {
    if (declared_ >= kMostNames || name.empty() || name.size() > kLongestName ||
        name.find_first_not_of(kNameCharacters) != std::string_view::npos) {
      return;
    }
    TclFindCompiledLocal(name.data(), static_cast<int>(name.size()), 1, env_);
    ++declared_;
  }

  // Declares the variables of a -bind list: each word's name without its ":T" type suffix.
  void declareBound(std::string_view list) {
    int count = 0;
    const char** words = nullptr;
    if (Tcl_SplitList(nullptr, std::string(list).c_str(), &count, &words) != TCL_OK) return;
    for (int i = 0; i < count; ++i) {
      std::string_view name = words[i];
      if (name.size() > 2 && name[name.size() - 2] == ':') name.remove_suffix(2);
      declare(name);
    }
    Tcl_Free(reinterpret_cast<char*>(words));
  }

  // Declares the names a script uses as variables: those after "$", the literal names the
  // commands that write variables take, and the same in command substitutions and in braced
  // words (the bodies and conditions of the commands the script calls).
  void scanScript(std::string_view script, int depth) {
    if (depth > kDeepestScript) return;
    Tcl_Parse parse;
    while (!script.empty()) {
      if (Tcl_ParseCommand(nullptr, script.data(), static_cast<int>(script.size()), 0, &parse) !=
          TCL_OK) {
        return;
      }
      scanCommand(parse, depth);
      const char* end = parse.commandStart + parse.commandSize;
      script.remove_prefix(static_cast<std::size_t>(end - script.data()));
      Tcl_FreeParse(&parse);
    }
  }

 private:
  static constexpr int kMostNames = 64;
  static constexpr std::size_t kLongestName = 64;
  static constexpr int kDeepestScript = 4;
  static constexpr const char* kNameCharacters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";

  static std::string_view textOf(const Tcl_Token& token) {
    return std::string_view(token.start, static_cast<std::size_t>(token.size));
  }

  // True when the command named `command` sets the variables its word `word` names.
  static bool writesVariable(std::string_view command, int word) {
    if (command == "lassign") return word >= 2;
    return word == 1 && (command == "set" || command == "incr" || command == "append" ||
                         command == "lappend");
  }

  void scanCommand(const Tcl_Parse& parse, int depth) {
    const Tcl_Token* token = parse.tokenPtr;
    std::string_view command;
    for (int word = 0; word < parse.numWords; ++word) {
      if (token->type == TCL_TOKEN_SIMPLE_WORD) {
        const std::string_view literal = textOf(token[1]);
        if (word == 0) command = literal;
        if (writesVariable(command, word)) declare(literal);
        // A braced word may be a script or an expression of the command's.
        if (token->start[0] == '{') scanScript(literal, depth + 1);
      } else {
        scanParts(token + 1, token->numComponents, depth);
      }
      token += token->numComponents + 1;
    }
  }

  // The variable and command parts of a word of `count` tokens.
  void scanParts(const Tcl_Token* token, int count, int depth) {
    for (const Tcl_Token* end = token + count; token < end; ++token) {
      if (token->type == TCL_TOKEN_VARIABLE && token->numComponents == 1) {
        declare(textOf(token[1]));
      } else if (token->type == TCL_TOKEN_COMMAND && token->size > 2) {
        scanScript(textOf(*token).substr(1, static_cast<std::size_t>(token->size - 2)), depth + 1);
      }
    }
  }

  CompileEnv* env_;
  int declared_ = 0;
};

// The text of a literal word of the command, or nothing for a word made by substitutions.
std::optional<std::string_view> literalWord(const Tcl_Token* token) {
  if (token->type != TCL_TOKEN_SIMPLE_WORD) return std::nullopt;
  return std::string_view(token[1].start, static_cast<std::size_t>(token[1].size));
}

// Tcl's compiler calls this for every lodex::loop it meets in a script it compiles. In the body
// of a procedure it declares the loop's names as the procedure's locals (see LoopLocals), then
// leaves the command to be called as it is written.
int declareLoopNames(Tcl_Interp*, Tcl_Parse* parse, Command*, CompileEnv* env) {
  if (env->procPtr == nullptr || parse->numWords < 3) return TCL_ERROR;
  std::vector<const Tcl_Token*> words;
  for (const Tcl_Token* token = parse->tokenPtr; static_cast<int>(words.size()) < parse->numWords;
       token += token->numComponents + 1) {
    words.push_back(token);
  }
  LoopLocals locals(env);
  if (const auto variable = literalWord(words[1])) locals.declare(*variable);
  const auto option = words.size() >= 6 ? literalWord(words[3]) : std::nullopt;
  if (option && *option == "-bind") {
    if (const auto bound = literalWord(words[4])) locals.declareBound(*bound);
  }
  if (const auto body = literalWord(words.back())) locals.scanScript(*body, 0);
  return TCL_ERROR;
}

}  // namespace

/*
 * lodex::loop var ?path ?-bind props? ?first ?limit ?step??? body
 *   Sets var to the path (when given), then runs body with var's cursor on rows first, first +
 *   step, ... while they are before limit (after it for a negative step). first, limit and step
 *   are expressions; their defaults are 0, the view's row count and 1. With -bind, before each
 *   run every property word of the list props sets the variable of the property's name to the
 *   row's value, as lodex::get reads it. break and continue work as in Tcl loops; an error gets
 *   the body line added to errorInfo; return and other codes end the loop with that code. The
 *   variable keeps the cursor where the loop stopped.
 */
int loopCommand(Call& call) {
  LoopWords words;
  if (!splitWords(call, words)) return call.errorCode();
  Tcl_Obj* body = call.objv[call.objc - 1];
  if (call.objc > 3 &&
      Tcl_ObjSetVar2(call.interp, call.objv[1], nullptr, call.objv[2], TCL_LEAVE_ERR_MSG) ==
          nullptr) {
    return call.fail();
  }
  Tcl_Obj* cursor = Tcl_ObjGetVar2(call.interp, call.objv[1], nullptr, TCL_LEAVE_ERR_MSG);
  if (cursor == nullptr) return call.fail();
  LoopRange range;
  if (readRange(call, cursor, words, range) != TCL_OK) return call.errorCode();
  LoopState state{LoopVariable(call.objv[1]), nullptr};
  if (words.bound == nullptr) {
    return runLoop(call, range, body, storeCursorAt, storeCursorAt, &state);
  }
  BoundProperties bound;
  if (!bound.take(call, words.bound, textOf(call.objv[1]))) return call.errorCode();
  state.bound = &bound;
  return runLoop(call, range, body, storeCursorAndBind, storeCursorAt, &state);
}

void declareLoopLocals(Tcl_Command loop) {
  if (privateTclUsable()) reinterpret_cast<Command*>(loop)->compileProc = declareLoopNames;
}

}  // namespace lodextcl
