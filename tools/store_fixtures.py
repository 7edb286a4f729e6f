#!/usr/bin/env python3
"""Builds the folders that tools/archive_server.py serves to the archive store tests: several
trees over the same archives, each a complete server state, so that a test can restart the
stand-in on another tree to change what the server holds.

Layout of OUT_DIR:
  key.txt               "exponent-hex modulus-hex" of the signing key
  <tree>/<a>/<g>        the container the server sends for group g of archive a
  <tree>/255/<a>        the container of archive a's index; <tree>/255/255 the master index
  <tree>/files.txt      one line per file the client can fetch: archive group file expect-name
  expect/<name>         the exact bytes the client must deliver for that file

Trees:
  base      archives 0, 1 and 2 (archive 3 is listed with an empty index)
  changed   as base, but one group of archive 1 has new data and version, so archive 1's index and
            its master index entry change; archives 0 and 2 are byte for byte the same
  badsig    the base tables with a master index whose signature does not check
  crcbad    the base tables with a master index whose entry for archive 0 has the wrong CRC
  indexed   as base without archive 3, so that the index of every listed archive arrives
  chat      as indexed, archives 3 to 9 empty and archive 10 holding the chat code's length table in a group named
            "huffman" (its index carries group names): space 2 bits, "a" to "z" 6 bits, every
            other byte 10 bits

Usage: store_fixtures.py OUT_DIR --key PEM
       store_fixtures.py OUT_DIR --key PEM --bench MIB   (also a tree "bench": archive 0 holding
                                                           MIB mebibytes in groups of 256 KiB)
"""
import gzip
import os
import random
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import archive_fixtures as af  # noqa: E402


def crc32(data):
    value = zlib.crc32(data) & 0xFFFFFFFF
    return value - (1 << 32) if value >= (1 << 31) else value


class Tree:
    def __init__(self):
        self.containers = {}   # (archive, group) -> container bytes
        self.groups = {}       # archive -> [IndexGroup]
        self.expect = []       # (archive, group, file, bytes)

    def add_group(self, archive, group, files, kind, version, name=None, file_ids=None):
        """files: the file payloads in file id order; file_ids: their ascending ids (dense ids
        0..n-1 when not given). A named group makes its archive's index carry names."""
        ids = list(range(len(files))) if file_ids is None else list(file_ids)
        assert len(ids) == len(files) and ids == sorted(set(ids))
        if len(files) == 1:
            container = af.container(kind, files[0])
        else:
            container = af.container(kind, af.transfer_group(files, 2))
        self.containers[(archive, group)] = container
        self.groups.setdefault(archive, []).append(
            af.IndexGroup(group, crc=crc32(container), version=version, file_ids=ids, name=name))
        for file_id, data in zip(ids, files):
            self.expect.append((archive, group, file_id, data))

    def write(self, out, name, key, *, index_version=3, master_crc_override=None, bad_signature=False):
        folder = os.path.join(out, name)
        entries = []
        for archive in sorted(self.groups):
            named = any(g.name is not None for g in self.groups[archive])
            index = af.archive_index(self.groups[archive], version=index_version + archive,
                                     flags=af.FLAG_NAMES if named else 0)
            container = af.container("gzip", index)
            self.put(folder, 255, archive, container)
            crc = crc32(container)
            if master_crc_override and archive in master_crc_override:
                crc = master_crc_override[archive]
            max_group = max((g.group_id for g in self.groups[archive]), default=-1)
            entries.append(af.MasterEntry(crc=crc, version=index_version + archive, group_id_count=max_group + 1,
                                          archive_size=sum(len(c) for (a, _), c in self.containers.items()
                                                           if a == archive),
                                          digest=af.whirlpool(container)))
        for (archive, group), container in self.containers.items():
            self.put(folder, archive, group, container)
        master = af.master_index(entries, key, digest_override=b"\x5a" * 64 if bad_signature else None)
        self.put(folder, 255, 255, master)
        os.makedirs(os.path.join(out, "expect"), exist_ok=True)
        with open(os.path.join(folder, "files.txt"), "w") as listing:
            for archive, group, file_id, data in self.expect:
                expect = "%s-%d-%d-%d" % (name, archive, group, file_id)
                with open(os.path.join(out, "expect", expect), "wb") as f:
                    f.write(data)
                listing.write("%d %d %d %s\n" % (archive, group, file_id, expect))

    @staticmethod
    def put(folder, archive, group, data):
        path = os.path.join(folder, str(archive))
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, str(group)), "wb") as f:
            f.write(data)


def base_tree(changed=False, empty_archive=True):
    tree = Tree()
    text = af._sample_text
    tree.add_group(0, 0, [text(3000, 1)], "gzip", 1)
    tree.add_group(0, 1, [text(700, 2), text(30, 3), text(1200, 4)], "bzip2", 1)
    tree.add_group(0, 4, [text(64, 5)], "stored", 2)
    if changed:
        tree.add_group(1, 0, [text(2222, 99)], "gzip", 8)
    else:
        tree.add_group(1, 0, [text(2000, 6)], "gzip", 7)
    tree.add_group(1, 2, [text(500, 7), text(600, 8)], "gzip", 1)
    tree.add_group(2, 5, [text(4000, 9)], "lzma", 3)
    if empty_archive:
        tree.groups[3] = []
    return tree


def chat_code_lengths():
    """The chat code's length of every Windows-1252 byte: short codes for the space and the
    lower-case letters, so that the code is not a plain byte copy."""
    lengths = bytearray([10] * 256)
    lengths[ord(" ")] = 2
    for c in range(ord("a"), ord("z") + 1):
        lengths[c] = 6
    return bytes(lengths)


def chat_tree():
    tree = base_tree(empty_archive=False)
    # The master index lists archives by position: the ones between are there, empty.
    for archive in range(3, 10):
        tree.groups[archive] = []
    # A decoy group first, so that only the name finds the table.
    tree.add_group(10, 0, [bytes([8] * 256)], "gzip", 1, name="decoy")
    tree.add_group(10, 3, [chat_code_lengths()], "gzip", 1, name="huffman")
    return tree


def bench_tree(mib):
    tree = Tree()
    rng = random.Random(7)
    group_size = 256 * 1024
    for group in range(max(1, mib * 4)):
        # About half compressible, like game data: each 4 KiB holds 2 KiB of random bytes and
        # 2 KiB of a counter pattern.
        random_part = rng.randbytes(group_size // 2)
        data = b"".join(random_part[i * 2048:(i + 1) * 2048] + struct.pack(">I", group * 64 + i) * 512
                        for i in range(group_size // 4096))
        payload = gzip.compress(data, compresslevel=1, mtime=0)
        container = struct.pack(">BII", 2, len(payload), len(data)) + payload
        tree.containers[(0, group)] = container
        tree.groups.setdefault(0, []).append(af.IndexGroup(group, crc=crc32(container), version=1, file_ids=[0]))
    return tree


def main(argv):
    if not argv or "--key" not in argv:
        sys.stderr.write(__doc__)
        return 2
    out = argv[0]
    key = af.RsaKey.load_or_generate(argv[argv.index("--key") + 1])
    os.makedirs(out, exist_ok=True)
    base_tree().write(out, "base", key)
    base_tree(changed=True).write(out, "changed", key)
    base_tree().write(out, "badsig", key, bad_signature=True)
    base_tree().write(out, "crcbad", key, master_crc_override={0: 0x1234})
    base_tree(empty_archive=False).write(out, "indexed", key)
    chat_tree().write(out, "chat", key)
    if "--bench" in argv:
        bench_tree(int(argv[argv.index("--bench") + 1])).write(out, "bench", key)
    # The build's stamp for every tree.
    af.write_output_last(os.path.join(out, "key.txt"), "%x %x\n" % (key.public_exponent, key.modulus))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
