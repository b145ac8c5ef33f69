#include "binding/lodextcl.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/messages.h"
#include "binding/object_types.h"
#include "binding/workspace.h"

namespace lodextcl {
namespace {

constexpr const char* kAssociationKey = "lodextcl";

// The thread that first loaded the package: the only one that may use it (see workspace.h).
std::optional<Tcl_ThreadId> bindingThread;

bool onBindingThread() {
  const Tcl_ThreadId current = Tcl_GetCurrentThread();
  if (!bindingThread) bindingThread = current;
  return *bindingThread == current;
}

void deleteCommands(Tcl_Interp* interp) {
  for (int i = 0; i < kCommandCount; ++i) {
    Tcl_DeleteCommand(interp, ("lodex::" + std::string(commandSpec(i).word)).c_str());
  }
}

// The workspaces of the process, in the order they were made.
std::vector<Workspace*>& liveWorkspaces() {
  static std::vector<Workspace*> workspaces;
  return workspaces;
}

void exitHandler(ClientData data);

// Interpreter deletion, or the exit handler through it: the exit handler is cancelled, commands
// that would outlive the workspace are removed, and the workspace is destroyed, which releases
// every storage (committing those with automatic commit).
void deleteWorkspace(ClientData data, Tcl_Interp* interp) {
  auto* workspace = static_cast<Workspace*>(data);
  Tcl_DeleteExitHandler(exitHandler, workspace);
  if (!Tcl_InterpDeleted(interp)) deleteCommands(interp);
  std::vector<Workspace*>& live = liveWorkspaces();
  live.erase(std::remove(live.begin(), live.end(), workspace), live.end());
  delete workspace;
}

void exitHandler(ClientData data) {
  Tcl_DeleteAssocData(static_cast<Workspace*>(data)->interp(), kAssociationKey);
}

Workspace& workspaceOf(Tcl_Interp* interp) {
  if (Workspace* existing = Workspace::of(interp)) return *existing;
  registerObjectTypes();
  auto* workspace = new Workspace(interp);
  Tcl_SetAssocData(interp, kAssociationKey, deleteWorkspace, workspace);
  Tcl_CreateExitHandler(exitHandler, workspace);
  liveWorkspaces().push_back(workspace);
  return *workspace;
}

}  // namespace

int releaseAllWorkspaces() {
  // Latest first, as Tcl runs exit handlers.
  while (!liveWorkspaces().empty()) exitHandler(liveWorkspaces().back());
  return Workspace::failedReleaseCommits();
}

}  // namespace lodextcl

extern "C" int Lodextcl_Init(Tcl_Interp* interp) {
  using namespace lodextcl;
  if (Tcl_PkgRequire(interp, "Tcl", "8.1", 0) == nullptr) return TCL_ERROR;
  if (!onBindingThread()) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg::kOtherThread, -1));
    return TCL_ERROR;
  }
  Workspace& workspace = workspaceOf(interp);
  for (int i = 0; i < kCommandCount; ++i) {
    const std::string name = "lodex::" + std::string(commandSpec(i).word);
    const Tcl_Command command =
        Tcl_CreateObjCommand(interp, name.c_str(), dispatchCommand, &workspace.context(i), nullptr);
    if (i == static_cast<int>(CommandNumber::kLoop)) declareLoopLocals(command);
  }
  return Tcl_PkgProvide(interp, "Lodextcl", "2.4.9.7");
}
