#!/usr/bin/env python3
"""Builds the archive tree that tools/archive_server.py serves to the background prefetch and
named coordinate table tests: a signed master index listing archives 0 to 42, and

  archive 2   GROUPS_2 groups (even ids), random bytes in stored containers, size in the master index
  archive 3   GROUPS_3 groups, likewise
  archive 5   3 groups, but size 0 in the master index (never prefetched)
  archive 42  named groups: "harbour" holds a coordinate table, "main" and "empty" others

Random bytes do not compress, so the bytes on the wire are what the tests count. Beside the tree:
  master-key.txt   "exponent-hex modulus-hex" of the signing key
  layout.txt       one line per served group: archive group size-on-wire-of-the-container
  expect/harbour   the table file that archive 42's group "harbour" holds

Usage: prefetch_fixtures.py OUT_DIR --key PEM [--group-bytes N]
"""
import os
import random
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import archive_fixtures as af  # noqa: E402

# More groups than the 500 requests the client keeps in flight, so that the cap is reached.
GROUPS_2 = 450
GROUPS_3 = 300


def signed(crc):
    crc &= 0xFFFFFFFF
    return crc - (1 << 32) if crc >= (1 << 31) else crc


def coordinate_table():
    entries = [
        (268451845, 0x1234, 1),   # level 1, x 1, y 5
        (0xFFFFFFFF, 65535, 0),   # no position
        (2 << 28 | 50 << 14 | 7, 9, 2),
    ]
    out = struct.pack(">H", len(entries))
    for packed, value, flag in entries:
        out += struct.pack(">IHB", packed, value, flag)
    return out


def write_tree(out, key_path, group_bytes):
    rng = random.Random(921)
    layout = []

    def put(archive, group, data):
        folder = os.path.join(out, str(archive))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, str(group)), "wb") as f:
            f.write(data)

    def archive(archive_id, groups, *, names=None, version=7):
        """Writes the groups ({id: plain bytes}) and the archive's index; answers the master entry
        fields (crc, version, digest, group id span, container bytes in all)."""
        index_groups = []
        total = 0
        for gid, plain in sorted(groups.items()):
            body = af.container("stored", plain)
            put(archive_id, gid, body)
            layout.append((archive_id, gid, len(body)))
            total += len(body)
            index_groups.append(af.IndexGroup(gid, crc=signed(zlib.crc32(body)), version=gid + 1,
                                              name=(names or {}).get(gid), size=len(body)))
        flags = af.FLAG_SIZES | (af.FLAG_NAMES if names else 0)
        index = af.container("gzip", af.archive_index(index_groups, flags=flags, version=version))
        put(255, archive_id, index)
        return af.MasterEntry(crc=signed(zlib.crc32(index)), version=version,
                              group_id_count=max(groups) + 1, archive_size=total,
                              digest=af.whirlpool(index))

    empty = af.MasterEntry(crc=0, version=0, group_id_count=0, archive_size=0, digest=bytes(64))
    entries = [empty] * 43
    entries[2] = archive(2, {2 * i: rng.randbytes(group_bytes) for i in range(GROUPS_2)})
    entries[3] = archive(3, {i: rng.randbytes(group_bytes) for i in range(GROUPS_3)})
    unwalked = archive(5, {i: rng.randbytes(1000) for i in range(3)})
    unwalked.archive_size = 0
    entries[5] = unwalked
    table = coordinate_table()
    entries[42] = archive(42, {3: table, 4: b"main group", 9: struct.pack(">H", 0)},
                          names={3: "harbour", 4: "main", 9: "empty"})

    key = af.RsaKey.load_or_generate(key_path)
    put(255, 255, af.master_index(entries, key))
    with open(os.path.join(out, "master-key.txt"), "w") as f:
        f.write("%x %x\n" % (key.public_exponent, key.modulus))
    os.makedirs(os.path.join(out, "expect"), exist_ok=True)
    with open(os.path.join(out, "expect", "harbour"), "wb") as f:
        f.write(table)
    # The build's stamp for the whole tree.
    af.write_output_last(os.path.join(out, "layout.txt"),
                         "".join("%d %d %d\n" % (archive_id, gid, size) for archive_id, gid, size in layout))


def main(argv):
    if not argv or "--key" not in argv:
        sys.stderr.write(__doc__)
        return 2
    key = argv[argv.index("--key") + 1]
    group_bytes = int(argv[argv.index("--group-bytes") + 1]) if "--group-bytes" in argv else 8000
    write_tree(argv[0], key, group_bytes)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
