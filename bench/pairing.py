"""The paired verdict of the benchmark: ratios of adjacent slices, their median
and interquartile range, whether a goal is met and whether its run was clean.

Nothing here measures; bench.py hands in the figures of each slice, and the
tests hand in canned ones.
"""

import statistics

# A goal's run is clean when its interquartile range stays within this share
# of its median on both sides.
CLEAN_IQR_PCT = 10.0

SENSES = {
    "<=": lambda value, target: value <= target,
    ">=": lambda value, target: value >= target,
}


def pair_ratios(mine, theirs):
    """The ratio of each pair of slices, mine over theirs; a pair that lacks
    either figure (a failed slice, a zero) gives none."""
    return [m / t for m, t in zip(mine, theirs) if m is not None and t]


def quartiles(values):
    """First quartile, median and third quartile, interpolated between the
    sorted values (a single value is all three)."""
    if not values:
        raise ValueError("no values")
    if len(values) == 1:
        return values[0], values[0], values[0]
    q1, median, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, median, q3


class Verdict:
    """One goal's outcome over its pairs."""

    def __init__(self, ratios, target, sense, clean_pct=CLEAN_IQR_PCT):
        if sense not in SENSES:
            raise ValueError(f"unknown sense {sense!r}")
        self.ratios = list(ratios)
        self.target = target
        self.sense = sense
        self.measured = bool(self.ratios)
        if not self.measured:
            self.q1 = self.median = self.q3 = None
            self.met = self.clean = False
            return
        self.q1, self.median, self.q3 = quartiles(self.ratios)
        self.met = SENSES[sense](self.median, target)
        # A median of 0 has no relative spread to speak of.
        self.clean = self.median > 0 and (self.median - self.q1) <= self.median * clean_pct / 100 \
            and (self.q3 - self.median) <= self.median * clean_pct / 100

    def iqr_pct(self):
        """The interquartile range's reach from the median, the wider side, in % of it."""
        if not self.measured or self.median <= 0:
            return None
        return max(self.median - self.q1, self.q3 - self.median) / self.median * 100


def run_is_clean(verdicts):
    """A run counts as clean when every measured goal's range stays within the limit."""
    measured = [v for v in verdicts if v.measured]
    return bool(measured) and all(v.clean for v in measured)
