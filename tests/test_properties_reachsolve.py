"""Generated chains, limits, arguments and options for ChainIKDls.

Whatever the caller passes (any joint code, q_idx, axis, origin or limit value,
any argument shape, dtype or memory layout, any option value), the constructor
and both solve methods either return the documented result or raise one of the
documented errors with its exact text; they never change their inputs, and a
refused call leaves the object as it was.

The solver's 6x6 solve is not bit-exact in the reference, so a run is not
replayed; what is checked exactly is what the result says about itself: the
error norms belong to the returned joint vector (recomputed with the exact
reference chain walk), the returned vector is the start vector or a clamped
one, and a batch sample is solve on that sample.

The expected outcome is derived from the arguments the way the binding sees
them: each array argument is what np.array(arg, dtype) makes of it, and an
argument NumPy or the scalar conversions cannot take is the binding's TypeError.
"""

import math

import numpy as np
from hypothesis import event, given
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import reference as ref
from argcheck import (assert_refused, bits, convert, convert_float, convert_int32, INT32_MAX,
                      INT32_MIN, ODD_BOTTOMS, other_shape, outcome, presented, rarely, Refused,
                      same_value, snapshot)
from _reachsolve import ChainIKDls
from drawn import (CAST_WARNINGS, chain_joints, INF, limit_arrays, NAN, PROPERTY, rigid_poses,
                   SPECIAL_AXES, UNIT_AXES, values)

pytestmark = CAST_WARNINGS

AS_IS = 2  # how often an array is passed unchanged, against each other way to pass it
KEYS = ["q", "success", "iters", "err_norm", "pos_err", "ori_err", "method", "jacobian"]
CHAIN_MSG = "ChainIKDls: inconsistent joint array shapes"
Q_IDX_MSG = "ChainIKDls: q_idx entries must be below n_dof"

axes_values = st.one_of(st.sampled_from(SPECIAL_AXES + UNIT_AXES),
                        st.sampled_from(SPECIAL_AXES + UNIT_AXES),
                        st.tuples(values, values, values))


@st.composite
def chains(draw, valid):
    """Logical chain arrays and n_dof; with valid=False, n_dof and q_idx may be refused.
    About half are ordinary arms (driven joints on their own dofs, rigid origins), so that
    runs also converge after some steps."""
    n = draw(st.integers(0, 4))
    if not valid and rarely(draw, 8):
        n_dof = draw(st.sampled_from([-1, -3, INT32_MIN, INT32_MAX]))
    else:
        n_dof = draw(st.integers(0, 4))
    ordinary = 0 < n_dof <= 4 and draw(st.booleans())
    types, q_idx, rows, axes = draw(chain_joints(n, n_dof, ordinary, axes_values))
    if n and not valid and rarely(draw, 6):
        # Out-of-range indices, at any joint.
        q_idx[draw(st.integers(0, n - 1))] = draw(st.sampled_from(
            [max(n_dof, 0), min(max(n_dof, 0) + 1, INT32_MAX), INT32_MAX]))
    return {
        "types": np.array(types, dtype=np.int32),
        "q_idx": np.array(q_idx, dtype=np.int32),
        "T_origin": np.array(rows, dtype=np.float64).reshape(n, 16),
        "axes": np.array(axes, dtype=np.float64).reshape(n, 3),
        "n_dof": n_dof,
    }


def constructor_limits(n_dof):
    """q_limit_lo, q_limit_hi, has_limit_lo, has_limit_hi for n_dof entries."""
    return limit_arrays(n_dof if 0 <= n_dof <= 8 else 0, wide=2**40)


# ---------------------------------------------------------------------------
# The outcome the binding and the C++ checks must produce
# ---------------------------------------------------------------------------

class Solver:
    """What a constructed ChainIKDls holds, as plain Python values for the reference."""

    def __init__(self, types, q_idx, T_origin, axes, n_dof, end, lo, hi, has_lo, has_hi):
        self.model = (types.tolist(), q_idx.tolist(), T_origin.tolist(), axes.tolist())
        self.n_dof, self.end = n_dof, end
        self.limits = (lo.tolist(), hi.tolist(), (has_lo != 0).tolist(), (has_hi != 0).tolist())

    def fk(self, q):
        return ref.fk(*self.model, list(q), self.end)


def expected_solver(passed):
    """The Solver a constructor call builds, or Refused with what it raises. Every argument
    is converted by the binding before the checks run, in their documented order."""
    types, q_idx = convert(passed[0], np.int32), convert(passed[1], np.int32)
    T_origin, axes = convert(passed[2], np.float64), convert(passed[3], np.float64)
    n_dof, end = convert_int32(passed[4]), convert_int32(passed[5])
    lo, hi = convert(passed[6], np.float64), convert(passed[7], np.float64)
    has_lo, has_hi = convert(passed[8], np.int32), convert(passed[9], np.int32)
    n = types.shape[0] if types.ndim == 1 else -1
    if q_idx.shape != (n,) or T_origin.shape != (n, 16) or axes.shape != (n, 3):
        raise Refused(RuntimeError, CHAIN_MSG)
    if lo.shape != (n_dof,):
        raise Refused(RuntimeError, "q_limit_lo length must match n_dof")
    if hi.shape != (n_dof,):
        raise Refused(RuntimeError, "q_limit_hi length must match n_dof")
    if has_lo.shape != (n_dof,) or has_hi.shape != (n_dof,):
        raise Refused(RuntimeError, "has_limit_* length must match n_dof")
    if any(i >= n_dof for i in q_idx.tolist()):
        raise Refused(RuntimeError, Q_IDX_MSG)
    return Solver(types, q_idx, T_origin, axes, n_dof, end, lo, hi, has_lo, has_hi)


@st.composite
def end_joint_indices(draw, n, valid):
    if rarely(draw, 6):
        extremes = [INT32_MIN, INT32_MAX, 1000, np.int64(1)]
        return draw(st.sampled_from(extremes if valid else extremes + [2**31, 1.0]))
    return draw(st.integers(-2, n + 1))


@st.composite
def constructor_arguments(draw, valid):
    """The ten constructor arguments as passed; valid=True keeps every shape and value
    conversion that the constructor accepts, though not every layout and dtype."""
    c = draw(chains(valid))
    arrays = [c["types"], c["q_idx"], c["T_origin"], c["axes"]]
    arrays += draw(constructor_limits(c["n_dof"]))
    if not valid and rarely(draw, 4):
        k = draw(st.integers(0, 7))
        arrays[k] = other_shape(draw, arrays[k])
    passed = [draw(presented(a, as_is=AS_IS, garbage=not valid and rarely(draw, 40),
                             unsigned=not valid)) for a in arrays]
    n_dof = c["n_dof"]
    if not valid and rarely(draw, 8):
        n_dof = draw(st.sampled_from([np.int64(n_dof), np.int32(n_dof), 2**31, -(2**31) - 1,
                                      float(n_dof)]))
    end = draw(end_joint_indices(len(c["types"]), valid))
    return passed[:4] + [n_dof, end] + passed[4:]


# ---------------------------------------------------------------------------
# Inputs are only read
# ---------------------------------------------------------------------------

# ---------------------------------------------------------------------------
# Call arguments and options
# ---------------------------------------------------------------------------

@st.composite
def targets_and_starts(draw, solver):
    """A target pose and a start vector; a reached target may start close to its solution."""
    kind = draw(st.sampled_from(["reached", "reached", "rigid", "odd_bottom", "raw"]))
    q0 = draw(start_vectors(solver.n_dof))
    if kind == "reached":
        q = [draw(st.floats(-2.0, 2.0)) for _ in range(solver.n_dof)]
        if draw(st.booleans()):
            shift = draw(st.sampled_from([0.0, 1e-3, 0.01, 0.1, 0.3]))
            q0 = np.array(q) + shift * np.cos(np.arange(solver.n_dof))
        return np.array(solver.fk(q), dtype=np.float64), q0
    if kind == "raw":
        return draw(hnp.arrays(np.float64, (4, 4), elements=values)), q0
    if kind == "odd_bottom":
        return draw(rigid_poses(draw(st.sampled_from(ODD_BOTTOMS)))), q0
    return draw(rigid_poses()), q0


def targets(solver):
    return targets_and_starts(solver).map(lambda pair: pair[0])


@st.composite
def start_vectors(draw, n_dof):
    return np.array([draw(st.one_of(st.floats(-2.0, 2.0), st.floats(-2.0, 2.0), values))
                     for _ in range(max(n_dof, 0))], dtype=np.float64)


BAD_POSE_SHAPES = [(), (16,), (4,), (4, 3), (3, 4), (1, 4, 4), (4, 4, 1), (0, 4), (4, 16)]

OPTION_NAMES = ["max_iters", "pos_tol", "ori_tol", "min_damping", "max_damping", "base_step",
                "pos_weight", "ori_weight", "adaptive_damping", "adaptive_step", "max_step_norm"]
DEFAULTS = dict(max_iters=200, pos_tol=0.001, ori_tol=0.001, min_damping=0.0001,
                max_damping=0.05, base_step=1.0, pos_weight=1.0, ori_weight=1.0,
                adaptive_damping=True, adaptive_step=True, max_step_norm=0.5)
FLOAT_SPECIALS = [0.0, -0.0, -1.0, NAN, INF, -INF, 1e-300, 1e300, 3, np.float32(0.25)]
OPTION_VALUES = {
    "pos_tol": [1e-3, 0.01, 0.05, 0.5, 10.0],
    "ori_tol": [1e-3, 0.01, 0.05, 0.5, 10.0],
    "min_damping": [1e-4, 1e-2, 0.05],
    "max_damping": [0.05, 0.5, 1e-4],
    "base_step": [1.0, 0.5, 2.0],
    "pos_weight": [1.0, 0.5, 2.0],
    "ori_weight": [1.0, 0.5, 2.0],
    "max_step_norm": [0.5, 0.1, 10.0],
}
BAD_OPTION_VALUES = {"max_iters": [2.0, 2**31, -(2**31) - 1, "3", None],
                     "float": ["small", None, b"1"], "bool": ["yes", b"1"]}


@st.composite
def option_values(draw, name):
    if rarely(draw, 150):
        kind = name if name == "max_iters" else "bool" if name.startswith("adaptive") else "float"
        return draw(st.sampled_from(BAD_OPTION_VALUES[kind]))
    if name == "max_iters":
        # Small, so that a run stays short; never huge, so that a NaN run cannot go on forever.
        return draw(st.one_of(st.sampled_from([20, 15, 8, np.int64(12), np.int32(20)]),
                              st.integers(0, 20),
                              st.sampled_from([0, 1, -1, -3, INT32_MIN])))
    if name in ("adaptive_damping", "adaptive_step"):
        return draw(st.sampled_from([True, False, np.True_, np.False_]))
    if rarely(draw, 10):
        return draw(st.sampled_from(FLOAT_SPECIALS))
    return draw(st.sampled_from(OPTION_VALUES[name]))


@st.composite
def options(draw):
    """(positional options, keyword options) as passed: a prefix by position, some of the
    rest by keyword, the others left to their defaults."""
    given_values = {}
    for name in OPTION_NAMES:
        if name == "max_iters" or draw(st.integers(0, 2)) > 0:
            given_values[name] = draw(option_values(name))
    n_positional = draw(st.sampled_from([0, 0, 0, 1, 4, 11]))
    positional = tuple(given_values.get(name, DEFAULTS[name])
                       for name in OPTION_NAMES[:n_positional])
    keywords = {k: v for k, v in given_values.items() if k not in OPTION_NAMES[:n_positional]}
    return positional, keywords


def expected_options(positional, keywords):
    opts = dict(DEFAULTS)
    opts.update(zip(OPTION_NAMES, positional))
    opts.update(keywords)
    out = {}
    for name, v in opts.items():
        if name == "max_iters":
            out[name] = convert_int32(v)
        elif name in ("adaptive_damping", "adaptive_step"):
            if isinstance(v, (str, bytes)):
                raise Refused(TypeError)
            out[name] = bool(v)
        else:
            out[name] = convert_float(v)
    return out


def expected_call(check_arrays, arrays, n_dof, positional, keywords):
    """(options, converted arrays): the binding converts every argument before the checks."""
    opts = expected_options(positional, keywords)
    converted = [convert(a, np.float64) for a in arrays]
    return opts, check_arrays(*converted, n_dof)


def expected_solve_arrays(target, q0, n_dof):
    if target.shape != (4, 4):
        raise Refused(RuntimeError, "target_pose must be (4, 4)")
    if q0.shape != (n_dof,):
        raise Refused(RuntimeError, "q0 must be (n_dof,)")
    return target, q0


def expected_batch_arrays(targets_, q0, n_dof):
    if targets_.ndim != 3 or targets_.shape[1:] != (4, 4):
        raise Refused(RuntimeError, "target_poses must be (B, 4, 4)")
    if q0.ndim != 2 or q0.shape[1] != n_dof:
        raise Refused(RuntimeError, "q0_batch must be (B, n_dof)")
    if q0.shape[0] != targets_.shape[0]:
        raise Refused(RuntimeError, "target_poses and q0_batch batch dimension mismatch")
    if targets_.shape[0] < 1:
        raise Refused(RuntimeError, "batch size B must be >= 1")
    return targets_, q0


# ---------------------------------------------------------------------------
# What a result must say about itself
# ---------------------------------------------------------------------------

def pose_errors(solver, target, q):
    """Unweighted position and orientation error vectors at q, with the exact reference walk."""
    T = solver.fk(q)
    Rt = [[float(target[r][c]) for c in range(3)] for r in range(3)]
    p_err = [float(target[r][3]) - T[r][3] for r in range(3)]
    return p_err, ref.rotation_error(T, Rt)


def weighted_error(solver, target, q, opts):
    p_err, w = pose_errors(solver, target, q)
    return ref._norm([opts["pos_weight"] * x for x in p_err] + [opts["ori_weight"] * x for x in w])


def is_clamped(solver, q):
    return bits(ref.clamp_to_limits(q, *solver.limits)) == bits(q)


def check_solution(solver, target, q0, opts, r):
    """The properties of one solve result dict, given the converted arguments."""
    assert list(r) == KEYS
    assert r["method"] == "dls" and type(r["method"]) is str
    assert r["jacobian"] == "analytic" and type(r["jacobian"]) is str
    q = r["q"]
    assert type(q) is list and len(q) == solver.n_dof and all(type(x) is float for x in q)
    assert type(r["success"]) is bool and type(r["iters"]) is int
    assert all(type(r[k]) is float for k in ("err_norm", "pos_err", "ori_err"))

    p_err, w = pose_errors(solver, target, q)
    assert same_value(r["pos_err"], ref._norm(p_err))
    assert same_value(r["ori_err"], ref._norm(w))

    max_iters, success, err_norm = opts["max_iters"], r["success"], r["err_norm"]
    if max_iters < 1:
        event("no iteration")
        assert bits(q) == bits(q0)
        assert (success, r["iters"], err_norm) == (False, max_iters, INF)
        return
    if success:
        event("converged in iteration 1" if r["iters"] == 1 else "converged later")
        assert 1 <= r["iters"] <= max_iters
        assert r["pos_err"] < opts["pos_tol"] and r["ori_err"] < opts["ori_tol"]
        assert same_value(err_norm, weighted_error(solver, target, q, opts))
        if r["iters"] == 1:
            assert bits(q) == bits(q0)
        else:
            assert is_clamped(solver, q)
        return
    assert r["iters"] == max_iters
    assert not math.isnan(err_norm) and err_norm >= 0.0
    err_q0 = weighted_error(solver, target, q0, opts)
    if err_norm == INF:
        # No evaluation had an error below infinity, so the start is returned as it came.
        event("not converged, no finite error")
        assert bits(q) == bits(q0)
        assert not err_q0 < INF
        return
    event("not converged, best iterate")
    assert err_norm == weighted_error(solver, target, q, opts)
    if not math.isnan(err_q0):
        assert err_norm <= err_q0
    assert bits(q) == bits(q0) or is_clamped(solver, q)


def assert_same_result(a, b):
    assert list(a) == list(b)
    for k in KEYS:
        if k == "q" or isinstance(a[k], float):
            assert bits(a[k]) == bits(b[k]), k
        else:
            assert a[k] == b[k], k


# ---------------------------------------------------------------------------
# Properties
# ---------------------------------------------------------------------------

def build(data, valid):
    """A ChainIKDls from generated arguments and what it must hold, or None once its refusal
    has been checked."""
    passed = data.draw(constructor_arguments(valid), label="constructor arguments")
    before = snapshot(passed)
    expected = outcome(expected_solver, passed)
    if isinstance(expected, Refused):
        assert_refused(expected, lambda: ChainIKDls(*passed))
        assert snapshot(passed) == before
        return None
    ik = ChainIKDls(*passed)
    assert snapshot(passed) == before
    event("built")
    return ik, expected


def probe(ik, solver):
    """A short run towards a pose the chain reaches: a refused call in between must not
    change its result."""
    q_true = np.linspace(-0.5, 0.5, solver.n_dof)
    target = np.array(solver.fk(q_true))
    q0 = q_true + 0.05
    opts = dict(DEFAULTS, max_iters=8, pos_tol=0.01, ori_tol=0.01)
    r = ik.solve(target, q0, max_iters=8, pos_tol=0.01, ori_tol=0.01)
    check_solution(solver, target, q0, opts, r)
    return r


@PROPERTY
@given(data=st.data())
def test_constructor_builds_the_chain_or_reports_the_first_failing_check(data):
    built = build(data, valid=False)
    if built is None:
        return
    ik, solver = built
    # The start vector comes back unevaluated, and its errors are those of the stored chain.
    q0 = np.linspace(-1.0, 1.0, solver.n_dof)
    target = data.draw(targets(solver), label="target")
    r = ik.solve(target, q0, max_iters=0)
    check_solution(solver, target, q0, dict(DEFAULTS, max_iters=0), r)
    probe(ik, solver)


@st.composite
def solve_arguments(draw, n_dof, solver):
    target, q0 = draw(targets_and_starts(solver))
    if rarely(draw, 6):
        target = draw(hnp.arrays(np.float64, draw(st.sampled_from(BAD_POSE_SHAPES)),
                                 elements=values))
    if rarely(draw, 6):
        q0 = draw(hnp.arrays(np.float64, draw(st.sampled_from(
            [(), (n_dof + 1,), (1, n_dof), (n_dof, 1), (2, n_dof)])), elements=values))
    return (draw(presented(target, as_is=AS_IS, garbage=rarely(draw, 30))),
            draw(presented(q0, as_is=AS_IS, garbage=rarely(draw, 30))))


def call_solve(ik, method, arrays, positional, keywords):
    return getattr(ik, method)(*arrays, *positional, **keywords)


@PROPERTY
@given(data=st.data())
def test_solve_returns_a_self_consistent_result_or_the_documented_error(data):
    built = build(data, valid=True)
    if built is None:
        return
    ik, solver = built
    first = probe(ik, solver)
    for _ in range(2):
        arrays = data.draw(solve_arguments(solver.n_dof, solver), label="target_pose, q0")
        positional, keywords = data.draw(options(), label="options")
        before = snapshot(list(arrays) + list(positional) + list(keywords.values()))
        expected = outcome(expected_call, expected_solve_arrays, arrays, solver.n_dof,
                           positional, keywords)
        if isinstance(expected, Refused):
            assert_refused(expected, lambda: call_solve(ik, "solve", arrays, positional, keywords))
        else:
            opts, (target, q0) = expected
            r = call_solve(ik, "solve", arrays, positional, keywords)
            check_solution(solver, target, q0, opts, r)
            # Nothing is kept between calls: the same call gives the same bits.
            assert_same_result(call_solve(ik, "solve", arrays, positional, keywords), r)
        assert snapshot(list(arrays) + list(positional) + list(keywords.values())) == before
    assert_same_result(probe(ik, solver), first)


@st.composite
def batch_arguments(draw, n_dof, solver):
    B = draw(st.sampled_from([1, 1, 2, 3]))
    if draw(st.integers(0, 3)) == 0:
        # One target for every sample, passed as a zero-stride broadcast.
        shared = draw(targets(solver))
        poses = np.broadcast_to(shared, (B, 4, 4))
        q0 = np.array([draw(start_vectors(n_dof)) for _ in range(B)])
    else:
        pairs = [draw(targets_and_starts(solver)) for _ in range(B)]
        poses = np.array([p for p, _ in pairs])
        q0 = np.array([q for _, q in pairs])
    poses, q0 = poses.reshape(B, 4, 4), q0.reshape(B, max(n_dof, 0))
    wrong = draw(st.sampled_from([None] * 9 + ["poses", "q0", "rows"]))
    if wrong == "poses":
        poses = draw(st.sampled_from([
            poses[0], poses[:, :, :3], poses.reshape(B, 16), poses[..., None],
            np.zeros((B, 3, 4)), np.float64(1.0)]))
    elif wrong == "q0":
        q0 = draw(st.sampled_from([q0[0], np.zeros((B, n_dof + 1)), q0[..., None]]))
    elif wrong == "rows":
        # Batch dimensions that differ or are empty.
        rows = draw(st.sampled_from([(0, B), (B, 0), (0, 0), (B, B + 1)]))
        poses = poses[:rows[0]]
        q0 = np.concatenate([q0, q0[:1]]) if rows[1] > B else q0[:rows[1]]
    return (draw(presented(poses, as_is=AS_IS, garbage=rarely(draw, 30))),
            draw(presented(q0, as_is=AS_IS, garbage=rarely(draw, 30))))


def assert_batch_result_layout(r, B, n_dof):
    assert list(r) == KEYS
    assert r["method"] == "dls" and r["jacobian"] == "analytic"
    layout = {"q": (np.float64, (B, n_dof)), "success": (np.uint8, (B,)),
              "iters": (np.int32, (B,)), "err_norm": (np.float64, (B,)),
              "pos_err": (np.float64, (B,)), "ori_err": (np.float64, (B,))}
    for key, (dtype, shape) in layout.items():
        a = r[key]
        assert type(a) is np.ndarray and a.dtype == dtype and a.shape == shape, key
        assert a.flags.c_contiguous and a.flags.writeable, key
    assert set(r["success"].tolist()) <= {0, 1}


@PROPERTY
@given(data=st.data())
def test_solve_batch_sample_is_solve_on_that_sample_or_the_documented_error(data):
    built = build(data, valid=True)
    if built is None:
        return
    ik, solver = built
    first = probe(ik, solver)
    arrays = data.draw(batch_arguments(solver.n_dof, solver), label="target_poses, q0_batch")
    positional, keywords = data.draw(options(), label="options")
    before = snapshot(list(arrays) + list(positional) + list(keywords.values()))
    expected = outcome(expected_call, expected_batch_arrays, arrays, solver.n_dof,
                       positional, keywords)
    if isinstance(expected, Refused):
        assert_refused(expected,
                       lambda: call_solve(ik, "solve_batch", arrays, positional, keywords))
    else:
        opts, (poses, q0) = expected
        r = call_solve(ik, "solve_batch", arrays, positional, keywords)
        B = len(poses)
        event(f"batch of {B}")
        assert_batch_result_layout(r, B, solver.n_dof)
        for i in range(B):
            one = ik.solve(poses[i], q0[i], *positional, **keywords)
            sample = {k: (r[k][i].tolist() if k in KEYS[:6] else r[k]) for k in KEYS}
            sample["success"] = bool(sample["success"])
            assert_same_result(sample, one)
            check_solution(solver, poses[i], q0[i], opts, one)
    assert snapshot(list(arrays) + list(positional) + list(keywords.values())) == before
    assert_same_result(probe(ik, solver), first)
