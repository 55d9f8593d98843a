"""What the binding layer shows of every call: its signature text, its refusal of a self that is
not a constructed instance of the method's class, and identical results for arrays whose storage
is not aligned."""

import gc

import numpy as np
import pytest

import _taskstack
from _framewalk import ChainFK
from _reachsolve import ChainIKDls
from _twistrate import ChainJacobian
from argcheck import misaligned
from arms import chain_args
from instances import ARM, ON, make

F64 = "typing.Annotated[numpy.typing.ArrayLike, numpy.float64]"
I32 = "typing.Annotated[numpy.typing.ArrayLike, numpy.int32]"
INT = "typing.SupportsInt | typing.SupportsIndex"
FLOAT = "typing.SupportsFloat | typing.SupportsIndex"
RESULT = "numpy.typing.NDArray[numpy.float64]"
CHAIN = f"arg0: {I32}, arg1: {I32}, arg2: {F64}, arg3: {F64}, arg4: {INT}"
SOLVE_OPTIONS = (f"max_iters: {INT} = 200, pos_tol: {FLOAT} = 0.001, ori_tol: {FLOAT} = 0.001, "
                 f"min_damping: {FLOAT} = 0.0001, max_damping: {FLOAT} = 0.05, "
                 f"base_step: {FLOAT} = 1.0, pos_weight: {FLOAT} = 1.0, "
                 f"ori_weight: {FLOAT} = 1.0, adaptive_damping: bool = True, "
                 f"adaptive_step: bool = True, max_step_norm: {FLOAT} = 0.5")

SIGNATURES = [
    (ChainFK.__init__, f"__init__(self: _framewalk.ChainFK, {CHAIN}) -> None"),
    (ChainFK.fk_end, f"fk_end(self: _framewalk.ChainFK, arg0: {F64}) -> {RESULT}"),
    (ChainJacobian.__init__,
     f"__init__(self: _twistrate.ChainJacobian, {CHAIN}, arg5: {INT}) -> None"),
    (ChainJacobian.jacobian_analytic,
     f"jacobian_analytic(self: _twistrate.ChainJacobian, arg0: {F64}) -> {RESULT}"),
    (ChainJacobian.jacobian_numeric,
     f"jacobian_numeric(self: _twistrate.ChainJacobian, q: {F64}, epsilon: {FLOAT} = 5e-05, "
     f"use_central_diff: bool = True) -> {RESULT}"),
    (ChainIKDls.__init__,
     f"__init__(self: _reachsolve.ChainIKDls, {CHAIN}, arg5: {INT}, arg6: {F64}, arg7: {F64}, "
     f"arg8: {I32}, arg9: {I32}) -> None"),
    (ChainIKDls.solve,
     f"solve(self: _reachsolve.ChainIKDls, target_pose: {F64}, q0: {F64}, {SOLVE_OPTIONS}) "
     "-> dict"),
    (ChainIKDls.solve_batch,
     f"solve_batch(self: _reachsolve.ChainIKDls, target_poses: {F64}, q0_batch: {F64}, "
     f"{SOLVE_OPTIONS}) -> dict"),
    (_taskstack.solve_multichain_dls,
     f"solve_multichain_dls(q0: {F64}, targets: {F64}, joint_counts: {I32}, types_flat: {I32}, "
     f"q_idx_flat: {I32}, T_origin_flat: {F64}, axes_flat: {F64}, nq: {INT}, "
     f"max_iters: {INT} = 200, pos_tol: {FLOAT} = 0.001, ori_tol: {FLOAT} = 0.001, "
     f"damping: {FLOAT} = 0.001, step_limit: {FLOAT} = 0.2, q_lo: {F64}, q_hi: {F64}, "
     f"has_lo: {I32}, has_hi: {I32}) -> dict"),
]


@pytest.mark.parametrize("fn, signature", SIGNATURES, ids=[s[1].split("(")[0] + str(i)
                                                            for i, s in enumerate(SIGNATURES)])
def test_signature_texts_are_the_standard_array_and_scalar_conversions(fn, signature):
    assert fn.__doc__ == signature + "\n"


# ---------------------------------------------------------------------------
# Objects made by __new__ alone
# ---------------------------------------------------------------------------

def churn(cls):
    """Frees a few built objects, so that raw storage handed out next holds stale contents."""
    objects = [make(cls) for _ in range(8)]
    del objects
    gc.collect()


Q = np.zeros(ARM["n_dof"])
METHOD_CALLS = [
    (ChainFK, lambda o: o.fk_end(Q)),
    (ChainFK, lambda o: o.fk_end(np.zeros((3, ARM["n_dof"])))),
    (ChainJacobian, lambda o: o.jacobian_analytic(Q)),
    (ChainJacobian, lambda o: o.jacobian_numeric(Q, 1e-3, False)),
    (ChainJacobian, lambda o: o.jacobian_numeric(q=Q)),
    (ChainIKDls, lambda o: o.solve(np.eye(4), Q, max_iters=3)),
    (ChainIKDls, lambda o: o.solve_batch(np.eye(4)[None], Q[None], max_iters=3)),
]


@pytest.mark.parametrize("cls, call", METHOD_CALLS,
                         ids=["fk_end", "fk_end batch", "jacobian_analytic", "jacobian_numeric",
                              "jacobian_numeric keywords", "solve", "solve_batch"])
def test_methods_refuse_an_object_whose_constructor_never_ran(cls, call):
    name = cls.__name__
    for _ in range(3):
        churn(cls)
        raw = cls.__new__(cls)
        with pytest.raises(TypeError) as info:
            call(raw)
        assert str(info.value) == (f"{name}: the object is not initialised; "
                                   f"construct it with {name}(...)")
        del raw
    call(make(cls))  # constructed objects are unaffected


UNBOUND_CALLS = [
    (ChainFK, ChainFK.fk_end, (Q,), {}),
    (ChainJacobian, ChainJacobian.jacobian_analytic, (Q,), {}),
    (ChainJacobian, ChainJacobian.jacobian_numeric, (Q,), {"epsilon": 1e-3}),
    (ChainIKDls, ChainIKDls.solve, (np.eye(4), Q), {"max_iters": 3}),
    (ChainIKDls, ChainIKDls.solve_batch, (np.eye(4)[None], Q[None]), {"max_iters": 3}),
]


@pytest.mark.parametrize("cls, method, args, kwargs", UNBOUND_CALLS,
                         ids=[m.__name__ for _, m, _, _ in UNBOUND_CALLS])
def test_unbound_methods_refuse_a_self_of_another_kind(cls, method, args, kwargs):
    other = ChainJacobian if cls is ChainFK else ChainFK
    selves = {"None": None, "object()": object(), "an array": Q,
              "a built " + other.__name__: make(other),
              "an unbuilt " + other.__name__: other.__new__(other)}
    for kind, self in selves.items():
        with pytest.raises(TypeError) as info:
            method(self, *args, **kwargs)
        assert str(info.value).startswith(
            f"{method.__name__}(): incompatible function arguments."), kind
    method(make(cls), *args, **kwargs)


def test_an_object_made_by_new_can_still_be_constructed_and_used():
    fk = ChainFK.__new__(ChainFK)
    with pytest.raises(TypeError):
        fk.fk_end(Q)
    fk.__init__(*chain_args(ARM))
    np.testing.assert_array_equal(fk.fk_end(Q), make(ChainFK).fk_end(Q))


def test_a_subclass_object_whose_constructor_never_ran_names_the_bound_class():
    class Arm(ChainFK):
        pass

    with pytest.raises(TypeError, match="^ChainFK: the object is not initialised"):
        Arm.__new__(Arm).fk_end(Q)
    np.testing.assert_array_equal(Arm(*chain_args(ARM)).fk_end(Q), make(ChainFK).fk_end(Q))


# ---------------------------------------------------------------------------
# Storage not aligned to the item size
# ---------------------------------------------------------------------------

def one_byte_off(a):
    out = misaligned(a)
    assert not out.flags.aligned
    return out


def packed_field(a):
    """The same values as one field of a packed structured array: aligned neither by address
    nor by stride."""
    a = np.asarray(a)
    rec = np.zeros(a.size, np.dtype([("pad", "u1"), ("v", a.dtype)]))
    rec["v"] = a.reshape(-1)
    out = rec["v"].reshape(a.shape)
    assert not out.flags.aligned
    return out


def every_call(present):
    """The results of every function and method, every array argument passed through present."""
    c, p = ARM, present
    n = c["n_dof"]
    q = np.random.default_rng(4).uniform(-1.0, 1.0, (3, n))
    chain = [p(c["types"]), p(c["q_idx"]), p(c["T_origin"]), p(c["axes"]), n]
    fk = ChainFK(*chain)
    jac = ChainJacobian(*chain, -1)
    ik = ChainIKDls(*chain, -1, p(c["q_lo"]), p(c["q_hi"]), p(ON), p(ON))
    target = make(ChainFK).fk_end(q)
    solved = ik.solve(p(target[0]), p(q[1]), max_iters=5)
    batch = ik.solve_batch(p(target), p(q[::-1].copy()), max_iters=5)
    stacked = _taskstack.solve_multichain_dls(
        p(q[1]), p(target[:1]), p(np.array([len(c["types"])], np.int32)), p(c["types"]),
        p(c["q_idx"]), p(c["T_origin"]), p(c["axes"]), n, max_iters=5, q_lo=p(c["q_lo"]),
        q_hi=p(c["q_hi"]), has_lo=p(ON), has_hi=p(ON))
    return [fk.fk_end(p(q)), fk.fk_end(p(q[0])), jac.jacobian_analytic(p(q)),
            jac.jacobian_numeric(p(q)), solved, batch, stacked]


def same_bits(a, b):
    if isinstance(a, dict):
        return list(a) == list(b) and all(same_bits(a[k], b[k]) for k in a)
    if isinstance(a, str):
        return a == b
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("present", [one_byte_off, packed_field])
def test_arrays_in_unaligned_storage_give_the_results_of_aligned_ones(present):
    expected = every_call(np.asarray)
    for got, want in zip(every_call(present), expected):
        assert same_bits(got, want)
