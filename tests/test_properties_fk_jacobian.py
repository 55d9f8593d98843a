"""Generated chains and arguments for ChainFK and ChainJacobian.

Whatever the caller passes (any joint code, q_idx, axis or origin value, any
argument shape, dtype or memory layout), each call either returns the exact
result of the pure-Python reference or raises one of the documented errors
with its exact text, never changes its inputs, and leaves the object usable.

The expected outcome is derived from the arguments the way the binding sees
them: each array argument is what np.array(arg, dtype) makes of it, and an
argument NumPy cannot convert is the binding's TypeError.
"""

import math

import numpy as np
import pytest
from hypothesis import event, given
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import reference as ref
from bitcheck import assert_same_bits
from argcheck import (assert_refused, CASTS, convert, convert_int32, INT32_MAX, INT32_MIN, LAYOUTS,
                      ODD_BOTTOMS, outcome, presented, other_shape, rarely, Refused, snapshot)
from _framewalk import ChainFK
from _twistrate import ChainJacobian
from arms import origin_row, rot_x, rot_y, rot_z
from drawn import CAST_WARNINGS, INF, NAN, PROPERTY

pytestmark = CAST_WARNINGS

AS_IS = len(LAYOUTS) + len(CASTS)  # half of the arrays are passed unchanged

SPECIAL_VALUES = [0.0, -0.0, 1.0, -1.0, 2.0, 0.5, 1e-10, 1e-11, 2e-10, 5e-324, 1e200, 1e300,
                  -1e300, 1.7976931348623157e308, math.pi / 2, NAN, INF, -INF]
ordinary = st.floats(-4.0, 4.0)
wild = st.one_of(ordinary, st.sampled_from(SPECIAL_VALUES), st.floats())


@st.composite
def values(draw):
    return draw(wild if rarely(draw, 6) else ordinary)


SPECIAL_AXES = [(0.0, 0.0, 0.0), (0.0, 0.0, 1e-11), (0.0, 0.0, 1e-10), (0.0, 2e-10, 0.0),
                (0.0, 0.0, 2.0), (3.0, 0.0, 4.0), (NAN, 0.0, 1.0), (1e200, 1e200, 0.0),
                (INF, 0.0, 0.0), (1e-3, 0.0, 0.0)]
AWKWARD_CODES = [0, 3, -1, -7, INT32_MAX, INT32_MIN]
angles = st.floats(-math.pi, math.pi)


@st.composite
def axes_values(draw):
    if rarely(draw, 6):
        return draw(st.one_of(st.sampled_from(SPECIAL_AXES), st.tuples(wild, wild, wild)))
    return draw(st.tuples(ordinary, ordinary, ordinary))


@st.composite
def joint_codes(draw):
    if rarely(draw, 5):
        return draw(st.one_of(st.sampled_from(AWKWARD_CODES), st.integers(-10, 10)))
    return draw(st.sampled_from([1, 2]))


@st.composite
def origin_rows(draw):
    if rarely(draw, 12):
        return tuple(draw(st.tuples(*[values()] * 16)))
    R = rot_x(draw(angles)) @ rot_y(draw(angles)) @ rot_z(draw(angles))
    t = draw(st.tuples(*[st.floats(-1.0, 1.0)] * 3))
    bottom = (0.0, 0.0, 0.0, 1.0)
    if rarely(draw, 8):
        bottom = draw(st.sampled_from(ODD_BOTTOMS))
    return tuple(origin_row(R, t, bottom))


@st.composite
def chains(draw):
    """Logical chain arrays (types, q_idx, T_origin, axes) and n_dof, mostly consistent."""
    n = draw(st.integers(0, 5))
    if rarely(draw, 8):
        n_dof = draw(st.sampled_from([0, -1, -3, INT32_MIN, INT32_MAX]))
    else:
        n_dof = draw(st.integers(1, 5))
    q_idx = []
    for _ in range(n):
        undriven = n_dof <= 0 or rarely(draw, 5)
        q_idx.append(draw(st.integers(-3, -1) if undriven else st.integers(0, min(n_dof, 6) - 1)))
    if n and rarely(draw, 8):
        # Extreme and out-of-range indices, at any joint.
        q_idx[draw(st.integers(0, n - 1))] = draw(st.sampled_from(
            [INT32_MIN, max(n_dof, 0), min(max(n_dof, 0) + 1, INT32_MAX), INT32_MAX]))
    return {
        "types": np.array([draw(joint_codes()) for _ in range(n)], dtype=np.int32),
        "q_idx": np.array(q_idx, dtype=np.int32),
        "T_origin": np.array([draw(origin_rows()) for _ in range(n)],
                             dtype=np.float64).reshape(n, 16),
        "axes": np.array([draw(axes_values()) for _ in range(n)], dtype=np.float64).reshape(n, 3),
        "n_dof": n_dof,
    }


@st.composite
def chain_arguments(draw):
    """(logical chain, the four array arguments as passed, n_dof as passed)."""
    c = draw(chains())
    arrays = [c["types"], c["q_idx"], c["T_origin"], c["axes"]]
    if rarely(draw, 10):
        k = draw(st.integers(0, 3))
        arrays[k] = other_shape(draw, arrays[k])
    passed = [draw(presented(a, as_is=AS_IS, garbage=rarely(draw, 40))) for a in arrays]
    n_dof = c["n_dof"]
    n_dof_passed = n_dof
    if rarely(draw, 8):
        n_dof_passed = draw(st.sampled_from([np.int64(n_dof), np.int32(n_dof), 2**31,
                                             -(2**31) - 1, float(n_dof)]))
    return c, passed, n_dof_passed


BAD_Q_SHAPES = [(), (0,), (2,), (7,), (2, 1), (1, 2, 2), (2, 0), (1, 1, 1, 1)]


@st.composite
def joint_vectors(draw, n_dof):
    if 0 <= n_dof <= 6 and not rarely(draw, 4):
        shape = draw(st.sampled_from([(n_dof,), (1, n_dof), (3, n_dof), (0, n_dof)]))
    else:
        shape = draw(st.sampled_from(BAD_Q_SHAPES))
    q = draw(hnp.arrays(np.float64, shape, elements=wild if rarely(draw, 6) else ordinary))
    if rarely(draw, 12):
        return draw(st.sampled_from([float(q.reshape(-1)[0]) if q.size else 0.25, np.float64(0.5)]))
    return draw(presented(q, as_is=AS_IS, garbage=rarely(draw, 15)))


# ---------------------------------------------------------------------------
# The outcome the binding and the C++ checks must produce
# ---------------------------------------------------------------------------

def expected_model(cls_name, passed, n_dof_passed, *more_ints):
    """Converted chain arrays, n_dof and further int arguments, or Refused with what the
    constructor raises: every argument is converted before the C++ checks run."""
    types, q_idx = convert(passed[0], np.int32), convert(passed[1], np.int32)
    T_origin, axes = convert(passed[2], np.float64), convert(passed[3], np.float64)
    n_dof = convert_int32(n_dof_passed)
    more = [convert_int32(v) for v in more_ints]
    if (types.ndim, q_idx.ndim, T_origin.ndim, axes.ndim) != (1, 1, 2, 2):
        raise Refused(RuntimeError, f"invalid array ranks for {cls_name}")
    n = types.shape[0]
    if q_idx.shape != (n,) or T_origin.shape != (n, 16) or axes.shape != (n, 3):
        raise Refused(RuntimeError, f"{cls_name}: inconsistent joint array shapes")
    if any(0 <= i and i >= n_dof for i in q_idx.tolist()):
        raise Refused(RuntimeError, f"{cls_name}: q_idx entries must be below n_dof")
    return [types.tolist(), q_idx.tolist(), T_origin.tolist(), axes.tolist()], n_dof, *more


def expected_batch(q_passed, n_dof):
    """Joint vectors as a (batch, n_dof) float64 array, or Refused with the call's error."""
    q = convert(q_passed, np.float64)
    if q.ndim == 1:
        if q.shape[0] != n_dof:
            raise Refused(RuntimeError, "q length does not match n_dof")
        return q.reshape(1, n_dof)
    if q.ndim == 2:
        if q.shape[1] != n_dof:
            raise Refused(RuntimeError, "q.shape[1] does not match n_dof")
        return q
    raise Refused(RuntimeError, "q must be (n_dof,) or (batch, n_dof)")


def assert_fresh_result(out, shape, passed=()):
    event(f"result of {shape[0]} joint vector(s)" if shape[0] < 2 else "result of a batch")
    assert type(out) is np.ndarray and out.dtype == np.float64 and out.shape == shape
    assert out.flags.c_contiguous and out.flags.owndata and out.flags.writeable
    for p in passed:
        if isinstance(p, np.ndarray):
            assert not np.shares_memory(out, p)


# ---------------------------------------------------------------------------
# Inputs are only read
# ---------------------------------------------------------------------------

def good_joint_vectors(n_dof, rng_seed=0):
    """A batch of ordinary joint vectors, or None when no array fits n_dof."""
    if not 0 <= n_dof <= 6:
        return None
    return np.random.default_rng(rng_seed).uniform(-3.0, 3.0, size=(2, n_dof))


def ref_fk_batch(model, batch, end_joint_index=-1):
    return np.array([ref.fk(*model, row.tolist(), end_joint_index) for row in batch],
                    dtype=np.float64).reshape(len(batch), 4, 4)


def ref_jacobian_batch(model, n_dof, batch, end_joint_index):
    return np.array([ref.jacobian_analytic(*model, n_dof, row.tolist(), end_joint_index)
                     for row in batch], dtype=np.float64).reshape(len(batch), 6, n_dof)


# ---------------------------------------------------------------------------
# ChainFK
# ---------------------------------------------------------------------------

@PROPERTY
@given(args=chain_arguments(), data=st.data())
def test_chain_fk_gives_the_reference_pose_or_the_documented_error(args, data):
    _, passed, n_dof_passed = args
    before = snapshot(passed)
    expected = outcome(expected_model, "ChainFK", passed, n_dof_passed)
    if isinstance(expected, Refused):
        assert_refused(expected, lambda: ChainFK(*passed, n_dof_passed))
        assert snapshot(passed) == before
        return
    fk = ChainFK(*passed, n_dof_passed)
    event("built")
    assert snapshot(passed) == before
    model, n_dof = expected

    good = good_joint_vectors(n_dof)
    if good is not None:
        first = fk.fk_end(good)
        assert_same_bits(first, ref_fk_batch(model, good))
        first[...] = 7.0  # the caller owns the result; the object is not affected

    for _ in range(2):
        q = data.draw(joint_vectors(n_dof), label="q")
        q_before = snapshot([q])
        batch = outcome(expected_batch, q, n_dof)
        if isinstance(batch, Refused):
            assert_refused(batch, lambda: fk.fk_end(q))
        else:
            out = fk.fk_end(q)
            assert_fresh_result(out, (len(batch), 4, 4), [q])
            assert_same_bits(out, ref_fk_batch(model, batch))
        assert snapshot([q]) == q_before

    if good is not None:
        assert_same_bits(fk.fk_end(good), ref_fk_batch(model, good))
    else:
        # No joint vector fits a negative or huge n_dof: every call keeps failing the same way.
        assert_refused(outcome(expected_batch, np.zeros(2), n_dof), lambda: fk.fk_end(np.zeros(2)))


# ---------------------------------------------------------------------------
# ChainJacobian
# ---------------------------------------------------------------------------

@st.composite
def end_joint_indices(draw, n):
    if rarely(draw, 6):
        return draw(st.sampled_from([INT32_MIN, INT32_MAX, 1000, 2**31, 1.0]))
    return draw(st.integers(-2, n + 1))


def build_jacobian(data):
    """A ChainJacobian from generated arguments, or None after checking its refusal."""
    c, passed, n_dof_passed = data.draw(chain_arguments(), label="chain")
    end = data.draw(end_joint_indices(len(c["types"])), label="end_joint_index")
    before = snapshot(passed)
    expected = outcome(expected_model, "ChainJacobian", passed, n_dof_passed, end)
    if isinstance(expected, Refused):
        assert_refused(expected, lambda: ChainJacobian(*passed, n_dof_passed, end))
        assert snapshot(passed) == before
        return None
    jac = ChainJacobian(*passed, n_dof_passed, end)
    event("built")
    assert snapshot(passed) == before
    return jac, expected


@PROPERTY
@given(data=st.data())
def test_analytic_jacobian_gives_the_reference_columns_or_the_documented_error(data):
    built = build_jacobian(data)
    if built is None:
        return
    jac, (model, n_dof, end) = built

    good = good_joint_vectors(n_dof, 1)
    if good is not None:
        jac.jacobian_analytic(good)[...] = 7.0

    for _ in range(2):
        q = data.draw(joint_vectors(n_dof), label="q")
        q_before = snapshot([q])
        batch = outcome(expected_batch, q, n_dof)
        if isinstance(batch, Refused):
            assert_refused(batch, lambda: jac.jacobian_analytic(q))
        else:
            out = jac.jacobian_analytic(q)
            assert_fresh_result(out, (len(batch), 6, n_dof), [q])
            assert_same_bits(out, ref_jacobian_batch(model, n_dof, batch, end))
        assert snapshot([q]) == q_before

    if good is not None:
        assert_same_bits(jac.jacobian_analytic(good),
                                      ref_jacobian_batch(model, n_dof, good, end))


GOOD_EPSILONS = [5e-05, 1e-3, 0.25, 5e-324, 1.7976931348623157e308, 1, np.float32(1e-3)]
BAD_EPSILONS = [0.0, -0.0, -1e-3, 0, NAN, INF, -INF, "small", None]


def expected_epsilon(eps):
    if isinstance(eps, (str, type(None))):
        raise Refused(TypeError)
    eps = float(eps)
    if not (eps > 0.0 and math.isfinite(eps)):
        raise Refused(RuntimeError, "epsilon must be positive finite")
    return eps


def ref_position_rows(model, batch, eps, central, end):
    """Rows 0 to 2 of the finite-difference Jacobian, from exact reference end poses."""
    n_dof = batch.shape[1]
    out = np.zeros((len(batch), 3, n_dof))
    for i, row in enumerate(batch.tolist()):
        p0 = ref.fk(*model, row, end)
        for j in range(n_dof):
            plus = list(row)
            plus[j] = eps + row[j]
            pp = ref.fk(*model, plus, end)
            if central:
                minus = list(row)
                minus[j] = row[j] - eps
                pm = ref.fk(*model, minus, end)
                h = eps + eps
                out[i, :, j] = [(pp[r][3] - pm[r][3]) / h for r in range(3)]
            else:
                out[i, :, j] = [(pp[r][3] - p0[r][3]) / eps for r in range(3)]
    return out


def rotation_is_finite(model, row, end):
    T = ref.fk(*model, row, end)
    return all(math.isfinite(T[r][c]) for r in range(3) for c in range(3))


@PROPERTY
@given(data=st.data())
def test_numeric_jacobian_position_rows_are_exact_reference_differences_or_the_documented_error(
        data):
    built = build_jacobian(data)
    if built is None:
        return
    jac, (model, n_dof, end) = built

    for _ in range(2):
        q = data.draw(joint_vectors(n_dof), label="q")
        eps = data.draw(st.sampled_from(BAD_EPSILONS if rarely(data.draw, 4) else GOOD_EPSILONS),
                        label="epsilon")
        central = data.draw(st.sampled_from([None, True, False, np.True_, np.False_]),
                            label="use_central_diff")
        keywords = data.draw(st.booleans(), label="keywords")
        kwargs = {"epsilon": eps} if keywords else {}
        args = (q,) if keywords else (q, eps)
        if central is not None:
            if keywords:
                kwargs["use_central_diff"] = central
            else:
                args = args + (central,)
        q_before = snapshot([q])

        expected = outcome(lambda: (convert(q, np.float64), expected_epsilon(eps),
                                    expected_batch(q, n_dof)))
        if isinstance(expected, Refused):
            assert_refused(expected, lambda: jac.jacobian_numeric(*args, **kwargs))
        else:
            _, eps_value, batch = expected
            out = jac.jacobian_numeric(*args, **kwargs)
            assert_fresh_result(out, (len(batch), 6, n_dof), [q])
            is_central = True if central is None else bool(central)
            assert_same_bits(
                out[:, :3], ref_position_rows(model, batch, eps_value, is_central, end))
            for i, row in enumerate(batch.tolist()):
                if not rotation_is_finite(model, row, end):
                    assert np.all(out[i, 3:] == 0.0), "non-finite end rotation, rows 3 to 5"
        assert snapshot([q]) == q_before

    good = good_joint_vectors(n_dof, 2)
    if good is not None:
        assert_same_bits(jac.jacobian_numeric(good, 1e-3, False)[:, :3],
                                      ref_position_rows(model, good, 1e-3, False, end))


@pytest.mark.parametrize("batch", [2**40, 2**59])
def test_a_result_too_large_to_allocate_is_refused_not_written(batch):
    fk = ChainFK([], [], np.zeros((0, 16)), np.zeros((0, 3)), 0)
    q = np.empty((batch, 0))
    with pytest.raises((MemoryError, ValueError)):
        fk.fk_end(q)
