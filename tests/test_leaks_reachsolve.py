"""ChainIKDls keeps nothing between calls: no native heap growth and no stray
references, for the constructor, solve and solve_batch, on successful and
failing calls alike."""

import sys

import numpy as np
import pytest

from _reachsolve import ChainIKDls
from arms import rot_x
from leakcheck import (assert_no_refs_kept, assert_table_keeps_the_heap, call_ignoring,
                       require_native_heap_stats, SMALL_CHAIN_DOF, small_chain_arrays, strided)

WARMUP = 10_000
CALLS = 100_000  # per window, two windows
HEAP_BOUND = 64 * 1024  # a one-byte-per-call leak would show as ~100 KB in each window
RSS_BOUND = 1024 * 1024
BLOCK_BOUND = 1_000  # one leaked Python object per call would show as 100 000

N_DOF = SMALL_CHAIN_DOF
ITERS = 3  # enough to run steps, clamping and the best-iterate copy; cheap per call


def limit_arrays():
    """Both limits active on two entries, the lower one alone on the third."""
    return [np.full(N_DOF, -0.4), np.full(N_DOF, 0.4), np.ones(N_DOF, np.int32),
            np.array([1, 0, 1], np.int32)]


def constructor_args(n_dof=N_DOF, end=-1):
    return small_chain_arrays() + [n_dof, end] + limit_arrays()


def solver():
    return ChainIKDls(*constructor_args())


def target():
    T = np.eye(4)
    T[:3, :3] = rot_x(0.2)
    T[:3, 3] = (0.3, 0.2, 0.25)
    return T


def constructor_calls():
    good = constructor_args()
    other_layout = ([strided(a) for a in good[:2]] + [np.asfortranarray(good[2]),
                                                      good[3].astype(">f8")] + good[4:6] +
                    [a.tolist() for a in good[6:8]] + [a.astype(bool) for a in good[8:]])
    lo, hi, has_lo, has_hi = limit_arrays()
    chain = small_chain_arrays()
    return [
        lambda: ChainIKDls(*good),
        lambda: ChainIKDls(*other_layout),
        lambda: ChainIKDls([], [], np.zeros((0, 16)), np.zeros((0, 3)), 0, 5, [], [], [], []),
        call_ignoring(lambda: ChainIKDls(chain[0][:, None], *chain[1:], N_DOF, -1, lo, hi,
                                         has_lo, has_hi), RuntimeError),
        call_ignoring(lambda: ChainIKDls(*chain, N_DOF, -1, lo[:2], hi, has_lo, has_hi),
                      RuntimeError),
        call_ignoring(lambda: ChainIKDls(*chain, N_DOF, -1, lo, hi[None], has_lo, has_hi),
                      RuntimeError),
        call_ignoring(lambda: ChainIKDls(*chain, N_DOF, -1, lo, hi, has_lo, has_hi[:1]),
                      RuntimeError),
        call_ignoring(lambda: ChainIKDls(*chain, 2, -1, lo[:2], hi[:2], has_lo[:2], has_hi[:2]),
                      RuntimeError),
        # Plain lists keep the binding's error text (it prints the arguments) cheap.
        call_ignoring(lambda: ChainIKDls([], [], [], [], 2**31, -1, [], [], [], []), TypeError),
        call_ignoring(lambda: ChainIKDls([], [], [], [], 0, -1, [], [], [], "flags"), TypeError),
    ]


def solve_calls():
    ik, T = solver(), target()
    q0 = np.array([0.5, -0.2, 0.1])
    T_list, q0_list = T.tolist(), q0.tolist()
    nan_target = T.copy()
    nan_target[0, 0] = np.nan
    return [
        lambda: ik.solve(T, q0, ITERS),
        lambda: ik.solve(T, q0, 0),  # no iteration
        lambda: ik.solve(T, q0, ITERS, 10.0, 10.0),  # converged in iteration 1
        lambda: ik.solve(nan_target, [np.nan, 0.0, 0.0], ITERS),  # no finite error
        lambda: ik.solve(T.T.copy().T, strided(q0), max_iters=ITERS, adaptive_step=False),
        call_ignoring(lambda: ik.solve(T[:3], q0, ITERS), RuntimeError),
        call_ignoring(lambda: ik.solve(T, q0[:2], ITERS), RuntimeError),
        # Plain lists keep the binding's error text (it prints the arguments) cheap.
        call_ignoring(lambda: ik.solve(T_list, q0_list, 2.0), TypeError),
        call_ignoring(lambda: ik.solve(T_list, q0_list, pos_tol="tight"), TypeError),
    ]


def solve_batch_calls():
    ik = solver()
    poses = np.stack([target(), np.eye(4), target()])
    q0 = np.array([[0.5, -0.2, 0.1], [0.0, 0.0, 0.0], [9.0, 9.0, 9.0]])
    return [
        lambda: ik.solve_batch(poses, q0, ITERS),
        lambda: ik.solve_batch(poses[:1], q0[:1], 0),
        lambda: ik.solve_batch(np.broadcast_to(np.eye(4), (3, 4, 4)), strided(q0), ITERS),
        call_ignoring(lambda: ik.solve_batch(poses[0], q0, ITERS), RuntimeError),
        call_ignoring(lambda: ik.solve_batch(poses, q0[:, :2], ITERS), RuntimeError),
        call_ignoring(lambda: ik.solve_batch(poses, q0[:2], ITERS), RuntimeError),
        call_ignoring(lambda: ik.solve_batch(poses[:0], q0[:0], ITERS), RuntimeError),
        call_ignoring(lambda: ik.solve_batch(poses.tolist(), q0.tolist(), 2**31), TypeError),
    ]


CALL_TABLES = {
    "ChainIKDls": constructor_calls,
    "solve": solve_calls,
    "solve_batch": solve_batch_calls,
}


@pytest.mark.parametrize("name", list(CALL_TABLES))
def test_repeated_calls_do_not_grow_the_native_heap(name):
    require_native_heap_stats()
    calls = CALL_TABLES[name]()

    assert_table_keeps_the_heap(calls, WARMUP, CALLS, HEAP_BOUND, BLOCK_BOUND, RSS_BOUND, f"{name}: ")


def fresh_constructor_args(n_dof=N_DOF):
    args = constructor_args(n_dof)
    return [a.copy() for a in args[:4]] + [n_dof, -1] + [a.copy() for a in args[6:]]


def fresh_targets(batch=None):
    T = target() + 0.0
    return T if batch is None else np.repeat(T[None], batch, axis=0)


def q_of(shape):
    return np.arange(int(np.prod(shape)), dtype=np.float64).reshape(shape) * 0.1


def solve(o, T, q, tol):
    return o.solve(T, q, ITERS, tol)


def solve_batch(o, T, q, tol):
    return o.solve_batch(T, q, ITERS, tol)


# (make_args, call): the call may succeed or raise; arguments are fresh, non-immortal objects,
# the option pos_tol included.
REF_CASES = {
    "ChainIKDls built": (fresh_constructor_args, ChainIKDls),
    "ChainIKDls from lists": (lambda: [a.tolist() if isinstance(a, np.ndarray) else a
                                       for a in fresh_constructor_args()], ChainIKDls),
    "ChainIKDls refused by shape": (
        lambda: [np.zeros((5, 1), np.int32)] + fresh_constructor_args()[1:], ChainIKDls),
    "ChainIKDls refused by limits": (
        lambda: fresh_constructor_args()[:6] + [np.zeros(2)] + fresh_constructor_args()[7:],
        ChainIKDls),
    "ChainIKDls refused by q_idx": (lambda: fresh_constructor_args()[:4] + [2, -1] +
                                    [np.zeros(2), np.zeros(2), np.zeros(2, np.int32),
                                     np.zeros(2, np.int32)], ChainIKDls),
    "ChainIKDls refused by conversion": (
        lambda: fresh_constructor_args()[:9] + [{"x": 1.5}], ChainIKDls),
    "solve": (lambda: (solver(), fresh_targets(), q_of((N_DOF,)), np.float64(1e-3)), solve),
    "solve converted": (lambda: (solver(), fresh_targets().astype(np.float32),
                                 q_of((N_DOF,)).astype(">f8")[::-1], np.float64(1e-3)), solve),
    "solve refused by target_pose": (lambda: (solver(), fresh_targets()[:, :3], q_of((N_DOF,)),
                                              np.float64(1e-3)), solve),
    "solve refused by q0": (lambda: (solver(), fresh_targets(), q_of((1, N_DOF)),
                                     np.float64(1e-3)), solve),
    "solve refused by conversion": (lambda: (solver(), fresh_targets(), q_of((N_DOF,)),
                                             bytearray(b"x")), solve),
    "solve_batch": (lambda: (solver(), fresh_targets(2), q_of((2, N_DOF)), np.float64(1e-3)),
                    solve_batch),
    "solve_batch strided": (lambda: (solver(), fresh_targets(4)[::-2], q_of((2, N_DOF)).T.copy().T,
                                     np.float64(1e-3)), solve_batch),
    "solve_batch refused by target_poses": (lambda: (solver(), fresh_targets(), q_of((1, N_DOF)),
                                                     np.float64(1e-3)), solve_batch),
    "solve_batch refused by q0_batch": (lambda: (solver(), fresh_targets(2), q_of((2, 1)),
                                                 np.float64(1e-3)), solve_batch),
    "solve_batch refused by mismatch": (lambda: (solver(), fresh_targets(2), q_of((3, N_DOF)),
                                                 np.float64(1e-3)), solve_batch),
    "solve_batch refused by empty batch": (lambda: (solver(), fresh_targets(0),
                                                    q_of((0, N_DOF)), np.float64(1e-3)),
                                           solve_batch),
}


@pytest.mark.parametrize("name", list(REF_CASES))
def test_calls_keep_no_reference_to_arguments_or_results(name):
    make_args, call = REF_CASES[name]
    assert_no_refs_kept(make_args, call)


def test_batch_result_arrays_are_owned_by_the_dict_alone():
    r = solver().solve_batch(fresh_targets(2), q_of((2, N_DOF)), ITERS)
    for key in ("q", "success", "iters", "err_norm", "pos_err", "ori_err"):
        # One reference from the dict, one from getrefcount's own argument; counted outside
        # the assert, whose rewriting keeps its own.
        count = sys.getrefcount(r[key])
        assert count == 2, key
        assert r[key].base is None and r[key].flags.owndata, key


def test_the_class_object_is_not_kept_alive_by_its_instances():
    before = sys.getrefcount(ChainIKDls)
    for _ in range(1_000):
        ik = solver()
        ik.solve(target(), q_of((N_DOF,)), ITERS)
        ik.solve_batch(fresh_targets(2), q_of((2, N_DOF)), ITERS)
        with pytest.raises(RuntimeError):
            ChainIKDls(*fresh_constructor_args(2))
        with pytest.raises(RuntimeError):
            ik.solve(target(), q_of((2,)))
    del ik
    assert sys.getrefcount(ChainIKDls) == before
