"""solve_multichain_dls keeps nothing between calls: no native heap growth and no stray
references, on successful calls and on every failing check alike."""

import copy

import numpy as np
import pytest

from _taskstack import solve_multichain_dls
from arms import make_chain, origin_row, rot_x
from leakcheck import (assert_no_refs_kept, assert_table_keeps_the_heap, call_ignoring,
                       require_native_heap_stats, strided)

WARMUP = 2_000
CALLS = 20_000  # per window, two windows
# The smallest malloc chunk is 32 bytes: one leaked allocation per call would show as ~640 KB.
HEAP_BOUND = 64 * 1024
RSS_BOUND = 1024 * 1024
BLOCK_BOUND = 1_000  # one leaked Python object per call would show as 100 000

NQ = 3
ITERS = 3  # enough to run steps, clamping and the best-iterate copy; cheap per call


def chains():
    """Two chains sharing q[0]: every joint code, a negative q_idx, an odd bottom row."""
    a = make_chain([
        (1, 0, origin_row(rot_x(0.3), (0.1, 0.0, 0.2)), (0.0, 0.0, 2.0)),
        (2, 1, origin_row(t=(0.0, 0.3, 0.0), bottom=(0.0, 0.0, 0.0, 2.0)), (1.0, 0.0, 0.0)),
        (3, 2, origin_row(t=(0.2, 0.0, 0.0)), (0.0, 1.0, 0.0)),
    ], NQ)
    b = make_chain([
        (1, 0, origin_row(t=(0.0, 0.0, 0.1)), (0.0, 1.0, 0.0)),
        (0, -1, origin_row(t=(0.0, 0.0, 0.1)), (0.0, 0.0, 1.0)),
        (1, 2, origin_row(), (1.0, 0.0, 0.0)),
    ], NQ)
    return [a, b]


def targets():
    T = np.eye(4)
    T[:3, :3] = rot_x(0.2)
    T[:3, 3] = (0.3, 0.2, 0.25)
    U = np.eye(4)
    U[:3, 3] = (0.0, 0.1, 0.3)
    return np.stack([T, U])


def arguments(max_iters=ITERS):
    """Fresh keyword arguments of one call; both limits active on two entries."""
    cs = chains()
    return {
        "q0": np.array([0.5, -0.2, 0.1]),
        "targets": targets(),
        "joint_counts": np.array([3, 3], np.int32),
        "types_flat": np.concatenate([c["types"] for c in cs]),
        "q_idx_flat": np.concatenate([c["q_idx"] for c in cs]),
        "T_origin_flat": np.concatenate([c["T_origin"] for c in cs]),
        "axes_flat": np.concatenate([c["axes"] for c in cs]),
        "nq": NQ,
        "max_iters": max_iters,
        "q_lo": np.full(NQ, -0.4),
        "q_hi": np.full(NQ, 0.4),
        "has_lo": np.array([1, 1, 0], np.int32),
        "has_hi": np.array([1, 0, 1], np.int32),
    }


# One change per failing check, in check order, and the error it raises.
FAULTS = [
    ("q0", dict(q0=np.zeros(2)), RuntimeError),
    ("targets", dict(targets=np.zeros((2, 3, 4))), RuntimeError),
    ("no targets", dict(targets=np.zeros((0, 4, 4))), RuntimeError),
    ("joint_counts", dict(joint_counts=np.array([3, 3, 0], np.int32)), RuntimeError),
    ("flat arrays", dict(axes_flat=np.zeros(18)), RuntimeError),
    ("negative count", dict(joint_counts=np.array([-1, 7], np.int32)), ValueError),
    ("q_lo", dict(q_lo=np.zeros(2)), RuntimeError),
    ("has_hi", dict(has_hi=np.zeros(4, np.int32)), RuntimeError),
    ("q_idx", dict(q_idx_flat=np.array([0, 1, 2, 0, -1, 3], np.int32)), RuntimeError),
    # Plain lists keep the binding's error text (it prints the arguments) cheap.
    ("conversion", dict(q0=[0.0, 0.0, 0.0], targets=[[0.0]], nq=2.0), TypeError),
]


def call_table():
    kw = arguments()
    converged = dict(kw, pos_tol=10.0, ori_tol=10.0)
    nan_target = kw["targets"].copy()
    nan_target[0, 0, 0] = np.nan
    views = {k: strided(v) if isinstance(v, np.ndarray) else v for k, v in kw.items()}
    empty = dict(kw, q0=np.zeros(0), joint_counts=np.array([0, 0], np.int32),
                 types_flat=np.zeros(0, np.int32), q_idx_flat=np.zeros(0, np.int32),
                 T_origin_flat=np.zeros((0, 16)), axes_flat=np.zeros((0, 3)), nq=0,
                 q_lo=np.zeros(0), q_hi=np.zeros(0), has_lo=np.zeros(0, np.int32),
                 has_hi=np.zeros(0, np.int32))
    table = [
        lambda: solve_multichain_dls(**kw),
        lambda: solve_multichain_dls(**dict(kw, max_iters=0)),  # no iteration
        lambda: solve_multichain_dls(**converged),  # converged in iteration 1
        lambda: solve_multichain_dls(**dict(kw, targets=nan_target)),
        lambda: solve_multichain_dls(**views),
        lambda: solve_multichain_dls(**empty),
    ]
    for _, change, error in FAULTS:
        table.append(call_ignoring(lambda change=change: solve_multichain_dls(**dict(kw, **change)),
                                   error))
    return table


def test_repeated_calls_do_not_grow_the_native_heap():
    require_native_heap_stats()
    calls = call_table()

    assert_table_keeps_the_heap(calls, WARMUP, CALLS, HEAP_BOUND, BLOCK_BOUND, RSS_BOUND, "")


def test_every_fault_raises_its_error_in_the_leak_table():
    # The leak table only counts as covering the error paths if each change really fails.
    for name, change, error in FAULTS:
        with pytest.raises(error):
            solve_multichain_dls(**dict(arguments(), **change))


NAMES = list(arguments())


def call(*args):
    return solve_multichain_dls(**dict(zip(NAMES, args)))


def fresh(**change):
    """Fresh argument arrays; the small ints are immortal and cannot be counted."""
    def make():
        kw = dict(arguments(), **copy.deepcopy(change))
        return [kw[n] for n in NAMES]
    return make


REF_CASES = {"solved": fresh(), "wide limits": fresh(max_iters=5, q_lo=np.full(NQ, -9.0)),
             "no iteration": fresh(max_iters=0),
             "lists": lambda: [v.tolist() if isinstance(v, np.ndarray) else v
                               for v in fresh()()],
             "views": lambda: [strided(v) if isinstance(v, np.ndarray) else v for v in fresh()()]}
REF_CASES.update({f"refused: {name}": fresh(**change) for name, change, _ in FAULTS})


@pytest.mark.parametrize("name", list(REF_CASES))
def test_calls_keep_no_reference_to_arguments_or_results(name):
    assert_no_refs_kept(REF_CASES[name], call)
