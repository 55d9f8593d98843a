"""Shared helpers of the benchmark scripts: the demo arm, the joint vectors of every timing, a
best-of-N timer, interleaved ratios and the README's restart recipe."""
import time
from typing import NamedTuple

import numpy as np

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
    """The round of the median ratio (its two times and their ratio), with the ratios' range."""
    measured: float
    floor: float
    ratio: float
    lowest: float
    highest: float


def interleaved(measure, floor, rounds=7):
    """Both timed in rounds that alternate between them, so that the two sides of one round see
    the same load; the verdict takes the round of the median ratio (rounds is odd), so that a
    burst of load on one side, or a lucky round, decides nothing."""
    pairs = sorted(((measure(), floor()) for _ in range(rounds)), key=lambda p: p[0] / p[1])
    m, f = pairs[len(pairs) // 2]
    return Ratio(m, f, m / f, pairs[0][0] / pairs[0][1], pairs[-1][0] / pairs[-1][1])


def demo_arm():
    return arm7()


def timing_joints(rng, shape):
    """The joint vectors of every timing, in the tables and the figure alike: U(-1, 1) rad per
    joint, inside the demo arm's limits. Absolute times depend on the draw (sine and cosine take
    a slower path for larger arguments), so every timing draws from this one distribution."""
    return rng.uniform(-1.0, 1.0, shape)


def solve_with_restarts(ik, targets, starts, q_lo, q_hi, restarts=7, seed=0, **options):
    """The README's recipe, as written there: each target from its own start and from `restarts`
    random starts in the middle 60 % of the limits, in one solve_batch call; returns the first
    solution found and where one was."""
    B, n = starts.shape
    mid, half = 0.5 * (q_lo + q_hi), 0.3 * (q_hi - q_lo)
    extra = np.random.default_rng(seed).uniform(mid - half, mid + half, (restarts, B, n))
    tries = np.concatenate([starts[None], extra])                  # (1 + restarts, B, n)
    res = ik.solve_batch(np.tile(targets, (1 + restarts, 1, 1)), tries.reshape(-1, n), **options)
    ok = res["success"].reshape(1 + restarts, B).astype(bool)
    first = ok.argmax(axis=0)                                      # first success per target
    return res["q"].reshape(1 + restarts, B, n)[first, np.arange(B)], ok.any(axis=0)
