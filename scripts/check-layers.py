#!/usr/bin/env python3
"""Checks that the libraries under src/ form one layered, acyclic graph.

Every folder src/<folder>/ with a CMakeLists.txt is the library kiln_<folder>; its links are the
kiln_* names in its kiln_library(<folder> PUBLIC_LINKS ... LINKS ...) call and in any
target_link_libraries(kiln_<folder> ...) call of the same file. The check fails when

  * a file under src/<folder>/ includes "other/..." of another library folder that the library
    cannot see: it must link kiln_other itself (PUBLIC_LINKS or LINKS), or link a library that
    reaches kiln_other through PUBLIC_LINKS only (the way CMake hands on usage requirements: a
    library whose own headers include another one's links it PUBLIC, so users get both);
  * a library links a kiln_* name that is not a library folder;
  * the library graph has a cycle;
  * the folder list KILN_FOLDERS in the top CMakeLists.txt is not bottom-up (a library linking a
    folder listed after it), or leaves out a library folder (it would not be built).

It prints the graph, bottom first, and answers 0 when everything holds, 1 otherwise.

    scripts/check-layers.py [--root CHECKOUT]
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.inl', '.c', '.cc', '.cpp')
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([A-Za-z0-9_]+)/[^"]*"', re.MULTILINE)
LINK_KEYWORDS = {'PUBLIC_LINKS', 'LINKS', 'PUBLIC', 'PRIVATE', 'INTERFACE'}


def strip_cmake_comments(text):
    """Removes # comments (CMake has no # inside the calls this script reads)."""
    return re.sub(r'#[^\n]*', '', text)


def cmake_calls(text, command):
    """Yields the argument lists of every call of `command` in CMake source `text`."""
    text = strip_cmake_comments(text)
    for match in re.finditer(r'\b' + re.escape(command) + r'\s*\(', text, re.IGNORECASE):
        depth = 1
        pos = match.end()
        while pos < len(text) and depth > 0:
            if text[pos] == '(':
                depth += 1
            elif text[pos] == ')':
                depth -= 1
            pos += 1
        yield text[match.end():pos - 1].split()


def folder_list(root):
    """The folders of KILN_FOLDERS in the top CMakeLists.txt, in their order."""
    with open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8') as f:
        text = f.read()
    for args in cmake_calls(text, 'set'):
        if args and args[0] == 'KILN_FOLDERS':
            return args[1:]
    return None


class Library:
    def __init__(self, folder):
        self.folder = folder
        self.public = []    # folders linked through PUBLIC_LINKS / PUBLIC / INTERFACE
        self.private = []   # folders linked through LINKS / PRIVATE
        self.unknown = []   # kiln_* names that are no library folder

    def links(self):
        return self.public + [f for f in self.private if f not in self.public]


def read_library(root, folder, known):
    """Reads the link lines of src/<folder>/CMakeLists.txt."""
    lib = Library(folder)
    with open(os.path.join(root, 'src', folder, 'CMakeLists.txt'), encoding='utf-8') as f:
        text = f.read()
    calls = []
    for args in cmake_calls(text, 'kiln_library'):
        if args and args[0] == folder:
            calls.append(args[1:])
    for args in cmake_calls(text, 'target_link_libraries'):
        if args and args[0] == 'kiln_' + folder:
            calls.append(args[1:])
    for args in calls:
        # Arguments before any keyword are plain links, which CMake treats as public for a
        # target_link_libraries call without keywords.
        public = True
        for arg in args:
            if arg in LINK_KEYWORDS:
                public = arg in ('PUBLIC_LINKS', 'PUBLIC', 'INTERFACE')
                continue
            if not arg.startswith('kiln_') or arg == 'kiln_options':
                continue
            target = arg[len('kiln_'):]
            if target not in known:
                lib.unknown.append(arg)
                continue
            bucket = lib.public if public else lib.private
            if target not in bucket:
                bucket.append(target)
    return lib


def included_folders(root, folder, known):
    """Maps every other library folder included from src/<folder>/ to the first file doing so."""
    found = {}
    base = os.path.join(root, 'src', folder)
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            for match in INCLUDE_RE.finditer(text):
                target = match.group(1)
                if target != folder and target in known and target not in found:
                    found[target] = os.path.relpath(path, root)
    return found


def visible_folders(libraries, folder):
    """Folders whose headers src/<folder>/ may include: its direct links and everything those
    reach through public links."""
    seen = set()
    pending = list(libraries[folder].links())
    while pending:
        current = pending.pop()
        if current in seen:
            continue
        seen.add(current)
        pending.extend(libraries[current].public)
    return seen


def find_cycle(libraries):
    """One cycle of the link graph as a list of folders (first == last), or None."""
    state = {}
    stack = []

    def visit(folder):
        state[folder] = 'open'
        stack.append(folder)
        for target in libraries[folder].links():
            if state.get(target) == 'open':
                return stack[stack.index(target):] + [target]
            if target not in state:
                cycle = visit(target)
                if cycle:
                    return cycle
        stack.pop()
        state[folder] = 'done'
        return None

    for folder in sorted(libraries):
        if folder not in state:
            cycle = visit(folder)
            if cycle:
                return cycle
    return None


def check(root, out=sys.stdout):
    """Runs every check on the checkout at `root`; prints the graph and the faults. Answers the
    list of faults (empty when the layering holds)."""
    faults = []
    src = os.path.join(root, 'src')
    known = sorted(name for name in os.listdir(src)
                   if os.path.isfile(os.path.join(src, name, 'CMakeLists.txt')))
    order = folder_list(root)
    if order is None:
        faults.append('CMakeLists.txt: no set(KILN_FOLDERS ...) list')
        order = []

    libraries = {folder: read_library(root, folder, known) for folder in known}

    for folder in known:
        lib = libraries[folder]
        for name in lib.unknown:
            faults.append(f'src/{folder}/CMakeLists.txt: links {name}, which is no library folder')
        visible = visible_folders(libraries, folder)
        for target, path in sorted(included_folders(root, folder, known).items()):
            if target not in visible:
                faults.append(f'{path}: includes "{target}/..." but kiln_{folder} does not link '
                              f'kiln_{target} (nor a library that links it PUBLIC)')

    cycle = find_cycle(libraries)
    if cycle:
        faults.append('library graph has a cycle: ' + ' -> '.join(cycle))

    position = {folder: index for index, folder in enumerate(order)}
    for folder in known:
        if folder not in position:
            faults.append(f'KILN_FOLDERS does not list the library folder {folder}')
            continue
        for target in libraries[folder].links():
            if target in position and position[target] > position[folder]:
                faults.append(f'KILN_FOLDERS is not bottom-up: {folder} links {target}, '
                              f'which is listed after it')

    print('Library graph (bottom first; * marks a public link):', file=out)
    for folder in sorted(known, key=lambda name: (position.get(name, len(position)), name)):
        lib = libraries[folder]
        names = [t + ('*' if t in lib.public else '') for t in lib.links()]
        print(f'  {folder:<12} -> {" ".join(names) if names else "(nothing)"}', file=out)
    for fault in faults:
        print('check-layers: ' + fault, file=out)
    print('check-layers: ' + ('ok' if not faults else f'{len(faults)} fault(s)'), file=out)
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    default_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument('--root', default=default_root,
                        help='the checkout to check (default: the one holding this script)')
    args = parser.parse_args()
    return 1 if check(args.root) else 0


if __name__ == '__main__':
    sys.exit(main())
