#!/usr/bin/env python3
"""tests/scripts/reference_cache.py, which the picture entries share references through: a value
is computed once per name, key and code, loaded back exactly, never half-written, computed by
one of the entries that want it at once, and computed every time without a cache folder."""
import math
import multiprocessing
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_cache  # noqa: E402


def _slow_value(folder, log):
    """A child's cached() of one slow value, noting each compute in log."""
    os.environ[reference_cache.FOLDER_VARIABLE] = folder

    def compute():
        with open(log, "a", encoding="utf-8") as f:
            f.write("computed\n")
        # Long enough that the other child asks while this one computes.
        time.sleep(1.0)
        return [0.1 * i for i in range(1000)]
    return reference_cache.cached("slow", ("key",), compute)


class ReferenceCache(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kiln-reference-cache-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        saved = os.environ.get(reference_cache.FOLDER_VARIABLE)
        os.environ[reference_cache.FOLDER_VARIABLE] = self.folder
        self.addCleanup(self.restore, saved)
        self.computed = []

    @staticmethod
    def restore(saved):
        if saved is None:
            os.environ.pop(reference_cache.FOLDER_VARIABLE, None)
        else:
            os.environ[reference_cache.FOLDER_VARIABLE] = saved

    def compute(self, value):
        def make():
            self.computed.append(value)
            return value
        return make

    def test_a_value_is_computed_once_per_name_key_and_code_and_loads_back_exactly(self):
        # Floats of every kind come back bit for bit, and nested lists and tuples as they were.
        value = ([[0.1 + 0.2, 1e-310, -0.0, math.inf]], [(1, 2.5)], [True, None])
        self.assertEqual(reference_cache.cached("frames", ("camera", 1), self.compute(value)), value)
        loaded = reference_cache.cached("frames", ("camera", 1), self.compute("again"))
        self.assertEqual(self.computed, [value])
        self.assertEqual(repr(loaded), repr(value))
        self.assertEqual(math.copysign(1.0, loaded[0][0][2]), -1.0)
        # Another key, another name, or other code each compute their own.
        cases = [("frames", ("camera", 2), None), ("edges", ("camera", 1), None),
                 ("frames", ("camera", 1), "other code")]
        for name, key, code in cases:
            with self.subTest(name=name, key=key, code=code):
                saved = list(reference_cache._code)
                if code:
                    reference_cache._code[:] = [code]
                try:
                    before = len(self.computed)
                    self.assertEqual(reference_cache.cached(name, key, self.compute((name, key, code))),
                                     (name, key, code))
                    self.assertEqual(len(self.computed), before + 1)
                finally:
                    reference_cache._code[:] = saved

    def test_without_a_folder_every_call_computes(self):
        os.environ.pop(reference_cache.FOLDER_VARIABLE)
        for _ in range(2):
            self.assertEqual(reference_cache.cached("frames", 1, self.compute(7)), 7)
        self.assertEqual(self.computed, [7, 7])
        self.assertEqual(os.listdir(self.folder), [])

    def test_a_failed_compute_leaves_nothing_and_the_next_call_computes(self):
        def fail():
            raise RuntimeError("no frame")
        with self.assertRaises(RuntimeError):
            reference_cache.cached("frames", 1, fail)
        self.assertFalse([f for f in os.listdir(self.folder) if not f.endswith(".lock")], os.listdir(self.folder))
        self.assertEqual(reference_cache.cached("frames", 1, self.compute(3)), 3)
        self.assertEqual(self.computed, [3])

    def test_a_value_unpicklable_leaves_no_half_written_file(self):
        with self.assertRaises(Exception):
            reference_cache.cached("frames", 1, lambda: [lambda: 0])
        self.assertFalse([f for f in os.listdir(self.folder) if not f.endswith(".lock")], os.listdir(self.folder))

    def test_entries_asking_at_once_compute_once(self):
        log = os.path.join(self.folder, "computes.log")
        cache = os.path.join(self.folder, "shared")
        with multiprocessing.get_context("spawn").Pool(2) as pool:
            values = pool.starmap(_slow_value, [(cache, log), (cache, log)])
        self.assertEqual(values[0], values[1])
        self.assertEqual(values[0], [0.1 * i for i in range(1000)])
        with open(log, encoding="utf-8") as f:
            self.assertEqual(f.read().split(), ["computed"])

    def test_values_unused_for_an_hour_go_when_a_new_one_is_written(self):
        reference_cache.cached("frames", "old", self.compute(1))
        reference_cache.cached("frames", "recent", self.compute(2))
        old = reference_cache.path_for(self.folder, "frames", "old")
        recent = reference_cache.path_for(self.folder, "frames", "recent")
        hours_ago = time.time() - 2 * reference_cache.UNUSED_SECONDS
        os.utime(old, (hours_ago, hours_ago))
        reference_cache.cached("frames", "new", self.compute(3))
        self.assertFalse(os.path.exists(old))
        self.assertTrue(os.path.exists(recent))
        # A value loaded counts as used: it stays.
        os.utime(recent, (hours_ago, hours_ago))
        reference_cache.cached("frames", "recent", self.compute("again"))
        reference_cache.cached("frames", "newer", self.compute(4))
        self.assertTrue(os.path.exists(recent))
        self.assertEqual(self.computed, [1, 2, 3, 4])


if __name__ == "__main__":
    unittest.main()
