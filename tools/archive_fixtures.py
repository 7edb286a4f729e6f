#!/usr/bin/env python3
"""Builds archive test data from the wire formats, independently of the client's decoders.

Everything here is written from the byte layouts alone, with python3's standard library and the
real command-line tools (gzip, bzip2, xz, openssl), so that decoding these files in the client
is a round trip between two separate implementations.

Module API (import archive_fixtures):
    container(kind, data, *, declared=None)  -> bytes   kind: "stored" | "bzip2" | "gzip" | "lzma"
    gzip_member(data, *, keep_name=False)     -> bytes   one gzip member made by `gzip -n`
    bzip2_body(data, level=1)                 -> bytes   a bzip2 stream without its 4-byte header
    lzma_body(data)                           -> bytes   5 property bytes + raw LZMA data (end marker)
    transfer_group(files, chunks)             -> bytes   a multi-file group in its transfer layout
    indexed_group(files)                      -> bytes   the same group in the indexed layout
    archive_index(groups, *, flags, version)  -> bytes   a format-7 archive index (see IndexGroup)
    whirlpool(data)                           -> bytes   64-byte digest (openssl dgst -whirlpool)
    RsaKey.load_or_generate(path)             -> RsaKey  test key made by `openssl genrsa`
    master_index(entries, key, *, lead=1)     -> bytes   a signed master index (stored container)
    name_hash(name)                           -> int     h = h * 31 + signed byte, wrapping int32

Command line:
    archive_fixtures.py suite OUT_DIR [--key PEM]   writes the fixed test suite (see write_suite)
    archive_fixtures.py container KIND IN OUT       wraps one file in a container
    archive_fixtures.py pubkey PEM                  prints "exponent-hex modulus-hex"
"""

import os
import struct
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

CONTAINER_TYPES = {"stored": 0, "bzip2": 1, "gzip": 2, "lzma": 3}


def _run(args, data=b""):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


# ----------------------------------------------------------------------------------------------
# Containers

def gzip_member(data, *, keep_name=False):
    """One gzip member. `gzip -n` leaves out the name and time stamp, so the header is 10 bytes;
    keep_name stores a file name field, which the client does not accept."""
    if not keep_name:
        return _run(["gzip", "-n", "-c", "-9"], data)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "named.bin")
        with open(path, "wb") as out:
            out.write(data)
        return _run(["gzip", "-c", "-9", path])


def bzip2_body(data, level=1):
    """A bzip2 stream without its "BZh" + block-size digit header."""
    stream = _run(["bzip2", "-c", "-%d" % level], data)
    assert stream[:3] == b"BZh" and stream[3:4] == str(level).encode()
    return stream[4:]


def lzma_body(data):
    """The .lzma (LZMA-alone) file made by xz without its 8-byte size field: 5 property bytes,
    then the raw LZMA data, which ends with an end marker because xz writes one when the size
    field says "unknown"."""
    alone = _run(["xz", "--format=lzma", "-c", "-6"], data)
    return alone[:5] + alone[13:]


def container(kind, data, *, declared=None, gzip_keep_name=False, bzip2_level=1):
    """A container of the given kind around `data`. `declared` overrides the uncompressed
    length written into the header (to build containers that lie about it)."""
    kind_byte = CONTAINER_TYPES[kind]
    if kind == "stored":
        return struct.pack(">BI", 0, len(data)) + data
    if kind == "gzip":
        payload = gzip_member(data, keep_name=gzip_keep_name)
    elif kind == "bzip2":
        payload = bzip2_body(data, bzip2_level)
    else:
        payload = lzma_body(data)
    plain_length = len(data) if declared is None else declared
    return struct.pack(">BII", kind_byte, len(payload), plain_length) + payload


# ----------------------------------------------------------------------------------------------
# Multi-file groups

def transfer_group(files, chunks):
    """The transfer layout of a multi-file group: each file cut into `chunks` pieces (as even as
    possible), the pieces interleaved chunk by chunk, then per chunk one cumulative big-endian
    signed delta per file, then the chunk count byte."""
    count = len(files)
    pieces = []  # pieces[k][f]
    for k in range(chunks):
        row = []
        for data in files:
            step = (len(data) + chunks - 1) // chunks if chunks else 0
            row.append(data[k * step:(k + 1) * step])
        pieces.append(row)
    body = b"".join(piece for row in pieces for piece in row)
    table = b""
    for row in pieces:
        previous = 0
        for piece in row:
            table += struct.pack(">i", len(piece) - previous)
            previous = len(piece)
    assert chunks < 256 and count >= 2
    return body + table + bytes([chunks])


def indexed_group(files):
    """The indexed layout: format byte 1, F + 1 big-endian offsets, then the files."""
    offset = 1 + 4 * (len(files) + 1)
    out = b"\x01"
    for data in files:
        out += struct.pack(">I", offset)
        offset += len(data)
    out += struct.pack(">I", offset)
    return out + b"".join(files)


# ----------------------------------------------------------------------------------------------
# Archive index (format 7)

def name_hash(name):
    value = 0
    for byte in name.encode("latin-1") if isinstance(name, str) else name:
        signed = byte - 256 if byte >= 128 else byte
        value = (value * 31 + signed) & 0xFFFFFFFF
    return value - (1 << 32) if value >= (1 << 31) else value


def big_smart(value):
    if value < 0x8000:
        return struct.pack(">H", value)
    return struct.pack(">I", value | 0x80000000)


@dataclass
class IndexGroup:
    group_id: int
    crc: int = 0
    version: int = 0
    file_ids: list = field(default_factory=lambda: [0])
    name: str = None             # hashed with name_hash when the index carries names
    digest: bytes = None         # 64 bytes when the index carries digests
    size: int = 0                # compressed size (flag bit 2)
    file_count: int = None       # written instead of len(file_ids) when given
    name_hash_value: int = None  # written as the name hash instead of hashing `name`


FLAG_NAMES, FLAG_DIGESTS, FLAG_SIZES, FLAG_EXTRA = 1, 2, 4, 8


def _group_name_hash(g):
    if g.name_hash_value is not None:
        value = g.name_hash_value & 0xFFFFFFFF
        return value - (1 << 32) if value >= (1 << 31) else value
    return name_hash(g.name or "")


def _delta_list(ids):
    out, previous = b"", 0
    for value in ids:
        out += big_smart(value - previous)
        previous = value
    return out


def archive_index(groups, *, flags=0, version=1, fmt=7):
    groups = sorted(groups, key=lambda g: g.group_id)
    out = struct.pack(">BIB", fmt, version, flags)
    out += big_smart(len(groups))
    out += _delta_list([g.group_id for g in groups])
    if flags & FLAG_NAMES:
        out += b"".join(struct.pack(">i", _group_name_hash(g)) for g in groups)
    out += b"".join(struct.pack(">I", g.crc & 0xFFFFFFFF) for g in groups)
    if flags & FLAG_EXTRA:
        out += b"".join(struct.pack(">I", 0xDEADBEEF) for _ in groups)
    if flags & FLAG_DIGESTS:
        for g in groups:
            assert g.digest is not None and len(g.digest) == 64
            out += g.digest
    if flags & FLAG_SIZES:
        out += b"".join(struct.pack(">II", g.size, 0x12345678) for g in groups)
    out += b"".join(struct.pack(">I", g.version & 0xFFFFFFFF) for g in groups)
    for g in groups:
        out += big_smart(len(g.file_ids) if g.file_count is None else g.file_count)
    for g in groups:
        out += _delta_list(g.file_ids)
    return out


# ----------------------------------------------------------------------------------------------
# Whirlpool and the signed master index

def whirlpool(data):
    digest = _run(["openssl", "dgst", "-whirlpool", "-binary",
                   "-provider", "legacy", "-provider", "default"], data)
    assert len(digest) == 64
    return digest


class RsaKey:
    def __init__(self, modulus, public_exponent, private_exponent):
        self.modulus = modulus
        self.public_exponent = public_exponent
        self.private_exponent = private_exponent

    @staticmethod
    def load_or_generate(path, bits=4096):
        """Reads the PEM key at `path`, making it first with `openssl genrsa` when it is missing.
        The key is written to a temporary name and linked into place only while the path is
        free, so parallel callers never see half a file, and the first key in place stays: a
        builder that loads the key twice signs with the same key both times."""
        if not os.path.exists(path):
            os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
            temporary = "%s.%d.tmp" % (path, os.getpid())
            subprocess.run(["openssl", "genrsa", "-out", temporary, str(bits)],
                           check=True, stderr=subprocess.DEVNULL)
            try:
                os.link(temporary, path)
            except FileExistsError:
                pass
            finally:
                os.unlink(temporary)
        text = _run(["openssl", "rsa", "-in", path, "-noout", "-text"]).decode()
        return RsaKey(*_parse_rsa_text(text))

    def sign_value(self, value):
        return pow(value, self.private_exponent, self.modulus)

    @property
    def modulus_bytes(self):
        return (self.modulus.bit_length() + 7) // 8


def _parse_rsa_text(text):
    fields, current = {}, None
    for line in text.splitlines():
        if line.startswith("publicExponent:"):
            fields["e"] = int(line.split()[1])
        elif not line.startswith(" ") and line.endswith(":"):
            current = line[:-1]
            fields[current] = ""
        elif line.startswith(" ") and current is not None:
            fields[current] += line.strip().replace(":", "")
        else:
            current = None
    return int(fields["modulus"], 16), fields["e"], int(fields["privateExponent"], 16)


@dataclass
class MasterEntry:
    crc: int
    version: int
    group_id_count: int
    archive_size: int
    digest: bytes


def master_index(entries, key, *, lead=1, digest_override=None):
    """A master index: stored container header, entry count, 80-byte entries, and the check
    value (lead byte + Whirlpool digest of count and entries) raised to the private exponent.
    lead=0 makes a check value with only 64 significant bytes."""
    table = bytes([len(entries)])
    for e in entries:
        assert len(e.digest) == 64
        table += struct.pack(">iiII", e.crc, e.version, e.group_id_count, e.archive_size) + e.digest
    digest = whirlpool(table) if digest_override is None else digest_override
    check = int.from_bytes(bytes([lead]) + digest, "big")
    signature = key.sign_value(check).to_bytes(key.modulus_bytes, "big")
    body = table + signature
    return struct.pack(">BI", 0, len(body)) + body


# ----------------------------------------------------------------------------------------------
# The fixed suite the client's tests read

def _sample_text(size, seed):
    """Deterministic data that compresses somewhat, like real game data: words and counters."""
    words = [b"velmora", b"kiln", b"group", b"archive", b"\x00\x01\x02", b"index", b"\xff\xfe"]
    out, state = bytearray(), seed
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[state % len(words)]
        out += struct.pack(">H", state >> 8 & 0xFFFF)
    return bytes(out[:size])


SUITE_GROUP_FILES = [_sample_text(n, s) for n, s in ((1000, 1), (0, 2), (2500, 3), (17, 4))]


def suite_index_groups():
    """The groups of the suite's full index. The client tests list what they expect of it."""
    return [
        IndexGroup(0, crc=0x11111111, version=10, file_ids=[0, 1, 2], name="main", size=100),
        IndexGroup(3, crc=-2, version=13, file_ids=[0, 2, 5], name="sparse", size=200),
        IndexGroup(7, crc=0x77, version=17, file_ids=[3], name="alone", size=300),
        IndexGroup(40000, crc=0x4000, version=0x7FFFFFFF, file_ids=list(range(300)),
                   name="twin", size=400),
        IndexGroup(40001, crc=0x4001, version=1, file_ids=[0], name="twin", size=500),
    ]


def write_output_last(path, data):
    """Writes the file that a build names as a builder's output; called after every other file.
    The file appears only complete (written beside it, then renamed), so a build interrupted
    before it leaves the output missing or older than the inputs, and the builder runs again."""
    if isinstance(data, str):
        data = data.encode()
    partial = path + ".partial"
    with open(partial, "wb") as out:
        out.write(data)
    os.replace(partial, path)


def write_suite(out_dir, key_path):
    os.makedirs(out_dir, exist_ok=True)

    def put(name, data):
        with open(os.path.join(out_dir, name), "wb") as out:
            out.write(data)

    plain = _sample_text(300000, 7)
    put("plain.bin", plain)
    for kind in CONTAINER_TYPES:
        put("plain.%s" % kind, container(kind, plain))
    small = b"Velmora\n" * 40
    put("small.bin", small)
    for kind in CONTAINER_TYPES:
        put("small.%s" % kind, container(kind, small))
    for kind in CONTAINER_TYPES:
        put("empty.%s" % kind, container(kind, b""))
    put("named.gzip", container("gzip", small, gzip_keep_name=True))
    put("level9.bzip2", container("bzip2", plain, bzip2_level=9))

    files = SUITE_GROUP_FILES
    for i, data in enumerate(files):
        put("group-file%d.bin" % i, data)
    put("group.transfer", transfer_group(files, 3))
    put("group.indexed", indexed_group(files))
    put("group.gzip", container("gzip", transfer_group(files, 3)))

    groups = suite_index_groups()
    for g in groups:
        g.digest = whirlpool(b"group %d" % g.group_id)
    put("index-full.idx", archive_index(groups, version=77,
                                         flags=FLAG_NAMES | FLAG_DIGESTS | FLAG_SIZES | FLAG_EXTRA))
    put("index-plain.idx", archive_index(groups, version=78))
    put("index-empty.idx", archive_index([], version=79, flags=FLAG_NAMES))
    put("index-format6.idx", archive_index(groups, version=80, fmt=6))
    put("index-full.gzip", container("gzip", archive_index(groups, version=77, flags=FLAG_NAMES)))

    key = RsaKey.load_or_generate(key_path)
    put("master-key.txt", ("%x %x\n" % (key.public_exponent, key.modulus)).encode())
    entries = [MasterEntry(crc=0x1000 + i, version=i * 3, group_id_count=100 + i,
                           archive_size=5000 * i, digest=whirlpool(b"archive %d" % i))
               for i in range(5)]
    put("master-lead255.bin", master_index(entries, key, lead=255))
    put("master-lead0.bin", master_index(entries, key, lead=0))
    put("master-empty.bin", master_index([], key))
    put("master-62.bin", master_index([entries[0]] * 62, key))
    put("master-63.bin", master_index([entries[0]] * 63, key))
    # The build's stamp for the whole suite.
    write_output_last(os.path.join(out_dir, "master.bin"), master_index(entries, key))


def main(argv):
    if len(argv) >= 2 and argv[0] == "suite":
        key = argv[argv.index("--key") + 1] if "--key" in argv else os.path.join(argv[1], "test-key.pem")
        write_suite(argv[1], key)
    elif len(argv) == 4 and argv[0] == "container":
        with open(argv[2], "rb") as source:
            data = source.read()
        with open(argv[3], "wb") as out:
            out.write(container(argv[1], data))
    elif len(argv) == 2 and argv[0] == "pubkey":
        key = RsaKey.load_or_generate(argv[1])
        print("%x %x" % (key.public_exponent, key.modulus))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
