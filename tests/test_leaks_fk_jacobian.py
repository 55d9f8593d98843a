"""ChainFK and ChainJacobian keep nothing between calls: no native heap growth
and no stray references, on successful and failing calls alike."""

import sys

import numpy as np
import pytest

from _framewalk import ChainFK
from _twistrate import ChainJacobian
from leakcheck import (assert_no_refs_kept, call_ignoring, measure_growth, require_native_heap_stats,
                       SMALL_CHAIN_DOF, small_chain_arrays, strided)

WARMUP = 10_000
CALLS = 200_000
HEAP_BOUND = 64 * 1024  # a one-byte-per-call leak would show as ~200 KB
RSS_BOUND = 1024 * 1024
BLOCK_BOUND = 1_000  # one leaked Python object per call would show as 200 000

N_DOF = SMALL_CHAIN_DOF


def fk_end_calls():
    fk = ChainFK(*small_chain_arrays(), N_DOF)
    q = np.array([0.3, -0.2, 0.5])
    batch = np.random.default_rng(1).normal(size=(4, N_DOF))
    return [
        lambda: fk.fk_end(q),
        lambda: fk.fk_end(batch),
        lambda: fk.fk_end(batch.T.copy().T),
        lambda: fk.fk_end(strided(batch)),
        lambda: fk.fk_end([1, 2, 3]),
        lambda: fk.fk_end(np.zeros((0, N_DOF))),
        call_ignoring(lambda: fk.fk_end(np.zeros(N_DOF + 1)), RuntimeError),
        call_ignoring(lambda: fk.fk_end(np.zeros((2, N_DOF + 1))), RuntimeError),
        call_ignoring(lambda: fk.fk_end(np.zeros((1, 1, N_DOF))), RuntimeError),
        call_ignoring(lambda: fk.fk_end("not a number"), TypeError),
    ]


def constructor_calls(cls, *extra):
    good = small_chain_arrays()
    other_layout = [strided(a) for a in good[:2]] + [np.asfortranarray(good[2]), good[3].astype(">f8")]
    wrong_rank = [good[0][:, None]] + good[1:]
    wrong_shape = good[:2] + [good[2][:, :12], good[3]]
    return [
        lambda: cls(*good, N_DOF, *extra),
        lambda: cls(*other_layout, N_DOF, *extra),
        lambda: cls([], [], np.zeros((0, 16)), np.zeros((0, 3)), -4, *extra),
        call_ignoring(lambda: cls(*wrong_rank, N_DOF, *extra), RuntimeError),
        call_ignoring(lambda: cls(*wrong_shape, N_DOF, *extra), RuntimeError),
        call_ignoring(lambda: cls(*good, N_DOF - 1, *extra), RuntimeError),
        # Plain lists keep the binding's error text (it prints the arguments) cheap.
        call_ignoring(lambda: cls([], [], [], [], 2**31, *extra), TypeError),
        call_ignoring(lambda: cls([], [], [], "axes", N_DOF, *extra), TypeError),
    ]


def jacobian(end_joint_index=-1):
    return ChainJacobian(*small_chain_arrays(), N_DOF, end_joint_index)


def jacobian_analytic_calls():
    jac, stopped = jacobian(), jacobian(1)
    q = np.array([0.3, -0.2, 0.5])
    batch = np.random.default_rng(2).normal(size=(4, N_DOF))
    return [
        lambda: jac.jacobian_analytic(q),
        lambda: stopped.jacobian_analytic(batch),
        lambda: jac.jacobian_analytic(strided(batch)),
        lambda: jac.jacobian_analytic(np.zeros((0, N_DOF))),
        call_ignoring(lambda: jac.jacobian_analytic(np.zeros(N_DOF - 1)), RuntimeError),
        call_ignoring(lambda: jac.jacobian_analytic(np.zeros((3, 1))), RuntimeError),
        call_ignoring(lambda: jac.jacobian_analytic(np.float64(1.0)), RuntimeError),
        call_ignoring(lambda: jac.jacobian_analytic(q=[0.0] * N_DOF), TypeError),
    ]


def jacobian_numeric_calls():
    jac, stopped = jacobian(), jacobian(0)
    q = np.array([0.3, -0.2, 0.5])
    batch = np.random.default_rng(3).normal(size=(2, N_DOF))
    return [
        lambda: jac.jacobian_numeric(q),
        lambda: jac.jacobian_numeric(batch, 1e-3, False),
        lambda: stopped.jacobian_numeric(q=strided(batch), use_central_diff=True),
        lambda: jac.jacobian_numeric(np.zeros((0, N_DOF))),
        lambda: jac.jacobian_numeric(np.array([np.nan, 0.0, 1.0])),
        call_ignoring(lambda: jac.jacobian_numeric(q, 0.0), RuntimeError),
        call_ignoring(lambda: jac.jacobian_numeric(np.zeros(7), np.nan), RuntimeError),
        call_ignoring(lambda: jac.jacobian_numeric(np.zeros((2, 2))), RuntimeError),
        call_ignoring(lambda: jac.jacobian_numeric([0.0] * N_DOF, "small"), TypeError),
    ]


CALL_TABLES = {
    "ChainFK": lambda: constructor_calls(ChainFK),
    "fk_end": fk_end_calls,
    "ChainJacobian": lambda: constructor_calls(ChainJacobian, -1),
    "jacobian_analytic": jacobian_analytic_calls,
    "jacobian_numeric": jacobian_numeric_calls,
}


@pytest.mark.parametrize("name", list(CALL_TABLES))
def test_repeated_calls_do_not_grow_the_native_heap(name):
    require_native_heap_stats()
    calls = CALL_TABLES[name]()

    def cycle():
        for call in calls:
            call()

    cycles = CALLS // len(calls)
    growth = measure_growth(cycle, WARMUP // len(calls), cycles)
    detail = f"{name}: {growth} over {cycles * len(calls)} calls"
    assert growth.heap < HEAP_BOUND, detail
    assert growth.rss < RSS_BOUND, detail
    assert growth.blocks < BLOCK_BOUND, detail


def fresh_chain_args(n_dof=N_DOF):
    return [a.copy() for a in small_chain_arrays()] + [n_dof]


def fresh_list_chain_args():
    return [a.tolist() for a in small_chain_arrays()] + [N_DOF]


def fresh_fk():
    return ChainFK(*small_chain_arrays(), N_DOF)


def fresh_jacobian(end_joint_index=-1):
    return ChainJacobian(*small_chain_arrays(), N_DOF, end_joint_index)


def q_of(shape, dtype=np.float64):
    return np.arange(int(np.prod(shape)), dtype=dtype).reshape(shape) * 0.1


# (make_args, call): the call may succeed or raise; arguments are fresh, non-immortal objects.
REF_CASES = {
    "ChainFK built": (fresh_chain_args, ChainFK),
    "ChainFK from lists": (fresh_list_chain_args, ChainFK),
    "ChainFK refused by rank": (lambda: [np.zeros((5, 1), np.int32)] + fresh_chain_args()[1:], ChainFK),
    "ChainFK refused by q_idx": (lambda: fresh_chain_args(2), ChainFK),
    "ChainFK refused by conversion": (lambda: fresh_chain_args()[:3] + [{"x": 1.5}, N_DOF], ChainFK),
    "ChainJacobian built": (lambda: fresh_chain_args() + [1], ChainJacobian),
    "ChainJacobian refused by shape": (
        lambda: fresh_chain_args()[:3] + [np.zeros((5, 4)), N_DOF, -1], ChainJacobian),
    "fk_end batch": (lambda: (fresh_fk(), q_of((4, N_DOF))), lambda o, q: o.fk_end(q)),
    "fk_end converted": (lambda: (fresh_fk(), q_of((4, N_DOF), np.int16).T.copy().T),
                         lambda o, q: o.fk_end(q)),
    "fk_end from a list": (lambda: (fresh_fk(), [0.1, 0.2, 0.3]), lambda o, q: o.fk_end(q)),
    "fk_end refused": (lambda: (fresh_fk(), q_of((2, N_DOF + 1))), lambda o, q: o.fk_end(q)),
    "jacobian_analytic": (lambda: (fresh_jacobian(), q_of((3, N_DOF))),
                          lambda o, q: o.jacobian_analytic(q)),
    "jacobian_analytic refused": (lambda: (fresh_jacobian(), q_of((1, 1, N_DOF))),
                                  lambda o, q: o.jacobian_analytic(q)),
    "jacobian_numeric": (lambda: (fresh_jacobian(2), q_of((2, N_DOF))[:, ::-1], 1e-3),
                         lambda o, q, eps: o.jacobian_numeric(q, eps, False)),
    "jacobian_numeric refused by epsilon": (lambda: (fresh_jacobian(), q_of((N_DOF,)), -1e-3),
                                            lambda o, q, eps: o.jacobian_numeric(q, eps)),
    "jacobian_numeric refused by q": (lambda: (fresh_jacobian(), q_of((N_DOF + 2,)), 1e-3),
                                      lambda o, q, eps: o.jacobian_numeric(q=q, epsilon=eps)),
}


@pytest.mark.parametrize("name", list(REF_CASES))
def test_calls_keep_no_reference_to_arguments_or_results(name):
    make_args, call = REF_CASES[name]
    assert_no_refs_kept(make_args, call)


def test_the_class_objects_are_not_kept_alive_by_their_instances():
    before = sys.getrefcount(ChainFK), sys.getrefcount(ChainJacobian)
    for _ in range(1_000):
        fresh_fk().fk_end(q_of((N_DOF,)))
        fresh_jacobian().jacobian_numeric(q_of((N_DOF,)))
        with pytest.raises(RuntimeError):
            ChainFK(*fresh_chain_args(1))
    assert (sys.getrefcount(ChainFK), sys.getrefcount(ChainJacobian)) == before
