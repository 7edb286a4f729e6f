#!/usr/bin/env python3
"""Packs the client's GLSL library into the table the program embeds, and expands it for tests.

The table has one entry per file, in the order of the manifest (one path per line, relative to the
library root). Each entry holds the file's name and its body, both as standard base64 text; the
body is the file compressed as a zlib stream at zlib's default level, so every stored body begins
"eJ".

Modes:
  pack MANIFEST ROOT OUTPUT.cpp    write the C++ source holding the embedded table
  expand MANIFEST ROOT OUTDIR      write every file's include-expanded text as NNN.txt; this
                                   expansion is the reference the resolver is tested against
  cases OUTDIR                     write small damaged or unusual tables (CASE.table, one
                                   "name<TAB>body" line per file) with the expansion of each file
                                   (CASE.N.expected)

Standard library only; independent of the C++ code.
"""
import base64
import os
import sys
import zlib

ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
# The client's shared decode table also reads the variant alphabet's "*" and "-" as 62 and 63.
VALUES = {c: i for i, c in enumerate(ALPHABET)}
VALUES[ord("*")] = 62
VALUES[ord("-")] = 63
INCLUDE_BUDGET = 100


def encode_entry(name, text):
    return (base64.b64encode(name.encode()), base64.b64encode(zlib.compress(text)))


def decode_base64(data):
    """Decodes like the resolver: groups of four, a character above 127 or a group that starts
    outside the alphabet fails; inside a group '=' (or any other character without a value) ends
    the text, keeping the bytes already complete. The buffer is 3 * len / 4 zero bytes."""
    if any(c > 127 for c in data):
        return None
    out = bytearray(3 * len(data) // 4)
    written = 0
    for start in range(0, len(data), 4):
        if data[start] not in VALUES:
            return None
        group = data[start:start + 4]
        values = []
        for c in group:
            if c not in VALUES:
                break
            values.append(VALUES[c])
        bits = 0
        for v in values:
            bits = (bits << 6) | v
        whole = len(values) * 6 // 8
        bits >>= (len(values) * 6) % 8
        for k in range(whole):
            if written < len(out):
                out[written] = (bits >> (8 * (whole - 1 - k))) & 0xFF
                written += 1
        if len(values) < 4:
            break
    return bytes(out)


def inflate(data):
    stream = zlib.decompressobj()
    try:
        text = stream.decompress(data)
    except zlib.error:
        return None
    return text if stream.eof else None


class Expander:
    def __init__(self, entries):
        self.entries = entries          # list of (name base64, body base64) as bytes
        self.cache = [b""] * len(entries)
        self.expanding = [False] * len(entries)

    def name(self, index):
        return base64.b64decode(self.entries[index][0])

    def find(self, name):
        for index in range(len(self.entries)):
            if self.name(index) == name:
                return None if self.expanding[index] else index
        return None

    def expand(self, index):
        if index >= len(self.entries):
            return b""
        if self.cache[index]:
            return self.cache[index]
        raw = decode_base64(self.entries[index][1])
        text = inflate(raw) if raw is not None else None
        text = text or b""
        self.expanding[index] = True
        position = 0
        budget = INCLUDE_BUDGET
        while True:
            hash_at = text.find(b"#include", position)
            if hash_at < 0:
                break
            open_quote = text.find(b'"', hash_at + 8)
            if open_quote < 0:
                break
            close_quote = text.find(b'"', open_quote + 1)
            if close_quote < 0:
                break
            found = self.find(text[open_quote + 1:close_quote])
            if found is None:
                break
            inserted = self.expand(found)
            text = text[:hash_at] + inserted + text[close_quote + 1:]
            position = hash_at
            budget -= 1
            if budget == 0:
                break
        self.expanding[index] = False
        self.cache[index] = text
        return text


def read_library(manifest, root):
    with open(manifest, encoding="utf-8") as f:
        names = [line.strip() for line in f if line.strip()]
    entries = []
    for name in names:
        with open(os.path.join(root, name), "rb") as f:
            entries.append(encode_entry(name, f.read()))
    return entries


def write_if_changed(path, data):
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    with open(path, "wb") as f:
        f.write(data)


def pack(manifest, root, output):
    entries = read_library(manifest, root)
    lines = [
        "// Generated by tools/shader_packer.py from the GLSL library; do not edit.",
        '#include "shaders/ShaderFileTable.h"',
        "",
        "namespace hvn {",
        "",
        "namespace {",
        "const ShaderFileEntry g_entries[%d] = {" % len(entries),
    ]
    for name, body in entries:
        lines.append('    {"%s", "%s"},' % (name.decode(), body.decode()))
    lines += [
        "};",
        "}",
        "",
        "ShaderFileTable EmbeddedShaderFiles()",
        "{",
        "    return {g_entries, %d};" % len(entries),
        "}",
        "",
        "}",
        "",
    ]
    write_if_changed(output, "\n".join(lines).encode())


def expand_all(manifest, root, outdir):
    entries = read_library(manifest, root)
    os.makedirs(outdir, exist_ok=True)
    expander = Expander(entries)
    for index in range(len(entries)):
        write_if_changed(os.path.join(outdir, "%03d.txt" % index), expander.expand(index))
    write_if_changed(os.path.join(outdir, "names.txt"),
                     b"".join(expander.name(i) + b"\n" for i in range(len(entries))))


def damaged_cases():
    inner = encode_entry("B.inc", b"B\n")
    good = encode_entry("A.inc", b"a\n#include\"B.inc\"\nz\n")
    body = bytearray(good[1])
    high = bytes(body[:8]) + b"\xc3" + bytes(body[9:])
    outside = bytes(body[:4]) + b"!" + bytes(body[5:])
    compressed = zlib.compress(b"the text of a file that ends too early\n" * 4)
    truncated = base64.b64encode(compressed[:len(compressed) // 2])
    packer = zlib.compressobj(zdict=b"#include #define #ifndef")
    dictionary = base64.b64encode(packer.compress(b"#define X 1\n") + packer.flush())
    name_a = base64.b64encode(b"A.inc")
    return {
        "high_byte": [(name_a, high), inner],
        "outside_alphabet": [(name_a, outside), inner],
        "truncated": [(name_a, truncated), inner],
        "dictionary": [(name_a, dictionary), inner],
        "unknown_after_known": [
            encode_entry("A.inc", b"a\n#include\"B.inc\"\nb\n#include\"Missing.inc\"\nc\n#include\"B.inc\"\n"),
            inner],
        "cycle": [encode_entry("A.inc", b"a\n#include\"B.inc\"\nz\n"),
                  encode_entry("B.inc", b"b\n#include\"A.inc\"\ny\n")],
        "self_include": [encode_entry("A.inc", b"a\n#include\"A.inc\"\nz\n"), inner],
        "blanks": [encode_entry("A.inc", b"#include \t \"B.inc\"\n#include\"B.inc\"\n"), inner],
        "budget": [encode_entry("A.inc", b"#include\"B.inc\"\n" * (INCLUDE_BUDGET + 1)),
                   encode_entry("B.inc", b"x")],
        "no_closing_quote": [encode_entry("A.inc", b"#include\"B.inc\n"), inner],
        "empty": [encode_entry("A.inc", b""), inner],
    }


def write_cases(outdir):
    os.makedirs(outdir, exist_ok=True)
    for case, entries in damaged_cases().items():
        write_if_changed(os.path.join(outdir, case + ".table"),
                         b"".join(name + b"\t" + body + b"\n" for name, body in entries))
        expander = Expander(entries)
        for index in range(len(entries)):
            write_if_changed(os.path.join(outdir, "%s.%d.expected" % (case, index)), expander.expand(index))


def main(argv):
    if len(argv) == 5 and argv[1] == "pack":
        pack(argv[2], argv[3], argv[4])
    elif len(argv) == 5 and argv[1] == "expand":
        expand_all(argv[2], argv[3], argv[4])
    elif len(argv) == 3 and argv[1] == "cases":
        write_cases(argv[2])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
