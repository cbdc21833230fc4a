#!/usr/bin/env python3
"""Checks that the areas of the core library keep to their layers.

Usage: check_layers.py ROOT [--expect FILE]

ROOT is a source tree: ROOT/CMakeLists.txt declares the areas with
corvane_area(NAME SOURCES ... DEPS ...), and the sources live under
ROOT/src. A file under src/core belongs to the area whose sources' folder is
the longest prefix of its path; src/cli sits on top of the areas its library
links; src/core/result.h is below every area.

Each include of "core/..." or "cli/..." from another area must:
  - reach an area below the includer: one it links, directly or through the
    areas it links (its DEPS in CMakeLists.txt);
  - name a public header of that area: the area header (core/vocab/vocab.h
    for the folder vocab) or a header of the area that the area header names
    by its path, in an include or in a comment.
No file uses the `detail` or `internal` namespace of another area.

Prints one line per fault and exits 1 if there is any. With --expect, the
lines are compared with those of FILE instead (the check's own test).
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"((?:core|cli)/[^"]+)"', re.M)
# A namespace qualified by at least one name before `detail` or `internal`:
# `artifact::detail::step`, `using namespace json::internal;`, or reopening
# `namespace corvane::artifact::detail {`.
PRIVATE_NAMESPACE = re.compile(r"\b((?:\w+\s*::\s*)+)(detail|internal)\b")
# Comments, raw strings, strings and character literals (so that '"' opens
# no string), in the order the compiler reads them.
COMMENT = re.compile(
    r'//[^\n]*|/\*.*?\*/|\bR"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


# Faults tolerated for now, as (file, text in the fault). This list only
# shrinks.
TOLERATED = []


def strip_comments(text, keep_strings):
    # Keeps line breaks, so that line numbers stay right, and string literals
    # when asked (an include names its header in one).
    def blank(m):
        s = m.group(0)
        return s if keep_strings and s.startswith('"') else "\n" * s.count("\n")

    return COMMENT.sub(blank, text)


def cmake_calls(text, command):
    """The argument words of each call of `command` in a CMake file."""
    text = re.sub(r"#[^\n]*", "", text)
    calls = []
    for m in re.finditer(r"\b" + re.escape(command) + r"\s*\(", text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        calls.append(text[m.end() : i - 1].split())
    return calls


class Area:
    def __init__(self, name, folder, deps):
        self.name = name
        self.folder = folder  # under src/, e.g. core/trace/window
        self.deps = deps
        self.below = set()  # every area this one may include
        self.public = set()  # include paths, e.g. core/json/record.h


def read_areas(root):
    text = open(os.path.join(root, "CMakeLists.txt")).read()
    areas = {}
    for words in cmake_calls(text, "corvane_area"):
        name, section = words[0], None
        sources, deps = [], []
        for w in words[1:]:
            if w in ("SOURCES", "DEPS"):
                section = w
            elif section == "SOURCES":
                sources.append("core/" + w)
            elif section == "DEPS" and w.startswith("corvane_"):
                deps.append(w[len("corvane_") :])
        folder = os.path.commonpath([os.path.dirname(s) for s in sources])
        areas[name] = Area(name, folder, deps)
    cli_deps = []
    for words in cmake_calls(text, "target_link_libraries"):
        if words and words[0] == "corvane_cli":
            cli_deps += [w[len("corvane_") :] for w in words[1:] if w.startswith("corvane_")]
    areas["cli"] = Area("cli", "cli", cli_deps)
    for area in areas.values():
        todo = [d for d in area.deps if d in areas]
        while todo:
            d = todo.pop()
            if d not in area.below:
                area.below.add(d)
                todo += [e for e in areas[d].deps if e in areas]
    return areas


def area_of(areas, path):
    """The area of a path under src/, or None for what sits below all."""
    best = None
    for area in areas.values():
        if path.startswith(area.folder + "/") and (best is None or len(area.folder) > len(best.folder)):
            best = area
    return best


def read_public(root, areas, faults):
    for area in areas.values():
        if area.name == "cli":
            continue
        header = area.folder + "/" + os.path.basename(area.folder) + ".h"
        area.public.add(header)
        path = os.path.join(root, "src", header)
        if not os.path.exists(path):
            faults.append("src/%s: missing: the area header of %s, which names its public headers" % (header, area.name))
            continue
        for named in re.findall(r"\b(core/[\w/]+\.h)\b", open(path).read()):
            if area_of(areas, named) is area and os.path.exists(os.path.join(root, "src", named)):
                area.public.add(named)


def namespace_area(root, areas, qualifier):
    names = [n for n in re.split(r"\s*::\s*", qualifier) if n and n != "corvane"]
    if not names:
        return None
    folder = "core/" + "/".join(names)
    if not os.path.isdir(os.path.join(root, "src", folder)):
        return None
    return area_of(areas, folder + "/")


def check_file(root, areas, path, faults):
    own = area_of(areas, path)
    raw = open(os.path.join(root, "src", path), errors="replace").read()
    text = strip_comments(raw, keep_strings=True)
    for m in INCLUDE.finditer(text):
        target = m.group(1)
        line = text.count("\n", 0, m.start()) + 1
        other = area_of(areas, target)
        if other is None or other is own:
            continue
        where = "src/%s:%d: includes %s" % (path, line, target)
        if own is None:
            faults.append("%s, but %s is below every area" % (where, path))
        elif other.name not in own.below:
            faults.append("%s, but %s is not below %s in the link order" % (where, other.name, own.name))
        elif target not in other.public:
            faults.append("%s, which %s/%s.h does not name as public"
                          % (where, other.folder, os.path.basename(other.folder)))
    text = strip_comments(raw, keep_strings=False)
    for m in PRIVATE_NAMESPACE.finditer(text):
        other = namespace_area(root, areas, m.group(1))
        if other is not None and other is not own:
            line = text.count("\n", 0, m.start()) + 1
            faults.append("src/%s:%d: uses the %s namespace of %s" % (path, line, m.group(2), other.name))


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--expect"):
        sys.stderr.write(__doc__)
        return 2
    root = argv[1]
    areas = read_areas(root)
    faults = []
    read_public(root, areas, faults)
    src = os.path.join(root, "src")
    for folder, _, files in sorted(os.walk(src)):
        for f in sorted(files):
            if f.endswith((".h", ".cpp")):
                check_file(root, areas, os.path.relpath(os.path.join(folder, f), src), faults)
    faults = [f for f in faults if not any(f.startswith(path + ":") and what in f for path, what in TOLERATED)]
    if len(argv) == 4:
        expected = [l for l in open(argv[3]).read().splitlines() if l]
        if faults == expected:
            return 0
        sys.stdout.write("expected:\n%s\ngot:\n%s\n" % ("\n".join(expected), "\n".join(faults)))
        return 1
    for fault in faults:
        print(fault)
    if faults:
        print("%d layering faults (scripts/check_layers.py says what holds)" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
