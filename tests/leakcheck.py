"""Leak and reference checks for the native modules, measured from Python.

tracemalloc does not see C++ heap allocations, so native growth is read from
glibc's mallinfo2() (bytes in use on the malloc heap), with the resident set
size as a coarse second check and sys.getallocatedblocks() for objects that
live in the interpreter's own small-object allocator (a leaked result array's
header, for instance).  Under ASan the allocator is replaced and mallinfo
reports nothing useful, so heap checks are skipped there; reference checks
still run.
"""

import ctypes
import ctypes.util
import gc
import os
import sys
import weakref
from dataclasses import dataclass

import numpy as np
import pytest

from arms import make_chain, origin_row, rot_x

__all__ = [
    "Growth",
    "under_sanitizer",
    "require_native_heap_stats",
    "measure_growth",
    "native_heap_growth",
    "call_ignoring",
    "assert_no_refs_kept",
    "SMALL_CHAIN_DOF",
    "small_chain_arrays",
    "strided",
]


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
        "uordblks", "fordblks", "keepcost")]


def _load_mallinfo2():
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        fn = libc.mallinfo2
    except (OSError, AttributeError):
        return None
    fn.restype = _MallInfo2
    fn.argtypes = []
    return fn


_mallinfo2 = _load_mallinfo2()
_PAGE = os.sysconf("SC_PAGE_SIZE") if hasattr(os, "sysconf") else 4096


def under_sanitizer():
    return "libasan" in os.environ.get("LD_PRELOAD", "")


def require_native_heap_stats():
    """Skips the calling test where malloc heap statistics are not meaningful."""
    if under_sanitizer():
        pytest.skip("ASan replaces malloc, so mallinfo2() does not see the native heap")
    if _mallinfo2 is None:
        pytest.skip("glibc mallinfo2() is not available")


def _heap_in_use():
    # Large blocks are mmapped and counted in hblkhd, not uordblks.
    info = _mallinfo2()
    return info.uordblks + info.hblkhd


def _rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * _PAGE


@dataclass
class Growth:
    heap: int  # malloc heap bytes in use
    rss: int  # resident set size, bytes
    blocks: int  # interpreter small-object blocks

    def __str__(self):
        return f"heap {self.heap:+d} B, rss {self.rss:+d} B, blocks {self.blocks:+d}"


def _settle():
    gc.collect()
    gc.collect()


def measure_growth(fn, warmup, calls):
    """Growth of native heap, RSS and interpreter blocks over `calls` calls of fn().

    The first `warmup` calls fill caches and free lists so that only growth
    that scales with the number of calls remains.
    """
    for _ in range(warmup):
        fn()
    _settle()
    heap0, rss0, blocks0 = _heap_in_use(), _rss(), sys.getallocatedblocks()
    for _ in range(calls):
        fn()
    _settle()
    return Growth(_heap_in_use() - heap0, _rss() - rss0, sys.getallocatedblocks() - blocks0)


def native_heap_growth(fn, warmup, calls):
    """Bytes by which the malloc heap grew over `calls` calls of fn()."""
    return measure_growth(fn, warmup, calls).heap


def assert_table_keeps_the_heap(calls, warmup, per_window, heap_bound, block_bound, rss_bound,
                                label=""):
    """Cycles through `calls` in two measured windows after a warm-up; each window must stay
    within the heap and block bounds. Once per process the interpreter touches about 2 MB of
    free malloc heap, whatever the calls are, so the resident set must stay within its bound in
    one window of the two: a leak would grow it in both."""
    def cycle():
        for call in calls:
            call()

    cycles = per_window // len(calls)
    first = measure_growth(cycle, warmup // len(calls), cycles)
    second = measure_growth(cycle, 0, cycles)
    detail = f"{label}{first}, then {second}, over {cycles * len(calls)} calls each"
    print(detail)
    for growth in (first, second):
        assert growth.heap < heap_bound, detail
        assert growth.blocks < block_bound, detail
    assert min(first.rss, second.rss) < rss_bound, detail


def call_ignoring(fn, *expected):
    """fn wrapped so that the listed exceptions count as a normal outcome."""
    def wrapped():
        try:
            fn()
        except expected:
            pass
    return wrapped


def _trackables(obj):
    """obj and, for containers of results, their items; only what weakrefs can follow."""
    items = [obj]
    if isinstance(obj, dict):
        items.extend(obj.values())
    elif isinstance(obj, (tuple, list)):
        items.extend(obj)
    out = []
    for x in items:
        try:
            weakref.ref(x)
        except TypeError:
            continue
        out.append(x)
    return out


def assert_no_refs_kept(make_args, call, repeats=200):
    """call(*args) keeps no reference to its arguments or its result.

    make_args() returns a fresh tuple of arguments (not immortal objects such
    as small ints or None).  The call may raise; any exception counts as an
    outcome.  Checks that the arguments' reference counts are unchanged after
    many calls, that a result is referenced by the caller alone, and that
    arguments and results are freed once the caller drops them.
    """
    args = tuple(make_args())
    before = [sys.getrefcount(a) for a in args]
    for _ in range(repeats):
        try:
            out = call(*args)
        except Exception:
            out = None
        del out
    after = [sys.getrefcount(a) for a in args]
    assert after == before, f"argument reference counts changed: {before} -> {after}"

    try:
        out = call(*args)
    except Exception:
        out = None
    if out is not None:
        # One reference from `out`, one from getrefcount's own argument.
        assert sys.getrefcount(out) == 2, "the result is referenced from elsewhere"

    freed = []
    count = _watch([out, *args], freed.append)
    del out, args
    gc.collect()
    missing = sorted(set(range(count)) - set(freed))
    assert not missing, f"objects kept alive after the call: tracked #{missing}"


def _watch(objects, on_free):
    """Registers on_free(i) for the i-th trackable object; returns how many there are."""
    tracked = [t for obj in objects if obj is not None for t in _trackables(obj)]
    for i, obj in enumerate(tracked):
        weakref.finalize(obj, on_free, i)
    return len(tracked)


SMALL_CHAIN_DOF = 3


def small_chain_arrays():
    """types, q_idx, T_origin, axes of a chain over SMALL_CHAIN_DOF entries: every joint code,
    a shared and a negative q_idx, an odd bottom row."""
    c = make_chain([
        (1, 0, origin_row(rot_x(0.3), (0.1, 0.0, 0.2)), (0.0, 0.0, 2.0)),
        (2, 1, origin_row(t=(0.0, 0.3, 0.0), bottom=(0.0, 0.0, 0.0, 2.0)), (1.0, 0.0, 0.0)),
        (3, 2, origin_row(t=(0.2, 0.0, 0.0)), (0.0, 1.0, 0.0)),
        (1, 2, origin_row(), (0.0, 1.0, 0.0)),
        (0, -1, origin_row(t=(0.0, 0.0, 0.1)), (0.0, 0.0, 1.0)),
    ], SMALL_CHAIN_DOF)
    return [c["types"], c["q_idx"], c["T_origin"], c["axes"]]


def strided(a):
    """Same values, held every other row with a negative row stride."""
    a = np.asarray(a)
    big = np.zeros((2 * a.shape[0],) + a.shape[1:], dtype=a.dtype)
    big[::2] = a[::-1]
    out = big[::2][::-1]
    assert out.strides[0] < 0 and np.array_equal(out, a)
    return out
