#!/usr/bin/env python3
"""Assembler and disassembler of compiled client scripts, written from the file layout alone and
independent of the client's decoder: decoding what this writes is a round trip between two
separate implementations.

File layout (big-endian): the name and its NUL; the instructions; at T = N - 18 - L the
instruction count (int32) and six uint16 counts (int, object, long locals; int, object, long
arguments); the switch block of L bytes (table count byte, then per table an entry count uint16
and {key int32, offset int32} entries); L itself (uint16) in the last two bytes.

An instruction is its opcode (uint16) and its operand: opcodes 255 and 1199 take a domain code
(uint8), a variable id (uint16) and a flag (uint8); 709 and 1282 a definition id (uint16) and a
flag (uint8); 518 a type byte and then an int32 (0), an int64 (1), a NUL-terminated text (2) or
nothing (other types); the wide opcodes an int32; every other opcode one byte.

Source language, one statement a line (";" or "#" starts a comment):
    .name "text"                   the script's name (default empty)
    .id N                          the script id, used by `tree`
    .hash N                        the raw name hash of the script in the archive index (`tree`)
    .locals int=I object=O long=L  local counts (default 0)
    .args int=I object=O long=L    argument counts (default 0)
    .count N                       writes N as the instruction count instead of the real one
    .table K=OFFSET ...            a switch table with raw offsets (numbered in order of appearance)
    label:                         names the index of the next instruction
    MNEMONIC [OPERAND...]          an instruction; a number instead of the mnemonic is a raw opcode

Operands: numbers (decimal or 0x hex, may be negative); a label for the branch operations
(written as offset = label - 1 - pc); for PushConstant (518) `int V`, `long V`, `string "T"` or
`none`; the sugars PushInt V, PushLong V and PushString "T" write 518 with that type; PushVar and
PopVar (1199, 255) take `DOMAIN ID [alt]`; PushVarBits and PopVarBits (709, 1282) take `ID [alt]`;
`Switch K=label K=label ...` makes a switch table whose offsets are relative to that instruction,
and `Switch #N` names table N as it stands.

Command line:
    script_asm.py assemble SRC OUT [SRC OUT...] [--bad KIND]
                                                    assembles files; --bad writes broken ones
    script_asm.py --dump FILE                       disassembles a file (the decoder's view)
    script_asm.py tree OUT_DIR --key PEM SRC...     writes archive 12 of an archive fixture tree
                                                    (archives 0..11 listed empty) with each
                                                    source's .id as its group and .hash as name

Bad kinds: length-outside, name-no-nul, operand-crosses, string-crosses, switch-short,
switch-long, opcode-1798, count-negative, count-high, count-low, count-more, args-over-locals.
"""

import os
import shlex
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import archive_fixtures as af  # noqa: E402

OPCODE_COUNT = 1798
SCRIPT_ARCHIVE = 12

WIDE = {4, 7, 15, 55, 73, 134, 182, 215, 255, 265, 397, 518, 563, 687, 709, 714, 833, 836, 888,
        918, 955, 1052, 1063, 1190, 1199, 1211, 1282, 1367, 1370, 1385, 1451, 1608, 1664, 1715,
        1716, 1734, 1755, 1778}

MNEMONICS = {
    "BranchIfFalse": 714, "Jump": 918, "BranchIfNotEqual": 134, "BranchIfEqual": 833,
    "BranchIfLess": 1385, "BranchIfGreater": 1367, "BranchIfLessOrEqual": 1664,
    "BranchIfGreaterOrEqual": 1608, "BranchIfOne": 1211,
    "BranchIfLongEqual": 563, "BranchIfLongNotEqual": 836, "BranchIfLongGreaterOrEqual": 955,
    "BranchIfLongLessOrEqual": 55, "BranchIfLongGreater": 1734, "BranchIfLongLess": 15,
    "CreateIntArray": 265, "StoreArrayElementKeep": 73, "StoreArrayElement": 1451,
    "LoadArrayElement": 888, "LoadArrayElementKeepIndex": 1715, "PeekArrayElement": 182,
    "PushVarBits": 709, "PopVarBits": 1282, "PushVar": 1199, "PopVar": 255,
    "PushConstant": 518, "PushStringConstant": 518, "PushIntConstant": 1716, "PushLongConstant": 687,
    "PushIntLocal": 397, "PopIntLocal": 1370, "PushLongLocal": 1778, "PopLongLocal": 1063,
    "PushObjectLocal": 4, "PopObjectLocal": 1755, "DropInt": 590, "DropObject": 1047,
    "DropLong": 1190, "JoinStrings": 7, "Switch": 1052, "Return": 1586, "Gosub": 215,
    "Add": 1484, "Subtract": 838, "Multiply": 1473, "Remainder": 516, "Divide": 1402,
    "Max": 880, "Min": 692, "Abs": 1163, "AddPercent": 910, "Scale": 177, "Interpolate": 638,
    "LayoutSums": 1340, "BitOr": 372, "BitAnd": 1057, "BitNot": 534, "TestBit": 163,
    "SetBit": 1378, "ClearBit": 124, "ToggleBit": 774, "CountBits": 1231, "GetBitRange": 1725,
    "ClearBitRange": 844, "SetBitRange": 621, "SetBitRangeValue": 3, "CharacterPage": 470,
    "CharacterPageIndex": 680,
}
BRANCHES = {714, 918, 134, 833, 1385, 1367, 1664, 1608, 1211, 563, 836, 955, 55, 1734, 15}
SUGAR = {"PushInt": "int", "PushLong": "long", "PushString": "string"}
CONSTANT_TYPES = {"int": 0, "long": 1, "string": 2, "none": 3}

BAD_KINDS = ["length-outside", "name-no-nul", "operand-crosses", "string-crosses", "switch-short",
             "switch-long", "opcode-1798", "count-negative", "count-high", "count-low",
             "count-more", "args-over-locals"]


class AsmError(Exception):
    pass


def number(text):
    try:
        return int(text, 0)
    except ValueError:
        raise AsmError("not a number: %r" % text)


def counts(words):
    out = {"int": 0, "object": 0, "long": 0}
    for word in words:
        key, _, value = word.partition("=")
        if key not in out:
            raise AsmError("unknown count %r" % key)
        out[key] = number(value)
    return [out["int"], out["object"], out["long"]]


class Program:
    def __init__(self):
        self.name = b""
        self.script_id = None
        self.name_hash = None
        self.locals = [0, 0, 0]
        self.args = [0, 0, 0]
        self.count = None
        self.tables = []          # list of {key: offset}; label offsets resolved in assemble()
        self.instructions = []    # (opcode, words, line)
        self.labels = {}


def parse(text):
    program = Program()
    for line_number, raw in enumerate(text.splitlines(), 1):
        lexer = shlex.shlex(raw, posix=True)
        lexer.whitespace_split = True
        lexer.commenters = "#;"
        words = list(lexer)
        if not words:
            continue
        head = words[0]
        if head.endswith(":") and len(words) == 1:
            program.labels[head[:-1]] = len(program.instructions)
            continue
        if head == ".name":
            program.name = words[1].encode("latin-1") if len(words) > 1 else b""
        elif head == ".id":
            program.script_id = number(words[1])
        elif head == ".hash":
            program.name_hash = number(words[1]) & 0xFFFFFFFF
        elif head == ".locals":
            program.locals = counts(words[1:])
        elif head == ".args":
            program.args = counts(words[1:])
        elif head == ".count":
            program.count = number(words[1])
        elif head == ".table":
            table = []
            for word in words[1:]:
                key, _, offset = word.partition("=")
                table.append((number(key), number(offset)))
            program.tables.append(table)
        else:
            if head in SUGAR:
                opcode, rest = 518, [SUGAR[head]] + words[1:]
            elif head in MNEMONICS:
                opcode, rest = MNEMONICS[head], words[1:]
            else:
                opcode, rest = number(head[2:] if head.startswith("op") else head), words[1:]
            program.instructions.append((opcode, rest, line_number))
    return program


def encode_instruction(program, pc, opcode, words, line):
    out = struct.pack(">H", opcode & 0xFFFF)

    def label_or_number(word):
        if word in program.labels:
            return program.labels[word] - 1 - pc
        return number(word)

    try:
        if opcode in (255, 1199):
            domain, ident = number(words[0]), number(words[1])
            flag = 1 if len(words) > 2 and words[2] == "alt" else (number(words[2]) if len(words) > 2 else 0)
            return out + struct.pack(">BHB", domain, ident, flag)
        if opcode in (709, 1282):
            ident = number(words[0])
            flag = 1 if len(words) > 1 and words[1] == "alt" else (number(words[1]) if len(words) > 1 else 0)
            return out + struct.pack(">HB", ident, flag)
        if opcode == 518:
            kind = words[0] if words else "none"
            if kind not in CONSTANT_TYPES:
                return out + struct.pack(">B", number(kind) & 0xFF)
            out += struct.pack(">B", CONSTANT_TYPES[kind])
            if kind == "int":
                return out + struct.pack(">i", number(words[1]))
            if kind == "long":
                return out + struct.pack(">q", number(words[1]))
            if kind == "string":
                return out + words[1].encode("latin-1") + b"\x00"
            return out
        if opcode == 1052 and words and not words[0].startswith("#"):
            table = []
            for word in words:
                key, _, target = word.partition("=")
                table.append((number(key), label_or_number(target)))
            program.tables.append(table)
            return out + struct.pack(">i", len(program.tables) - 1)
        if opcode == 1052 and words:
            return out + struct.pack(">i", number(words[0][1:]))
        value = label_or_number(words[0]) if words else 0
        if opcode in BRANCHES and words and words[0] in program.labels:
            value = program.labels[words[0]] - 1 - pc
        if opcode in WIDE:
            return out + struct.pack(">i", value)
        if not 0 <= value <= 255:
            raise AsmError("operand %d of opcode %d does not fit a byte" % (value, opcode))
        return out + struct.pack(">B", value)
    except (IndexError, struct.error) as error:
        raise AsmError("line %d: %s" % (line, error))


def assemble(program, bad=None):
    # Inline switch tables are numbered after the .table ones, in instruction order.
    stream = b""
    for pc, (opcode, words, line) in enumerate(program.instructions):
        stream += encode_instruction(program, pc, opcode, words, line)
    count = len(program.instructions) if program.count is None else program.count
    locals_, args = list(program.locals), list(program.args)
    name = program.name + b"\x00"

    if bad == "opcode-1798":
        stream += struct.pack(">HB", OPCODE_COUNT, 0)
        count += 1
    elif bad == "operand-crosses":
        stream = stream[:-1]
    elif bad == "string-crosses":
        stream += struct.pack(">HB", 518, 2) + b"no end"
        count += 1
    elif bad == "name-no-nul":
        name, stream = b"nameless", b""
    elif bad == "count-negative":
        count = -1
    elif bad == "count-high":
        count = 65537
    elif bad == "count-low":
        count -= 1
    elif bad == "count-more":
        count += 1
    elif bad == "args-over-locals":
        args[0] = locals_[0] + 1

    block = struct.pack(">B", len(program.tables))
    for i, table in enumerate(program.tables):
        entries = len(table) + (1 if bad == "switch-short" and i == 0 else 0)
        block += struct.pack(">H", entries)
        block += b"".join(struct.pack(">ii", key, offset) for key, offset in table)
    if bad == "switch-short" and not program.tables:
        block = struct.pack(">BH", 1, 1)
    if bad == "switch-long":
        block += b"\x00"

    trailer = struct.pack(">iHHHHHH", count, *locals_, *args) + block
    length = len(block)
    body = name + stream + trailer
    if bad == "length-outside":
        length = len(body) + 2
    return body + struct.pack(">H", length & 0xFFFF)


# ------------------------------------------------------------------------------------------------
# Disassembly: what a decoder makes of a file, in the text the client's tests compare with.

def dump(data):
    n = len(data)
    if n < 19:
        raise AsmError("file too short")
    length = struct.unpack(">H", data[n - 2:])[0]
    t = n - 18 - length
    if t < 1:
        raise AsmError("switch block outside the file")
    count, *six = struct.unpack(">iHHHHHH", data[t:t + 16])
    block = data[t + 16:n - 2]
    tables = []
    pos = 1
    for _ in range(block[0]):
        entries = struct.unpack(">H", block[pos:pos + 2])[0]
        pos += 2
        table = {}
        for _ in range(entries):
            key, offset = struct.unpack(">ii", block[pos:pos + 8])
            table[key] = offset
            pos += 8
        tables.append(table)
    if pos != len(block):
        raise AsmError("switch tables do not fill their block")
    end = data.index(b"\x00", 0, t)
    lines = ["name %s" % data[:end].decode("latin-1"), "count %d" % count,
             "locals %d %d %d" % tuple(six[:3]), "args %d %d %d" % tuple(six[3:])]
    for i, table in enumerate(tables):
        lines.append("table %d %s" % (i, " ".join("%d=%d" % kv for kv in sorted(table.items()))))
    pos, pc = end + 1, 0
    while pos < t:
        opcode = struct.unpack(">H", data[pos:pos + 2])[0]
        pos += 2
        if opcode >= OPCODE_COUNT:
            raise AsmError("opcode %d" % opcode)
        extra = ""
        if opcode in (255, 1199):
            _, _, operand = struct.unpack(">BHB", data[pos:pos + 4])
            pos += 4
            extra = " var"
        elif opcode in (709, 1282):
            _, operand = struct.unpack(">HB", data[pos:pos + 3])
            pos += 3
            extra = " bits"
        elif opcode == 518:
            kind = data[pos]
            pos += 1
            operand = 0
            if kind == 0:
                opcode, operand = 1716, struct.unpack(">i", data[pos:pos + 4])[0]
                pos += 4
            elif kind == 1:
                opcode = 687
                extra = " long=%d" % struct.unpack(">q", data[pos:pos + 8])[0]
                pos += 8
            elif kind == 2:
                stop = data.index(b"\x00", pos, t)
                extra = " string=%s" % data[pos:stop].decode("latin-1")
                pos = stop + 1
        elif opcode in WIDE:
            operand = struct.unpack(">i", data[pos:pos + 4])[0]
            pos += 4
        else:
            operand = data[pos]
            pos += 1
        if pos > t:
            raise AsmError("operand crosses the count block")
        lines.append("%d %d %d%s" % (pc, opcode, operand, extra))
        pc += 1
    return "\n".join(lines) + "\n"


# ------------------------------------------------------------------------------------------------
# Archive tree: archive 12 holds one group per script, file 0 the script, named by its hash.

def write_tree(out_dir, key_path, sources):
    key = af.RsaKey.load_or_generate(key_path)
    folder = out_dir
    groups = []
    containers = {}
    for path in sources:
        with open(path) as f:
            program = parse(f.read())
        if program.script_id is None:
            raise AsmError("%s has no .id" % path)
        data = assemble(program)
        container = af.container("gzip", data)
        containers[program.script_id] = container
        groups.append(af.IndexGroup(program.script_id, crc=crc32_signed(container), version=1, file_ids=[0],
                                    name_hash_value=program.name_hash if program.name_hash is not None
                                    else 0x7FFFFFFF - program.script_id))

    def put(archive, group, data):
        path = os.path.join(folder, str(archive))
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, str(group)), "wb") as f:
            f.write(data)

    entries = []
    for archive in range(SCRIPT_ARCHIVE + 1):
        archive_groups = groups if archive == SCRIPT_ARCHIVE else []
        index = af.archive_index(archive_groups, version=3 + archive,
                                 flags=af.FLAG_NAMES if archive == SCRIPT_ARCHIVE else 0)
        container = af.container("gzip", index)
        put(255, archive, container)
        max_group = max((g.group_id for g in archive_groups), default=-1)
        entries.append(af.MasterEntry(crc=crc32_signed(container), version=3 + archive, group_id_count=max_group + 1,
                                      archive_size=sum(len(c) for c in containers.values())
                                      if archive == SCRIPT_ARCHIVE else 0,
                                      digest=af.whirlpool(container)))
    for group, container in containers.items():
        put(SCRIPT_ARCHIVE, group, container)
    put(255, 255, af.master_index(entries, key))
    af.write_output_last(os.path.join(out_dir, "key.txt"), "%x %x\n" % (key.public_exponent, key.modulus))


def crc32_signed(data):
    value = zlib.crc32(data) & 0xFFFFFFFF
    return value - (1 << 32) if value >= (1 << 31) else value


def main(argv):
    try:
        if len(argv) == 2 and argv[0] == "--dump":
            with open(argv[1], "rb") as f:
                sys.stdout.write(dump(f.read()))
            return 0
        if len(argv) >= 3 and argv[0] == "assemble":
            bad = None
            if "--bad" in argv:
                k = argv.index("--bad")
                bad = argv[k + 1]
                argv = argv[:k] + argv[k + 2:]
                if bad not in BAD_KINDS:
                    raise AsmError("unknown bad kind %r" % bad)
            pairs = argv[1:]
            if len(pairs) % 2:
                raise AsmError("assemble takes SRC OUT pairs")
            for source, target in zip(pairs[0::2], pairs[1::2]):
                with open(source) as f:
                    data = assemble(parse(f.read()), bad)
                with open(target, "wb") as f:
                    f.write(data)
            return 0
        if len(argv) >= 4 and argv[0] == "tree" and "--key" in argv:
            k = argv.index("--key")
            key_path = argv[k + 1]
            sources = [a for i, a in enumerate(argv[2:], 2) if i not in (k, k + 1)]
            write_tree(argv[1], key_path, sources)
            return 0
    except (AsmError, struct.error, ValueError, IndexError) as error:
        sys.stderr.write("script_asm: %s\n" % error)
        return 1
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
