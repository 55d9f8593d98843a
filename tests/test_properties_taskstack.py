"""Generated problems, arguments and options for solve_multichain_dls.

Whatever the caller passes (any number of chains and joint counts, any joint
code, q_idx, axis, origin, target, start or limit value, any argument shape,
dtype or memory layout, any option value), the call either returns the
documented result dict or raises the first documented error in check order
with its exact text; it never changes its inputs.

The stacked solve is not bit-exact in the reference, so a run is only
replayed with tolerances on well-posed problems. What is checked exactly is
what a result says about itself: on success every chain's norms at the
returned q (recomputed with the exact reference walk) are below the
tolerances and are the reported ones; the returned q is the start vector or
a clamped iterate whose stacked error is no larger than the start's.

The expected outcome is derived from the arguments the way the binding sees
them: each array argument is what np.array(arg, dtype) makes of it, and an
argument NumPy or the scalar conversions cannot take is the binding's TypeError.
"""

import math

import numpy as np
import pytest
from hypothesis import event, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import reference as ref
from argcheck import (_root, bits, convert, convert_float, convert_int32, GARBAGE, INT32_MAX,
                      INT32_MIN, ODD_BOTTOMS, other_shape, outcome, presented, rarely, Refused,
                      same_value)
from _taskstack import solve_multichain_dls
from drawn import (CAST_WARNINGS, chain_joints, INF, limit_arrays, NAN, PROPERTY, rigid_poses,
                   SPECIAL_AXES, UNIT_AXES, values)

pytestmark = CAST_WARNINGS

AS_IS = 8  # how often an array is passed unchanged, against each other way to pass it
KEYS = ["q", "success", "iters", "pos_err", "ori_err"]
ARRAY_NAMES = ["q0", "targets", "joint_counts", "types_flat", "q_idx_flat", "T_origin_flat",
               "axes_flat"]
OPTION_NAMES = ["max_iters", "pos_tol", "ori_tol", "damping", "step_limit"]
LIMIT_NAMES = ["q_lo", "q_hi", "has_lo", "has_hi"]
INT_ARRAYS = {"joint_counts", "types_flat", "q_idx_flat", "has_lo", "has_hi"}
DEFAULTS = dict(max_iters=200, pos_tol=0.001, ori_tol=0.001, damping=0.001, step_limit=0.2)

Q0_MSG = "q0 must be (nq,) matching nq"
TARGETS_MSG = "targets must be (K, 4, 4)"
EMPTY_MSG = "need at least one chain target"
COUNTS_MSG = "joint_counts must be (K,)"
FLAT_MSG = "flat joint arrays length must equal sum(joint_counts)"
LENGTH_MSG = "vector too long"
LIMITS_MSG = "q_lo and q_hi must be length nq"
FLAGS_MSG = "has_lo and has_hi must be length nq"
Q_IDX_MSG = "solve_multichain_dls: q_idx_flat entries must be below nq"
BINDING_MSG = ("solve_multichain_dls(): incompatible function arguments. The following argument "
               "types are supported:\n    1. (q0: ")

axes_values = st.one_of(st.sampled_from(SPECIAL_AXES + UNIT_AXES), st.sampled_from(UNIT_AXES),
                        st.tuples(values, values, values))


def chain_records(problem):
    """Each chain's (types, q_idx, rows, axes) as plain lists, cut from the flat arrays."""
    out, off = [], 0
    flat = [problem[k].tolist() for k in ("types_flat", "q_idx_flat", "T_origin_flat",
                                          "axes_flat")]
    for c in problem["joint_counts"].tolist():
        out.append(tuple(a[off:off + c] for a in flat))
        off += c
    return out


def flat_problem(counts, joints, nq):
    """The joint arrays of chains with `counts` joints, each chain's (types, q_idx, rows, axes)
    in `joints`, stacked into the flat arguments."""
    flat = [sum((list(j[i]) for j in joints), []) for i in range(4)]
    N = sum(counts)
    return {
        "joint_counts": np.array(counts, dtype=np.int32),
        "types_flat": np.array(flat[0], dtype=np.int32),
        "q_idx_flat": np.array(flat[1], dtype=np.int32),
        "T_origin_flat": np.array(flat[2], dtype=np.float64).reshape(N, 16),
        "axes_flat": np.array(flat[3], dtype=np.float64).reshape(N, 3),
        "nq": nq,
    }


@st.composite
def logical_problems(draw, min_chains=1, min_joints=0):
    """A problem whose every shape is right, as contiguous arrays, and its nq. About half
    the chains are ordinary and about half the targets are reached by one joint vector."""
    K = draw(st.integers(min_chains, 3))
    nq = draw(st.integers(0, 5)) if not rarely(draw, 12) else draw(st.sampled_from([16, 17, 18]))
    counts = [draw(st.integers(min_joints if k == 0 else 0, 3)) for k in range(K)]
    ordinary = nq > 0 and draw(st.booleans())
    joints = [draw(chain_joints(c, nq, ordinary, axes_values, reach=0.4)) for c in counts]
    p = flat_problem(counts, joints, nq)
    kind = draw(st.sampled_from(["reached", "reached", "rigid", "odd_bottom", "raw"]))
    q0 = np.array([draw(st.one_of(st.floats(-2.0, 2.0), st.floats(-2.0, 2.0), values))
                   for _ in range(nq)], dtype=np.float64)
    if kind == "reached":
        q_true = [draw(st.floats(-1.5, 1.5)) for _ in range(nq)]
        if draw(st.booleans()):
            shift = draw(st.sampled_from([0.0, 1e-4, 0.01, 0.1, 0.3]))
            q0 = np.array(q_true) + shift * np.cos(np.arange(nq))
        targets = [ref.fk(*c, q_true) for c in chain_records(p)]
    elif kind == "raw":
        targets = [draw(hnp.arrays(np.float64, (4, 4), elements=values)) for _ in range(K)]
    else:
        bottom = draw(st.sampled_from(ODD_BOTTOMS)) if kind == "odd_bottom" else (0, 0, 0, 1)
        targets = [draw(rigid_poses(bottom)) for _ in range(K)]
    p["q0"] = q0.reshape(nq)
    p["targets"] = np.array(targets, dtype=np.float64).reshape(K, 4, 4)
    p.update(zip(LIMIT_NAMES, draw(limit_arrays(nq))))
    return p


# ---------------------------------------------------------------------------
# Faults: each breaks one documented check, several may be combined
# ---------------------------------------------------------------------------

def _negative_count(draw, p):
    """Moves joints from one chain to another until the first count is negative: the sum
    still matches the flat arrays."""
    counts, targets = p["joint_counts"], p["targets"]
    if counts.ndim != 1 or targets.ndim != 3 or targets.shape[1:] != (4, 4):
        return
    counts = counts.astype(np.int64)
    if len(counts) < 2:
        counts = np.append(counts, 0)
        p["targets"] = np.concatenate([targets, np.eye(4)[None]])
    p["joint_counts"] = _moved_joints(draw, counts)


def _moved_joints(draw, counts):
    """int64 counts of two or more chains with joints moved from one chain to another until
    its count is negative, as int32."""
    i, j = draw(st.permutations(range(len(counts))))[:2]
    d = counts[i] + draw(st.sampled_from(
        [1, 2, 7, 2**30, INT32_MAX - int(counts[j]) - int(counts[i])]))
    counts[i] -= d
    counts[j] += d
    return counts.astype(np.int32)


def _out_of_range_q_idx(draw, p):
    q_idx, nq = p["q_idx_flat"].copy(), p["nq"]
    if q_idx.ndim != 1 or not len(q_idx) or not isinstance(nq, int):
        return
    q_idx[draw(st.integers(0, len(q_idx) - 1))] = draw(st.sampled_from(
        [min(max(nq, 0), INT32_MAX), min(max(nq, 0) + 1, INT32_MAX), INT32_MAX]))
    p["q_idx_flat"] = q_idx


BAD_SCALARS = {"nq": [2.0, 2**31, -(2**31) - 1, "3", None],
               "max_iters": [2.0, 2**31, -(2**31) - 1, "3", None],
               "float": ["small", None, b"1"]}


def apply_fault(draw, p, opts):
    fault = draw(st.sampled_from(
        ["q0", "nq", "targets", "no_targets", "counts", "flat", "negative_count",
         "unbalanced_count", "limits", "flags", "q_idx", "array_garbage", "scalar_garbage"]))
    event(f"fault: {fault}")
    if fault in ("q0", "targets", "counts", "limits", "flags", "flat"):
        name = {"q0": "q0", "targets": "targets", "counts": "joint_counts"}.get(fault) or \
            draw(st.sampled_from({"limits": ["q_lo", "q_hi"], "flags": ["has_lo", "has_hi"],
                                  "flat": ARRAY_NAMES[3:]}[fault]))
        if isinstance(p[name], np.ndarray):
            p[name] = other_shape(draw, p[name])
    elif fault == "nq":
        if isinstance(p["nq"], int):
            p["nq"] = draw(st.sampled_from([-1, -3, INT32_MIN, INT32_MAX, p["nq"] + 1]))
    elif fault == "no_targets":
        if isinstance(p["targets"], np.ndarray) and p["targets"].ndim:
            p["targets"] = p["targets"][:0]
    elif fault == "negative_count":
        _negative_count(draw, p)
    elif fault == "unbalanced_count":
        counts = p["joint_counts"]
        if isinstance(counts, np.ndarray) and counts.ndim == 1 and len(counts):
            counts = counts.copy()
            counts[draw(st.integers(0, len(counts) - 1))] = -1
            p["joint_counts"] = counts
    elif fault == "q_idx":
        _out_of_range_q_idx(draw, p)
    elif fault == "array_garbage":
        p[draw(st.sampled_from(ARRAY_NAMES + LIMIT_NAMES))] = draw(st.sampled_from(GARBAGE))
    else:
        name = draw(st.sampled_from(["nq"] + OPTION_NAMES))
        kind = name if name in BAD_SCALARS else "float"
        bad = draw(st.sampled_from(BAD_SCALARS[kind]))
        if name == "nq":
            p["nq"] = bad
        else:
            opts[name] = bad


@st.composite
def option_values(draw, name):
    if name == "max_iters":
        # Small, so that a run stays short; never huge, so that a NaN run cannot go on forever.
        return draw(st.one_of(st.sampled_from([20, 15, 8, np.int64(12), np.int32(20)]),
                              st.integers(0, 20), st.sampled_from([0, 1, -1, -5, INT32_MIN])))
    if rarely(draw, 10):
        return draw(st.sampled_from([0.0, -0.0, -1.0, NAN, INF, -INF, 1e-300, 1e300, 3,
                                     np.float32(0.25)]))
    return draw(st.sampled_from({
        "pos_tol": [1e-3, 0.01, 0.05, 0.5, 10.0],
        "ori_tol": [1e-3, 0.01, 0.05, 0.5, 10.0],
        "damping": [1e-3, 1e-2, 0.05, 0.0],
        "step_limit": [0.2, 0.5, 0.05, 0.0, -1.0],
    }[name]))


@st.composite
def calls(draw, valid):
    """(arguments as passed by name, how they are passed). With valid=False some faults are
    injected, so that every check and their order are reached."""
    p = draw(logical_problems())
    opts = {name: draw(option_values(name)) for name in OPTION_NAMES
            if name == "max_iters" or draw(st.integers(0, 2)) > 0}
    if not valid and draw(st.booleans()):
        for _ in range(draw(st.integers(1, 3))):
            apply_fault(draw, p, opts)
    passed = {name: draw(presented(p[name], as_is=AS_IS)) for name in ARRAY_NAMES + LIMIT_NAMES}
    nq = p["nq"]
    if isinstance(nq, int) and rarely(draw, 8):
        nq = draw(st.sampled_from([np.int64(nq), np.int32(max(min(nq, INT32_MAX), INT32_MIN))]))
    passed["nq"] = nq
    passed.update(opts)
    style = draw(st.sampled_from(["keywords", "keywords", "positional", "thirteen"]))
    return passed, style


def invoke(passed, style):
    if style == "keywords":
        return solve_multichain_dls(**passed)
    full = dict(DEFAULTS, **{k: passed[k] for k in OPTION_NAMES if k in passed})
    leading = [passed[k] for k in ARRAY_NAMES + ["nq"]] + [full[k] for k in OPTION_NAMES]
    if style == "positional":
        return solve_multichain_dls(*leading, *[passed[k] for k in LIMIT_NAMES])
    return solve_multichain_dls(*leading, **{k: passed[k] for k in LIMIT_NAMES})


# ---------------------------------------------------------------------------
# The outcome the binding and the C++ checks must produce
# ---------------------------------------------------------------------------

def expected_call(passed):
    """The converted problem a call solves, or Refused with what it raises. The binding
    converts every argument first; the checks then run in their documented order."""
    a = {name: convert(passed[name], np.int32 if name in INT_ARRAYS else np.float64)
         for name in ARRAY_NAMES + LIMIT_NAMES}
    nq = convert_int32(passed["nq"])
    opts = {name: (convert_int32 if name == "max_iters" else convert_float)(
        passed.get(name, DEFAULTS[name])) for name in OPTION_NAMES}
    if a["q0"].shape != (nq,):
        raise Refused(RuntimeError, Q0_MSG)
    if a["targets"].ndim != 3 or a["targets"].shape[1:] != (4, 4):
        raise Refused(RuntimeError, TARGETS_MSG)
    K = a["targets"].shape[0]
    if K < 1:
        raise Refused(RuntimeError, EMPTY_MSG)
    if a["joint_counts"].shape != (K,):
        raise Refused(RuntimeError, COUNTS_MSG)
    counts = a["joint_counts"].tolist()
    N = sum(counts)
    if (a["types_flat"].shape != (N,) or a["q_idx_flat"].shape != (N,)
            or a["T_origin_flat"].shape != (N, 16) or a["axes_flat"].shape != (N, 3)):
        raise Refused(RuntimeError, FLAT_MSG)
    if any(c < 0 for c in counts):
        raise Refused(ValueError, LENGTH_MSG)
    if a["q_lo"].shape != (nq,) or a["q_hi"].shape != (nq,):
        raise Refused(RuntimeError, LIMITS_MSG)
    if a["has_lo"].shape != (nq,) or a["has_hi"].shape != (nq,):
        raise Refused(RuntimeError, FLAGS_MSG)
    if any(i >= nq for i in a["q_idx_flat"].tolist()):
        raise Refused(RuntimeError, Q_IDX_MSG)
    return dict(a, nq=nq, **opts)


def assert_refused(expected, call):
    event(f"refused: {expected.kind.__name__} {expected.message or ''}".rstrip())
    with pytest.raises(Exception) as info:
        call()
    assert type(info.value) is expected.kind, f"{info.value!r}, expected {expected.kind.__name__}"
    if expected.message is None:
        assert str(info.value).startswith(BINDING_MSG)
    else:
        assert str(info.value) == expected.message


def snapshot(passed):
    """Exact image of every argument, including the hidden parts of a view's buffer."""
    out = []
    for name, obj in sorted(passed.items()):
        if isinstance(obj, np.ndarray):
            root = _root(obj)
            out.append((name, root.dtype.str, root.shape, root.tobytes()))
        else:
            out.append((name, repr(obj)))
    return out


# ---------------------------------------------------------------------------
# What a result must say about itself
# ---------------------------------------------------------------------------

def chain_errors(c, q):
    """Per chain (position norm, orientation norm, its six stacked entries) at q."""
    out = []
    targets = c["targets"].tolist()
    for record, target in zip(chain_records(c), targets):
        T = ref.fk(*record, list(q))
        p_err = [float(target[r][3]) - T[r][3] for r in range(3)]
        w = ref.rotation_error(T, [row[:3] for row in target[:3]])
        out.append((ref._norm(p_err), ref._norm(w), p_err + w))
    return out


def stacked_norms(errors):
    """(position norm, orientation norm, whole norm) over all chains, in stacking order."""
    e = [x for _, _, six in errors for x in six]
    pos = [e[6 * k + r] for k in range(len(errors)) for r in range(3)]
    ori = [e[6 * k + 3 + r] for k in range(len(errors)) for r in range(3)]
    return ref._norm(pos), ref._norm(ori), ref._norm(e)


def limits_of(c):
    return (c["q_lo"].tolist(), c["q_hi"].tolist(), (c["has_lo"] != 0).tolist(),
            (c["has_hi"] != 0).tolist())


def is_clamped(c, q):
    return bits(ref.clamp_to_limits(q, *limits_of(c))) == bits(q)


def check_result(c, r):
    """The properties of one result dict, given the converted arguments."""
    assert list(r) == KEYS
    q = r["q"]
    assert type(q) is list and len(q) == c["nq"] and all(type(x) is float for x in q)
    assert type(r["success"]) is bool and type(r["iters"]) is int
    assert type(r["pos_err"]) is float and type(r["ori_err"]) is float
    q0, max_iters = c["q0"].tolist(), c["max_iters"]
    if max_iters < 1:
        event("no iteration")
        assert bits(q) == bits(q0)
        assert (r["success"], r["iters"]) == (False, max_iters)
        assert bits([r["pos_err"], r["ori_err"]]) == bits([0.0, 0.0])
        return
    at_q = chain_errors(c, q)
    if r["success"]:
        event("converged in iteration 1" if r["iters"] == 1 else "converged later")
        assert 1 <= r["iters"] <= max_iters
        # Strictly below both tolerances, chain by chain: a NaN never passes.
        for ep, eo, _ in at_q:
            assert ep < c["pos_tol"] and eo < c["ori_tol"]
        pos, ori, _ = stacked_norms(at_q)
        assert (r["pos_err"], r["ori_err"]) == (pos, ori)
        if r["iters"] == 1:
            assert bits(q) == bits(q0)  # the start is not clamped
        else:
            assert is_clamped(c, q)
        return
    assert r["iters"] == max_iters
    assert not r["pos_err"] < 0.0 and not r["ori_err"] < 0.0
    at_q0 = chain_errors(c, q0)
    if max_iters == 1:
        # The only evaluated configuration is the start.
        pos, ori, _ = stacked_norms(at_q0)
        assert same_value(r["pos_err"], pos) and same_value(r["ori_err"], ori)
    if bits(q) == bits(q0):
        event("not converged, start returned")
        return
    event("not converged, best iterate")
    # The best iterate replaced the start only with a strictly smaller stacked error.
    assert is_clamped(c, q)
    err_q, err_q0 = stacked_norms(at_q)[2], stacked_norms(at_q0)[2]
    assert err_q < INF
    assert err_q < err_q0 or math.isnan(err_q0)


def contiguous(c):
    """The converted arguments as the binding sees them, in a fresh C-contiguous form."""
    out = {name: np.ascontiguousarray(c[name]) for name in ARRAY_NAMES + LIMIT_NAMES}
    out.update({name: c[name] for name in ["nq"] + OPTION_NAMES})
    return out


# ---------------------------------------------------------------------------
# Properties
# ---------------------------------------------------------------------------

@PROPERTY
@given(call=calls(valid=False))
def test_any_call_returns_a_consistent_result_or_the_first_failing_check(call):
    passed, style = call
    before = snapshot(passed)
    expected = outcome(expected_call, passed)
    if isinstance(expected, Refused):
        assert_refused(expected, lambda: invoke(passed, style))
        assert snapshot(passed) == before
        return
    r = invoke(passed, style)
    assert snapshot(passed) == before
    check_result(expected, r)
    # Layouts and dtypes only change how the values are read, and nothing is kept between
    # calls: the converted, contiguous arguments give the same bits.
    again = solve_multichain_dls(**contiguous(expected))
    assert list(again) == KEYS
    assert bits(again["q"]) == bits(r["q"])
    assert (again["success"], again["iters"]) == (r["success"], r["iters"])
    assert bits([again["pos_err"], again["ori_err"]]) == bits([r["pos_err"], r["ori_err"]])


@PROPERTY
@given(call=calls(valid=True))
def test_valid_calls_with_any_values_return_a_consistent_result(call):
    passed, style = call
    before = snapshot(passed)
    expected = outcome(expected_call, passed)
    if isinstance(expected, Refused):
        # A dtype cast may refuse (NaN into an integer array) or wrap an index out of range.
        assert_refused(expected, lambda: invoke(passed, style))
        return
    check_result(expected, invoke(passed, style))
    assert snapshot(passed) == before


@st.composite
def well_posed_problems(draw):
    """Ordinary chains sharing entries, every target reached by one joint vector, a start
    close to it, positive damping and finite options."""
    K = draw(st.integers(1, 3))
    nq = draw(st.integers(1, 5))
    counts = [draw(st.integers(1, 3)) for _ in range(K)]
    joints = [draw(chain_joints(n, nq, True, axes_values, reach=0.4)) for n in counts]
    p = flat_problem(counts, joints, nq)
    q_true = np.array([draw(st.floats(-1.0, 1.0)) for _ in range(nq)])
    p["targets"] = np.array([ref.fk(*rec, q_true.tolist()) for rec in chain_records(p)])
    shift = draw(st.sampled_from([0.01, 0.05, 0.2]))
    p["q0"] = q_true + shift * np.cos(np.arange(nq) + draw(st.floats(0.0, 3.0)))
    active = draw(st.sampled_from([0, 1]))
    p.update(q_lo=np.full(nq, -1.5), q_hi=np.full(nq, 1.5), has_lo=np.full(nq, active, np.int32),
             has_hi=np.full(nq, active, np.int32))
    p.update(max_iters=draw(st.integers(1, 20)),
             pos_tol=draw(st.sampled_from([1e-3, 1e-2, 1e-4])),
             ori_tol=draw(st.sampled_from([1e-3, 1e-2, 1e-4])),
             damping=draw(st.sampled_from([1e-3, 1e-2, 0.05])),
             step_limit=draw(st.sampled_from([0.2, 0.5, 0.0])))
    return p


@settings(PROPERTY, max_examples=100)
@given(p=well_posed_problems())
def test_well_posed_problems_follow_the_reference_iteration(p):
    got = solve_multichain_dls(**p)
    want = ref.solve_stacked(**p)
    check_result(p, got)
    event("converged" if want["success"] else "not converged")
    assert (got["success"], got["iters"]) == (want["success"], want["iters"])
    np.testing.assert_allclose(got["q"], want["q"], rtol=1e-8, atol=1e-9)
    np.testing.assert_allclose([got["pos_err"], got["ori_err"]],
                               [want["pos_err"], want["ori_err"]], rtol=1e-7, atol=1e-10)


# Faults in check order, each sure to fail its own check and to pass every earlier one.

def _wrong_shape(draw, a, kinds):
    how = draw(st.sampled_from([k for k in kinds if k != "drop_row" or len(a)]))
    return {
        "add_axis": lambda: a[..., None],
        "lead_axis": lambda: a[None],
        "scalar": lambda: np.array(a.reshape(-1)[0] if a.size else 0, dtype=a.dtype),
        "extra_row": lambda: np.concatenate([a, np.zeros((1,) + a.shape[1:], a.dtype)]),
        "drop_row": lambda: a[1:],
        "flatten": lambda: a.reshape(-1),
        "truncate": lambda: a[..., :-1],
        "as_4x4": lambda: a.reshape(-1, 4, 4),
        "rows_3x4": lambda: a[:, :3, :],
        "one_pose": lambda: a[0],
    }[how]()


VECTOR_FAULTS = ["add_axis", "lead_axis", "scalar", "extra_row", "drop_row"]


def fault_q0(draw, p):
    if draw(st.booleans()):
        p["q0"] = _wrong_shape(draw, p["q0"], VECTOR_FAULTS)
    else:
        p["nq"] = draw(st.sampled_from([-1, -3, INT32_MIN, INT32_MAX, p["nq"] + 1]))


def fault_targets(draw, p):
    p["targets"] = _wrong_shape(draw, p["targets"], ["add_axis", "scalar", "flatten",
                                                     "truncate", "rows_3x4", "one_pose"])


def fault_no_targets(draw, p):
    if p["targets"].ndim:
        p["targets"] = p["targets"][:0]


def fault_counts(draw, p):
    p["joint_counts"] = _wrong_shape(draw, p["joint_counts"], VECTOR_FAULTS)


def fault_flat(draw, p):
    one_d = p["joint_counts"].ndim == 1 and len(p["joint_counts"])
    name = draw(st.sampled_from(ARRAY_NAMES[3:] + (["joint_counts"] if one_d else [])))
    if name == "joint_counts":  # a negative count that changes the sum
        counts = p["joint_counts"].copy()
        counts[draw(st.integers(0, len(counts) - 1))] = -1
        p["joint_counts"] = counts
    elif name == "T_origin_flat":
        p[name] = _wrong_shape(draw, p[name], ["as_4x4", "truncate", "extra_row", "flatten"])
    elif name == "axes_flat":
        p[name] = _wrong_shape(draw, p[name], ["flatten", "truncate", "extra_row", "add_axis"])
    else:
        p[name] = _wrong_shape(draw, p[name], VECTOR_FAULTS)


def fault_negative_count(draw, p):
    if p["joint_counts"].ndim != 1 or len(p["joint_counts"]) < 2:
        return
    p["joint_counts"] = _moved_joints(draw, p["joint_counts"].astype(np.int64))


def fault_limits(draw, p):
    name = draw(st.sampled_from(["q_lo", "q_hi"]))
    p[name] = _wrong_shape(draw, p[name], VECTOR_FAULTS)


def fault_flags(draw, p):
    name = draw(st.sampled_from(["has_lo", "has_hi"]))
    p[name] = _wrong_shape(draw, p[name], VECTOR_FAULTS)


def fault_q_idx(draw, p):
    _out_of_range_q_idx(draw, p)


FAULTS_IN_ORDER = [
    (fault_q0, RuntimeError, Q0_MSG),
    (fault_targets, RuntimeError, TARGETS_MSG),
    (fault_no_targets, RuntimeError, EMPTY_MSG),
    (fault_counts, RuntimeError, COUNTS_MSG),
    (fault_flat, RuntimeError, FLAT_MSG),
    (fault_negative_count, ValueError, LENGTH_MSG),
    (fault_limits, RuntimeError, LIMITS_MSG),
    (fault_flags, RuntimeError, FLAGS_MSG),
    (fault_q_idx, RuntimeError, Q_IDX_MSG),
]


@st.composite
def faulty_calls(draw, first):
    """Arguments with fault `first` and any of the faults checked after it, in lossless
    layouts; with first=None, also an argument the binding cannot convert."""
    p = draw(logical_problems(min_chains=2, min_joints=1))
    opts = {name: draw(option_values(name)) for name in OPTION_NAMES if draw(st.booleans())}
    start = 0 if first is None else first
    planned = [start] + [k for k in range(start + 1, len(FAULTS_IN_ORDER)) if draw(st.booleans())]
    for k in planned:
        FAULTS_IN_ORDER[k][0](draw, p)
    if first is None:
        if draw(st.booleans()):
            p[draw(st.sampled_from(ARRAY_NAMES + LIMIT_NAMES))] = draw(st.sampled_from(GARBAGE))
        else:
            name = draw(st.sampled_from(["nq"] + OPTION_NAMES))
            bad = draw(st.sampled_from(BAD_SCALARS[name if name in BAD_SCALARS else "float"]))
            (p if name == "nq" else opts)[name] = bad
    passed = {name: draw(presented(p[name], as_is=AS_IS, lossless=True))
              for name in ARRAY_NAMES + LIMIT_NAMES}
    passed["nq"] = p["nq"]
    passed.update(opts)
    return passed, draw(st.sampled_from(["keywords", "positional", "thirteen"]))


@pytest.mark.parametrize("first", [None] + list(range(len(FAULTS_IN_ORDER))),
                         ids=["conversion"] + [f[0].__name__[6:] for f in FAULTS_IN_ORDER])
@settings(PROPERTY, max_examples=15)
@given(data=st.data())
def test_the_first_failing_check_is_reported_whatever_faults_follow(first, data):
    passed, style = data.draw(faulty_calls(first))
    before = snapshot(passed)
    expected = outcome(expected_call, passed)
    if first is None:
        assert isinstance(expected, Refused) and expected.kind is TypeError
    else:
        _, kind, message = FAULTS_IN_ORDER[first]
        assert isinstance(expected, Refused) and (expected.kind, expected.message) == (kind,
                                                                                      message)
    assert_refused(expected, lambda: invoke(passed, style))
    assert snapshot(passed) == before
