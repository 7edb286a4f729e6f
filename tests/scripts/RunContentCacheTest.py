#!/usr/bin/env python3
"""scripts/run.sh's content cache (KILN_RUN_CONTENT_CACHE), which the test entries that run it
share: a copy of the checkout's scripts/ and tools/ runs run.sh with a client that ends at once,
so each run builds or reuses the stand-ins' tree and goes no further. The tree is built once for
the same builders, served again untouched, built anew (beside the old one) once a builder
changes, lands whole and read-only, and runs side by side that find no tree each land one, the
first kept.
"""
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODEL_HEADER = os.path.join("src", "archive", "ModelArchive.h")


def tree_digest(folder):
    """SHA-256 over the tree's files, by relative path and content."""
    digest = hashlib.sha256()
    for top, subfolders, files in os.walk(folder):
        subfolders.sort()
        for name in sorted(files):
            path = os.path.join(top, name)
            digest.update(os.path.relpath(path, folder).encode() + b"\0")
            with open(path, "rb") as f:
                digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


class RunContentCache(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kiln-content-cache-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.checkout = os.path.join(self.folder, "checkout")
        for part in ("scripts", "tools"):
            shutil.copytree(os.path.join(CHECKOUT, part), os.path.join(self.checkout, part),
                            ignore=shutil.ignore_patterns("__pycache__"))
        # The model builder reads its archive's number from the client's header.
        os.makedirs(os.path.join(self.checkout, "src", "archive"))
        shutil.copy(os.path.join(CHECKOUT, MODEL_HEADER), os.path.join(self.checkout, MODEL_HEADER))
        self.cache = os.path.join(self.folder, "cache")
        self.runs = 0
        # The compiler run.sh builds the font dump with, which notes each build it makes: a tree
        # is built only by a run that compiles it.
        self.shims = os.path.join(self.folder, "bin")
        self.builds = os.path.join(self.folder, "builds.log")
        os.makedirs(self.shims)
        real = shutil.which("c++")
        with open(os.path.join(self.shims, "c++"), "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\ncase "$*" in *-o*) echo build >> "%s" ;; esac\nexec "%s" "$@"\n' % (self.builds, real))
        os.chmod(os.path.join(self.shims, "c++"), 0o755)

    def built(self):
        try:
            with open(self.builds, encoding="utf-8") as f:
                return len(f.read().split())
        except FileNotFoundError:
            return 0

    def start(self, flat=False):
        self.runs += 1
        home = os.path.join(self.folder, "home%d" % self.runs)
        os.makedirs(home)
        env = dict(os.environ, HOME=home, KILN_CLIENT="/bin/false", KILN_RUN_CONTENT_CACHE=self.cache,
                   KILN_RUN_LOG_DIR=os.path.join(self.folder, "logs%d" % self.runs),
                   PATH=self.shims + os.pathsep + os.environ.get("PATH", ""))
        env.pop("KILN_RUN_FLAT_WORLD", None)
        if flat:
            env["KILN_RUN_FLAT_WORLD"] = "1"
        return subprocess.Popen([os.path.join(self.checkout, "scripts", "run.sh")], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def run_once(self, flat=False):
        process = self.start(flat)
        out, _ = process.communicate(timeout=300)
        # The client ending at once is the run's end: the tree was there to serve.
        self.assertIn("the client ended with exit status 1", out)
        return out

    def trees(self):
        return sorted(os.listdir(self.cache))

    def test_built_once_served_again_and_built_anew_when_a_builder_changes(self):
        self.run_once()
        first = self.trees()
        self.assertEqual(len(first), 1, first)
        self.assertRegex(first[0], r"^hills-[0-9a-f]{16}$")
        tree = os.path.join(self.cache, first[0])
        made = os.stat(os.path.join(tree, "key.txt")).st_mtime_ns
        digest = tree_digest(tree)
        # Every file lands read-only, so a run cannot change what another serves.
        for top, _, files in os.walk(tree):
            for name in files:
                mode = os.stat(os.path.join(top, name)).st_mode
                self.assertEqual(mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH), 0, name)

        self.assertEqual(self.built(), 1)

        self.run_once()
        self.assertEqual(self.built(), 1, "the tree was built again")
        self.assertEqual(self.trees(), first)
        self.assertEqual(os.stat(os.path.join(tree, "key.txt")).st_mtime_ns, made)
        self.assertEqual(tree_digest(tree), digest)

        # A changed builder (a comment is enough: the key is the builders' bytes) is a new tree
        # beside the old one, which a run of the old checkout may still be serving.
        with open(os.path.join(self.checkout, "tools", "world", "test_world.py"), "a", encoding="utf-8") as f:
            f.write("\n# changed\n")
        self.run_once()
        self.assertEqual(self.built(), 2)
        second = self.trees()
        self.assertEqual(len(second), 2, second)
        self.assertIn(first[0], second)
        # So is a changed header the builders read.
        with open(os.path.join(self.checkout, MODEL_HEADER), "a", encoding="utf-8") as f:
            f.write("\n// changed\n")
        self.run_once()
        self.assertEqual(self.built(), 3)
        self.assertEqual(len(self.trees()), 3, self.trees())
        # The flat world is a tree of its own kind.
        self.run_once(flat=True)
        self.assertEqual(len([t for t in self.trees() if t.startswith("flat-")]), 1, self.trees())
        self.assertFalse([t for t in os.listdir(self.cache) if t.startswith(".staging-")], os.listdir(self.cache))

    def test_runs_side_by_side_land_one_whole_tree(self):
        processes = [self.start() for _ in range(2)]
        outs = [p.communicate(timeout=300)[0] for p in processes]
        for out in outs:
            self.assertIn("the client ended with exit status 1", out)
        self.assertEqual(len(self.trees()), 1, self.trees())
        tree = os.path.join(self.cache, self.trees()[0])
        # The kept tree is whole: what one run builds alone.
        alone = os.path.join(self.folder, "alone")
        self.assertTrue(os.path.exists(os.path.join(tree, "key.txt")))
        self.run_alone(alone)
        self.assertEqual(tree_digest(tree), tree_digest(os.path.join(alone, os.listdir(alone)[0])))
        self.assertFalse([t for t in os.listdir(self.cache) if t.startswith(".staging-")], os.listdir(self.cache))

    def run_alone(self, cache):
        saved, self.cache = self.cache, cache
        try:
            self.run_once()
        finally:
            self.cache = saved


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
