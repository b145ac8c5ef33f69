#!/usr/bin/env python3
"""Checks that the engine's includes follow its layers.

The layer order and the includes allowed to break it are read from engine/README.md, section
"Layers": each numbered item names one folder, from the bottom up, and each item of its list
"Includes that go up" names the including files, the included headers and the reason:

    1. `util/`: ...
    - `table/typed_handler.cc` -> `persist/persist.h`: why

(several files or headers may be given, separated by commas; every pairing is allowed). A file
belongs to the longest folder of the order that holds it. An include of a header of a later
folder fails unless allowed; so does a file outside every folder, an allowed include that no
longer exists, and an include cycle through the modules (a header with its source file) of more
than one folder, which only an allowed include can close: a module of a lower folder that needs
one of a higher folder declares an interface the higher one implements.

Code outside engine/ includes only the public headers: those the first column of the table in
section "Public headers" names. A line of that section starting "Exempt" names the folders (of
the project's root) whose code may include any engine header, as tests and benchmarks of the
internals do:

    | `db/storage.h`, `db/view.h` | ... |
    Exempt, as they ...: `tests/`, `bench/`

Build trees (a folder holding CMakeCache.txt) and hidden folders are not read. A listed public
header that does not exist fails too.

Usage: check_layers.py [SOURCE_DIR]   (the project's root; default: this script's parent's parent)
Prints each fault and exits with 1 when there is one; prints the count of allowed upward
includes otherwise.
"""

import os
import re
import sys

LAYER_ITEM = re.compile(r"^\d+\. `([a-z_/]+/)`")
EXCEPTION_ITEM = re.compile(r"^- ((?:`[^`]+`(?:, )?)+) -> ((?:`[^`]+`(?:, )?)+): \S")
INCLUDE = re.compile(r'^\s*#\s*include\s+"engine/([^"]+)"')
PUBLIC_ROW = re.compile(r"^\| ((?:`[^`]+`(?:, )?)+) \|")
EXEMPT_LINE = re.compile(r"^Exempt[^:]*: (.*)")
SOURCE_SUFFIXES = (".h", ".cc", ".c", ".cpp")


def names(text):
    return re.findall(r"`([^`]+)`", text)


def section_lines(readme, title):
    """The lines of the README's section "## title"."""
    section = None
    with open(readme, encoding="utf-8") as lines:
        for line in lines:
            if line.startswith("## "):
                section = line[3:].strip()
            elif section == title:
                yield line


def read_order(readme):
    """The folders from the bottom up, and the allowed upward includes as (file, header) pairs."""
    folders, allowed = [], set()
    for line in section_lines(readme, "Layers"):
        layer = LAYER_ITEM.match(line)
        if layer:
            folders.append(layer.group(1))
        exception = EXCEPTION_ITEM.match(line)
        if exception:
            allowed.update((f, h) for f in names(exception.group(1)) for h in names(exception.group(2)))
    return folders, allowed


def read_public(readme):
    """The public headers (relative to engine/) and the exempt folders (relative to the root)."""
    public, exempt = set(), set()
    for line in section_lines(readme, "Public headers"):
        row = PUBLIC_ROW.match(line)
        if row:
            public.update(names(row.group(1)))
        folders = EXEMPT_LINE.match(line)
        if folders:
            exempt.update(names(folders.group(1)))
    return public, exempt


def layer_of(path, folders):
    """The index of the longest folder holding `path`, or None."""
    best = None
    for i, folder in enumerate(folders):
        if path.startswith(folder) and (best is None or len(folder) > len(folders[best])):
            best = i
    return best


def read_includes(top, skip=lambda relative: False):
    """Every source file under `top` (relative to it, with "/") with the engine headers it
    includes; folders for which `skip` (given the folder relative to `top`, ending in "/") is true
    are not read."""
    includes = {}
    for root, folders, files in os.walk(top):
        folders[:] = sorted(f for f in folders
                            if not skip(os.path.relpath(os.path.join(root, f), top).replace(os.sep, "/") + "/"))
        for name in files:
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            relative = os.path.relpath(path, top).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as source:
                includes[relative] = [m.group(1) for m in map(INCLUDE.match, source) if m]
    return includes


def check_public(root, public, exempt):
    """The faults of code outside engine/ that includes an engine header not public."""
    def skip(folder):
        return (folder == "engine/" or folder in exempt or folder.split("/")[-2].startswith(".")
                or os.path.exists(os.path.join(root, folder, "CMakeCache.txt")))
    return [f"{path}: includes engine/{header}, which is no public header"
            for path, headers in sorted(read_includes(root, skip).items())
            for header in headers if header not in public]


def strong_components(graph):
    """The strongly connected components of `graph` (node -> successors), iteratively (Tarjan)."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    for start in graph:
        if start in index:
            continue
        work = [(start, iter(graph.get(start, ())))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for succ in successors:
                if succ not in index:
                    index[succ] = low[succ] = len(index)
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(graph.get(succ, ()))))
                    advanced = True
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(component)
    return components


def module_of(path):
    """A header and its source file are one module."""
    return os.path.splitext(path)[0]


def check(root):
    engine = os.path.join(root, "engine")
    folders, allowed = read_order(os.path.join(engine, "README.md"))
    if not folders:
        return ["engine/README.md names no layers"], 0
    includes = read_includes(engine)
    public, exempt = read_public(os.path.join(engine, "README.md"))
    faults = [f"engine/README.md lists engine/{header} as public, which does not exist"
              for header in sorted(public) if header not in includes]
    faults.extend(check_public(root, public, exempt))
    used = set()
    for path, headers in sorted(includes.items()):
        mine = layer_of(path, folders)
        if mine is None:
            faults.append(f"engine/{path}: lies in no layer folder")
            continue
        for header in headers:
            theirs = layer_of(header, folders)
            if theirs is None or theirs <= mine:
                continue
            if (path, header) in allowed:
                used.add((path, header))
                continue
            faults.append(f"engine/{path}: includes engine/{header}, of a layer above "
                          f"({folders[theirs]} over {folders[mine]})")
    for path, header in sorted(allowed - used):
        faults.append(f"engine/README.md allows engine/{path} -> engine/{header}, which is no upward include")
    graph = {}
    for path, headers in includes.items():
        graph.setdefault(module_of(path), set()).update(module_of(h) for h in headers if h in includes)
    for component in strong_components(graph):
        spanned = sorted({folders[layer_of(m + ".h", folders)] for m in component
                          if layer_of(m + ".h", folders) is not None})
        if len(spanned) > 1:
            faults.append("include cycle across " + ", ".join(spanned) + ": " + ", ".join(sorted(component)))
    return faults, len(used)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    faults, upward = check(root)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"layers kept; {upward} allowed upward includes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
