"""The benchmark's paired verdict: on canned figures, and once on a pair of
canned servers that answer alike, whose ratio is 1."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
sys.path.insert(0, BENCH)

import bench  # noqa: E402
from pairing import Verdict, pair_ratios, quartiles, run_is_clean  # noqa: E402


class PairedVerdict(unittest.TestCase):
    def test_pairs_without_both_figures_give_no_ratio(self):
        self.assertEqual(pair_ratios([2.0, None, 3.0, 4.0], [1.0, 1.0, 0, 8.0]), [2.0, 0.5])

    def test_quartiles(self):
        self.assertEqual(quartiles([9, 1, 5, 3, 7, 2, 8, 4, 6]), (3, 5, 7))
        self.assertEqual(quartiles([1.5]), (1.5, 1.5, 1.5))
        with self.assertRaises(ValueError):
            quartiles([])

    def test_met_and_clean(self):
        tight = [0.95, 0.97, 0.98, 1.0, 1.0, 1.0, 1.02, 1.03, 1.05]
        cases = [
            # (ratios, target, sense, met, clean)
            ("median on the target meets a ceiling", tight, 1.0, "<=", True, True),
            ("median on the target meets a floor", tight, 1.0, ">=", True, True),
            ("median above a ceiling misses", tight, 0.9, "<=", False, True),
            ("median below a floor misses", tight, 1.1, ">=", False, True),
            # The interquartile range reaches 0.88-1.12: beyond ±10 %, however the
            # extremes lie; the median still decides the goal.
            ("wide range is not clean", [0.5, 0.8, 0.88, 0.95, 1.0, 1.05, 1.12, 1.2, 2.0], 1.1, "<=", True, False),
            ("one wide side is enough", [0.99, 1.0, 1.0, 1.0, 1.0, 1.2, 1.2, 1.3, 1.4], 1.1, "<=", True, False),
            ("outliers beyond the quartiles do not matter",
             [0.1, 0.96, 0.98, 1.0, 1.0, 1.0, 1.02, 1.04, 9.0], 1.0, "<=", True, True),
        ]
        for name, ratios, target, sense, met, clean in cases:
            with self.subTest(name):
                v = Verdict(ratios, target, sense)
                self.assertEqual((v.met, v.clean), (met, clean))
                self.assertAlmostEqual(v.median, statistics.median(ratios))

    def test_goal_without_pairs_is_neither_met_nor_clean(self):
        v = Verdict([], 1.0, "<=")
        self.assertFalse(v.measured or v.met or v.clean)
        self.assertIsNone(v.iqr_pct())
        with self.assertRaises(ValueError):
            Verdict([1.0], 1.0, "<")

    def test_run_is_clean_only_when_every_measured_goal_is(self):
        clean, noisy, none = Verdict([1.0] * 9, 1, "<="), Verdict([0.5, 1, 2] * 3, 1, "<="), Verdict([], 1, "<=")
        self.assertTrue(run_is_clean([clean, clean, none]))
        self.assertFalse(run_is_clean([clean, noisy]))
        self.assertFalse(run_is_clean([none]))

    def test_goals_take_velmar_over_its_peer_pair_by_pair(self):
        # velmar costs twice lighttpd's CPU in every pair, however much both
        # drift; its rate at one connection is steady while nginx's swings.
        drift = [1.0, 1.5, 0.7, 1.2, 0.9]
        figures = {
            "1k_c6_cpu_us": ({"velmar": [20 * d for d in drift], "lighttpd": [10 * d for d in drift]},
                             {"velmar": [1.0] * 5, "lighttpd": [3.0] * 5}),
            "1k_c1_rps": ({"velmar": [1000.0] * 5, "lighttpd": [1000.0] * 5, "nginx": [500, 1000, 800, 1250, 2000]},
                          {"velmar": [None] * 5, "lighttpd": [None] * 5, "nginx": [None] * 5}),
        }
        verdicts = {label: (share, v) for label, _, share, v in bench.goal_verdicts(figures)}
        share, cpu = verdicts["c=6 1 KiB server CPU/request vs lighttpd"]
        self.assertEqual((cpu.median, cpu.met, cpu.clean, share), (2.0, False, True, 3.0))
        _, rate = verdicts["c=1 1 KiB rate vs lighttpd"]
        self.assertEqual((rate.median, rate.met), (1.0, False))
        _, versus_nginx = verdicts["c=1 1 KiB rate vs nginx"]
        self.assertEqual((versus_nginx.median, versus_nginx.met, versus_nginx.clean), (1.0, False, False))
        self.assertIsNone(verdicts["idle RSS vs lighttpd"][1], "a figure not measured is skipped")

        opts = types.SimpleNamespace(pairs=5, slice=1.0)
        lines = bench.paired_report(figures, opts)
        self.assertIn("c=1 1 KiB rate vs nginx", next(l for l in lines if l.endswith("NOT CLEAN")))
        self.assertTrue(any("SKIP (lighttpd not measured)" in l for l in lines))
        self.assertEqual(lines[-1], "goals met: 0 of 10; run NOT CLEAN")


@unittest.skipUnless(shutil.which("cc") and shutil.which("taskset"), "needs cc and taskset")
class CannedPair(unittest.TestCase):
    """A smoke test of the real slices: two copies of the same canned server,
    whose ratio is 1. The margin is wide: this shows the pairing runs and
    compares like with like, not how fast anything is."""

    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="velmar-bench-test.")
        subprocess.run(["bash", os.path.join(BENCH, "build.sh"), self.bin], check=True, timeout=120)
        self.ctx = bench.Context(types.SimpleNamespace(bin=self.bin))
        self.ctx.prepare(None, {bench.SMALL: 1024})
        self.a = bench.FloorCanned(4096, "canned-a")
        self.b = bench.FloorCanned(4096, "canned-b")

    def tearDown(self):
        self.ctx.cleanup(False)
        shutil.rmtree(self.bin, ignore_errors=True)

    def test_a_server_paired_with_its_copy_comes_out_at_one(self):
        values, _ = bench.measure_pairs(self.ctx, self.a, [self.b], "rss_idle_kib", 3, 0.2)
        v = Verdict(pair_ratios(values["canned-a"], values["canned-b"]), 1.0, "<=")
        self.assertEqual(len(v.ratios), 3)
        self.assertTrue(0.5 < v.median < 2, v.ratios)
        for server in (self.a, self.b):
            server.start(self.ctx)
            bench.wait_ready(self.ctx, server)
        values, others = bench.measure_pairs(self.ctx, self.a, [self.b], "1k_c1_rps", 3, 0.2)
        self.assertEqual([len(values[n]) for n in ("canned-a", "canned-b")], [3, 3])
        v = Verdict(pair_ratios(values["canned-a"], values["canned-b"]), 1.0, ">=")
        self.assertEqual(len(v.ratios), 3, values)
        self.assertTrue(1 / 3 < v.median < 3, v.ratios)


if __name__ == "__main__":
    unittest.main()
