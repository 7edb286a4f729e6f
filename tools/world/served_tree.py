"""One archive tree that several content kinds fill in turn: each kind hands in the groups it
builds, the groups earlier kinds wrote are kept, and the whole tree (archive indexes, master
index, files.txt and expect/) is written again, so tools/archive_server.py serves everything
from one folder and one store sees it all.

Kept in OUT beside the tree:
  <name>-groups/<archive>/<group>/<file>   the file payloads of every group, as handed in
"""
import os
import shutil
import sys


def _tools():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    if here not in sys.path:
        sys.path.insert(0, here)


def _read_groups(folder):
    """{archive: {group: [file bytes]}} of the payloads kept in folder."""
    archives = {}
    if not os.path.isdir(folder):
        return archives
    for archive in sorted(os.listdir(folder), key=int):
        for group in sorted(os.listdir(os.path.join(folder, archive)), key=int):
            path = os.path.join(folder, archive, group)
            names = sorted(os.listdir(path), key=int)
            assert [int(n) for n in names] == list(range(len(names))), "file ids of a group are dense"
            files = []
            for name in names:
                with open(os.path.join(path, name), "rb") as f:
                    files.append(f.read())
            archives.setdefault(int(archive), {})[int(group)] = files
    return archives


def update(out, key_path, groups, name="world"):
    """groups: {archive: {group: [file bytes by file id]}}; each replaces that group of the tree.
    Writes OUT/<name>/... and OUT/key.txt. Answers the key."""
    _tools()
    import archive_fixtures as af
    import store_fixtures as sf
    key = af.RsaKey.load_or_generate(key_path)
    kept = os.path.join(out, name + "-groups")
    for archive, by_group in groups.items():
        for group, files in by_group.items():
            path = os.path.join(kept, str(archive), str(group))
            shutil.rmtree(path, ignore_errors=True)
            os.makedirs(path)
            for file_id, data in enumerate(files):
                with open(os.path.join(path, str(file_id)), "wb") as f:
                    f.write(data)
    archives = _read_groups(kept)
    tree = sf.Tree()
    # Master index entries are positional: every archive up to the highest is listed.
    for archive in range(max(archives) + 1):
        tree.groups[archive] = []
    for archive, by_group in sorted(archives.items()):
        for group, files in sorted(by_group.items()):
            tree.add_group(archive, group, files, "gzip", 1)
    shutil.rmtree(os.path.join(out, name), ignore_errors=True)
    tree.write(out, name, key)
    # key.txt is another builder's output too: it is left alone when it already names this key,
    # so that its time stamp does not make the builds that depend on it run again.
    text = "%x %x\n" % (key.public_exponent, key.modulus)
    path = os.path.join(out, "key.txt")
    if not os.path.exists(path) or open(path).read() != text:
        af.write_output_last(path, text)
    return key
