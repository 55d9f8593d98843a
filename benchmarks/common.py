"""Shared helpers of the benchmark scripts: the demo arm and a best-of-N timer."""
import time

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


def demo_arm():
    return arm7()
