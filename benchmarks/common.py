"""Shared helpers of the benchmark scripts: the demo arm, a best-of-N timer and interleaved
ratios."""
import statistics
import time
from typing import NamedTuple

from arms import arm7


def best_time(fn, repeat=5, min_seconds=0.05):
    """Best per-call time in seconds over `repeat` rounds of enough calls to last min_seconds."""
    calls = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(calls):
            fn()
        if time.perf_counter() - t0 >= min_seconds or calls >= 1 << 20:
            break
        calls *= 4
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(calls):
            fn()
        best = min(best, (time.perf_counter() - t0) / calls)
    return best


class Ratio(NamedTuple):
    """Medians of both sides and of the per-round ratios, with the ratios' range."""
    measured: float
    floor: float
    ratio: float
    lowest: float
    highest: float


def interleaved(measure, floor, rounds=7):
    """Both timed in rounds that alternate between them, so that the two sides of one round see
    the same load; the verdict takes the median of the per-round ratios, so that a burst of load
    on one side, or a lucky round, decides nothing."""
    pairs = [(measure(), floor()) for _ in range(rounds)]
    ratios = [m / f for m, f in pairs]
    return Ratio(statistics.median(m for m, _ in pairs), statistics.median(f for _, f in pairs),
                 statistics.median(ratios), min(ratios), max(ratios))


def demo_arm():
    return arm7()
