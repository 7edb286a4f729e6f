#!/usr/bin/env python3
"""Checks that no two files under src/ define a class of the same name in the same namespace.

Two different definitions of one class in one program break the one-definition rule without a
word from the compiler or the linker: each library compiles against its own definition, and the
linker keeps one copy of every inline member (the implicit constructors and destructors too), so
an object laid out by one definition can be built or destroyed by the other's code. The check
reads every header and source file under src/, follows named namespaces (anonymous namespaces and
function bodies are skipped: their classes are private to a file), and reports each qualified
class name defined at namespace scope in more than one file. Forward declarations do not count.

    scripts/check-type-names.py [--root CHECKOUT]

Answers 0 when every name is defined once, 1 otherwise.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.inl', '.c', '.cc', '.cpp')
TOKEN_RE = re.compile(r'''
    (?P<namespace>\bnamespace\s+(?P<ns_name>[A-Za-z_][\w:]*)?\s*\{)
  | (?P<class>\b(?:struct|class|union)\s+(?:\[\[[^\]]*\]\]\s*)?(?P<class_name>[A-Za-z_]\w*)
        \s*(?:final\s*)?(?=\{|:(?!:)))
  | (?P<open>\{)
  | (?P<close>\})
  | (?P<end>;)
''', re.VERBOSE)


def strip_text(text):
    """Blanks comments, string and character literals and preprocessor lines."""
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.DOTALL)
    text = re.sub(r'//[^\n]*', ' ', text)
    text = re.sub(r'R"(\w*)\((?:.|\n)*?\)\1"', '""', text)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(?:\\.|[^'\\\n])*'", "''", text)
    text = re.sub(r'^\s*#(?:[^\n]*\\\n)*[^\n]*', ' ', text, flags=re.MULTILINE)
    return text


def class_definitions(text):
    """Yields the qualified names of the classes `text` defines at named-namespace scope."""
    # Each open brace pushes what it opened: a namespace name, '' for an anonymous namespace,
    # or None for anything else (a class body, a function body, an initialiser).
    scopes = []
    pending_class = None
    for match in TOKEN_RE.finditer(strip_text(text)):
        if match.group('namespace'):
            scopes.append(match.group('ns_name') or '')
            pending_class = None
        elif match.group('class'):
            if all(scope for scope in scopes):
                pending_class = '::'.join(scopes + [match.group('class_name')])
            else:
                pending_class = None
        elif match.group('open'):
            if pending_class is not None:
                yield pending_class
                pending_class = None
            scopes.append(None)
        elif match.group('close'):
            if scopes:
                scopes.pop()
        else:
            # A declaration without a body (`class Foo;`, `enum class Bar : uint8_t;`).
            pending_class = None


def check(root, out):
    """Prints every class name defined in more than one file; answers the number of such names."""
    owners = {}
    src = os.path.join(root, 'src')
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            relative = os.path.relpath(path, root)
            for qualified in set(class_definitions(text)):
                owners.setdefault(qualified, []).append(relative)
    faults = 0
    for qualified in sorted(owners):
        files = owners[qualified]
        if len(files) > 1:
            faults += 1
            out.write('%s is defined in %s\n' % (qualified, ', '.join(sorted(files))))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()
    faults = check(args.root, sys.stdout)
    if faults:
        print('check-type-names: %d class name(s) defined more than once' % faults)
        return 1
    print('check-type-names: every class name under src/ is defined once')
    return 0


if __name__ == '__main__':
    sys.exit(main())
