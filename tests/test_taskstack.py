import math
import re

import numpy as np
import pytest

import _taskstack
from _taskstack import solve_multichain_dls

import reference as ref
from arms import make_chain, origin_row, rot_z, torso_arms
from chains import random_chain

ARGS = ("q0", "targets", "joint_counts", "types_flat", "q_idx_flat", "T_origin_flat",
        "axes_flat", "nq")
OPTIONS = ("max_iters", "pos_tol", "ori_tol", "damping", "step_limit")
LIMITS = ("q_lo", "q_hi", "has_lo", "has_hi")
DEFAULTS = {"max_iters": 200, "pos_tol": 0.001, "ori_tol": 0.001, "damping": 0.001,
            "step_limit": 0.2}


def problem(chain_list, nq, targets, q0, q_lo=None, q_hi=None, has_lo=None, has_hi=None):
    """Keyword arguments of one call: the chains' joints concatenated into the flat arrays."""
    return {
        "q0": np.asarray(q0, dtype=np.float64),
        "targets": np.asarray(targets, dtype=np.float64).reshape(-1, 4, 4),
        "joint_counts": np.array([len(c["types"]) for c in chain_list], dtype=np.int32),
        "types_flat": np.concatenate([c["types"] for c in chain_list]).astype(np.int32),
        "q_idx_flat": np.concatenate([c["q_idx"] for c in chain_list]).astype(np.int32),
        "T_origin_flat": np.concatenate([c["T_origin"] for c in chain_list]).reshape(-1, 16),
        "axes_flat": np.concatenate([c["axes"] for c in chain_list]).reshape(-1, 3),
        "nq": nq,
        "q_lo": np.full(nq, -10.0) if q_lo is None else np.asarray(q_lo, dtype=np.float64),
        "q_hi": np.full(nq, 10.0) if q_hi is None else np.asarray(q_hi, dtype=np.float64),
        "has_lo": np.zeros(nq, np.int32) if has_lo is None else np.asarray(has_lo, np.int32),
        "has_hi": np.zeros(nq, np.int32) if has_hi is None else np.asarray(has_hi, np.int32),
    }


def end_pose(chain, q):
    return np.array(ref.fk(chain["types"], chain["q_idx"], chain["T_origin"], chain["axes"], q))


def reachable_problem(n_arms, seed=0, spare=0):
    arms, nq, home, lo, hi = torso_arms(n_arms, spare)
    rng = np.random.default_rng(seed)
    q_true = np.clip(home + rng.uniform(-0.25, 0.25, nq), lo, hi)
    targets = [end_pose(arm, q_true) for arm in arms]
    return arms, problem(arms, nq, targets, home, lo, hi, np.ones(nq), np.ones(nq))


def prismatic_x():
    """One prismatic joint along x on q[0]: the step and the error are plain numbers."""
    return make_chain([(2, 0, origin_row(), (1, 0, 0))], 1)


def target_at(x):
    T = np.eye(4)
    T[0, 3] = x
    return T


def raises_binding_type_error():
    return pytest.raises(TypeError, match="^" + re.escape(
        "solve_multichain_dls(): incompatible function arguments. The following argument types "
        "are supported:\n    1. (q0: "))


def raises_runtime(message):
    return pytest.raises(RuntimeError, match="^" + re.escape(message) + "$")


# Module and registration


def test_module_exposes_the_docstring_and_one_function():
    assert _taskstack.__doc__ == "Multi-chain DLS IK in unified q (stacked tasks), Eigen."
    assert [n for n in dir(_taskstack) if not n.startswith("_")] == ["solve_multichain_dls"]


def test_result_is_a_dict_of_plain_python_values_in_key_order():
    _, kw = reachable_problem(2)
    res = solve_multichain_dls(**kw)
    assert list(res) == ["q", "success", "iters", "pos_err", "ori_err"]
    assert type(res["q"]) is list and all(type(v) is float for v in res["q"])
    assert type(res["success"]) is bool and type(res["iters"]) is int
    assert type(res["pos_err"]) is float and type(res["ori_err"]) is float


@pytest.mark.parametrize("missing", LIMITS)
def test_each_limit_array_is_required(missing):
    _, kw = reachable_problem(2)
    del kw[missing]
    with raises_binding_type_error():
        solve_multichain_dls(**kw)


def test_defaults_apply_when_only_the_leading_arguments_and_limits_are_given():
    # Large start error: the step cap and the tolerances both shape the result.
    _, kw = reachable_problem(2, seed=3)
    kw["q0"] = kw["q0"] + 0.3
    defaulted = solve_multichain_dls(**kw)
    positional = solve_multichain_dls(*[kw[k] for k in ARGS],
                                      *[DEFAULTS[k] for k in OPTIONS],
                                      *[kw[k] for k in LIMITS])
    assert defaulted == positional
    assert defaulted["success"]
    expected = ref.solve_stacked(**dict(kw, **DEFAULTS))
    assert defaulted["iters"] == expected["iters"]
    np.testing.assert_allclose(defaulted["q"], expected["q"], atol=1e-9)


def test_thirteen_positional_arguments_take_the_limits_by_keyword():
    _, kw = reachable_problem(2)
    opts = dict(max_iters=7, pos_tol=1e-4, ori_tol=1e-4, damping=0.01, step_limit=0.1)
    a = solve_multichain_dls(*[kw[k] for k in ARGS], *opts.values(),
                             **{k: kw[k] for k in LIMITS})
    b = solve_multichain_dls(**dict(kw, **opts))
    assert a == b


@pytest.mark.parametrize("name", ["nq", "max_iters"])
def test_int_arguments_refuse_a_python_float(name):
    _, kw = reachable_problem(2)
    kw[name] = float(kw.get(name, 200))
    with raises_binding_type_error():
        solve_multichain_dls(**kw)


def test_float_options_accept_python_ints():
    _, kw = reachable_problem(2)
    a = solve_multichain_dls(**kw, max_iters=3, pos_tol=0, ori_tol=0, damping=0, step_limit=1)
    b = solve_multichain_dls(**kw, max_iters=3, pos_tol=0.0, ori_tol=0.0, damping=0.0,
                             step_limit=1.0)
    assert a == b and not a["success"]


# Checks, in order, with their messages


def _bad(**changes):
    def apply(kw):
        kw.update({k: (v(kw) if callable(v) else v) for k, v in changes.items()})
    return apply


BAD_Q0 = np.zeros(3)
BAD_TARGETS = np.zeros((2, 3, 4))
BAD_FLAT_TYPES = lambda kw: kw["types_flat"][:-1]
BAD_LIMIT = np.zeros(1)

CHECKS = [
    ("q0 wrong length", _bad(q0=BAD_Q0), "q0 must be (nq,) matching nq"),
    ("q0 2-D", _bad(q0=lambda kw: kw["q0"][None]), "q0 must be (nq,) matching nq"),
    ("q0 before targets", _bad(q0=BAD_Q0, targets=BAD_TARGETS), "q0 must be (nq,) matching nq"),
    ("negative nq", _bad(nq=-1), "q0 must be (nq,) matching nq"),
    ("targets (K, 3, 4)", _bad(targets=BAD_TARGETS), "targets must be (K, 4, 4)"),
    ("targets (4, 4)", _bad(targets=np.eye(4)), "targets must be (K, 4, 4)"),
    ("targets (0, 4, 4)", _bad(targets=np.zeros((0, 4, 4))), "need at least one chain target"),
    ("counts too long", _bad(joint_counts=lambda kw: np.append(kw["joint_counts"], 0)),
     "joint_counts must be (K,)"),
    ("counts too short", _bad(joint_counts=lambda kw: kw["joint_counts"][:1]),
     "joint_counts must be (K,)"),
    ("counts 2-D", _bad(joint_counts=lambda kw: kw["joint_counts"][None]),
     "joint_counts must be (K,)"),
    ("types one short", _bad(types_flat=BAD_FLAT_TYPES),
     "flat joint arrays length must equal sum(joint_counts)"),
    ("q_idx one short", _bad(q_idx_flat=lambda kw: kw["q_idx_flat"][:-1]),
     "flat joint arrays length must equal sum(joint_counts)"),
    ("T_origin as (N, 4, 4)", _bad(T_origin_flat=lambda kw: kw["T_origin_flat"].reshape(-1, 4, 4)),
     "flat joint arrays length must equal sum(joint_counts)"),
    ("axes flat (3N,)", _bad(axes_flat=lambda kw: kw["axes_flat"].reshape(-1)),
     "flat joint arrays length must equal sum(joint_counts)"),
    ("flat before limits", _bad(types_flat=BAD_FLAT_TYPES, q_lo=BAD_LIMIT, has_hi=BAD_LIMIT),
     "flat joint arrays length must equal sum(joint_counts)"),
    ("q_lo short", _bad(q_lo=BAD_LIMIT), "q_lo and q_hi must be length nq"),
    ("q_hi 2-D", _bad(q_hi=lambda kw: kw["q_hi"][None]), "q_lo and q_hi must be length nq"),
    ("q limits before flags", _bad(q_hi=BAD_LIMIT, has_lo=BAD_LIMIT),
     "q_lo and q_hi must be length nq"),
    ("has_lo short", _bad(has_lo=BAD_LIMIT), "has_lo and has_hi must be length nq"),
    ("has_hi long", _bad(has_hi=lambda kw: np.append(kw["has_hi"], 1)),
     "has_lo and has_hi must be length nq"),
    ("flags before q_idx range", _bad(has_hi=BAD_LIMIT, q_idx_flat=lambda kw: kw["q_idx_flat"] + 50),
     "has_lo and has_hi must be length nq"),
    ("q_idx at nq", _bad(q_idx_flat=lambda kw: np.where(kw["q_idx_flat"] == 3, kw["nq"],
                                                        kw["q_idx_flat"])),
     "solve_multichain_dls: q_idx_flat entries must be below nq"),
]


@pytest.mark.parametrize("fault, message", [c[1:] for c in CHECKS], ids=[c[0] for c in CHECKS])
def test_checks_report_the_first_fault_with_its_message(fault, message):
    _, kw = reachable_problem(2)
    fault(kw)
    with raises_runtime(message):
        solve_multichain_dls(**kw)


@pytest.mark.parametrize("counts", [[-1, 3], [4, -2], [-5, 7]])
def test_negative_joint_count_that_sums_to_the_flat_length_is_a_length_error(counts):
    # q_idx entries far outside nq: a read of any joint would be refused later with another message.
    chain = make_chain([(1, 99, origin_row(), (0, 0, 1))] * 2, 1)
    kw = problem([chain], 1, [np.eye(4)] * 2, [0.0])
    kw["joint_counts"] = np.array(counts, dtype=np.int32)
    with pytest.raises(ValueError, match="^vector too long$"):
        solve_multichain_dls(**kw)


def test_negative_joint_count_with_a_wrong_flat_length_reports_the_flat_arrays():
    chain = make_chain([(1, 0, origin_row(), (0, 0, 1))] * 2, 1)
    kw = problem([chain], 1, [np.eye(4)] * 2, [0.0])
    kw["joint_counts"] = np.array([-1, 2], dtype=np.int32)
    with raises_runtime("flat joint arrays length must equal sum(joint_counts)"):
        solve_multichain_dls(**kw)


# Solving


@pytest.mark.parametrize("n_arms, seed", [(2, 0), (2, 1), (3, 2), (4, 3)])
def test_stacked_solve_reaches_targets_of_arms_sharing_the_torso(n_arms, seed):
    arms, kw = reachable_problem(n_arms, seed)
    res = solve_multichain_dls(**kw)
    assert res["success"] and 1 < res["iters"] < 200
    # The norms are over all chains together; the tolerances hold per chain.
    assert res["pos_err"] < 1e-3 * math.sqrt(n_arms) and res["ori_err"] < 1e-3 * math.sqrt(n_arms)
    q = np.array(res["q"])
    assert np.all(q >= kw["q_lo"]) and np.all(q <= kw["q_hi"])
    for arm, target in zip(arms, kw["targets"]):
        T = end_pose(arm, q)
        assert np.linalg.norm(T[:3, 3] - target[:3, 3]) < 1e-3
        w = ref.rotation_error(T[:3, :3].tolist(), target[:3, :3].tolist())
        assert np.linalg.norm(w) < 1e-3


@pytest.mark.parametrize("flag, start, expected", [
    (0, 0.7, 0.7),    # no limit: the entry keeps its start value
    (0, 5.0, 5.0),
    (1, 5.0, 1.0),    # clamped to the upper limit after the first step
    (2, 5.0, 1.0),    # any nonzero flag is an active limit
    (-1, 5.0, 1.0),
])
def test_entry_no_chain_drives_keeps_its_start_value_up_to_clamping(flag, start, expected):
    arms, kw = reachable_problem(2, spare=1)
    kw["has_hi"] = np.where(np.arange(kw["nq"]) == kw["nq"] - 1, flag, 1).astype(np.int32)
    kw["q0"] = kw["q0"].copy()
    kw["q0"][-1] = start
    res = solve_multichain_dls(**kw)
    assert res["success"] and res["iters"] > 1
    assert res["q"][-1] == expected


@pytest.mark.parametrize("empty_target_x, converges", [(0.0, True), (0.5, False)])
def test_empty_chain_still_takes_part_in_the_stacked_task(empty_target_x, converges):
    arm, nq = prismatic_x(), 1
    empty = make_chain([], nq)
    kw = problem([arm, empty, arm], nq, [target_at(0.3), target_at(empty_target_x), target_at(0.3)],
                 [0.0])
    res = solve_multichain_dls(**kw, max_iters=30)
    assert res["success"] is converges
    if converges:
        assert abs(res["q"][0] - 0.3) < 1e-3
    else:
        # The empty chain's error is its target translation and stays in the position norm.
        assert res["iters"] == 30
        assert res["pos_err"] == pytest.approx(0.5, abs=1e-3)


@pytest.mark.parametrize("max_iters", [0, -3])
def test_no_iterations_return_q0_unchanged_and_zero_errors(max_iters):
    _, kw = reachable_problem(2)
    kw["q0"] = kw["q_hi"] + 1.0  # outside every limit: q0 is not clamped
    res = solve_multichain_dls(**kw, max_iters=max_iters)
    assert res == {"q": kw["q0"].tolist(), "success": False, "iters": max_iters,
                   "pos_err": 0.0, "ori_err": 0.0}


def test_start_within_tolerance_succeeds_at_once_without_clamping():
    arms, nq, home, lo, hi = torso_arms(2)
    q0 = home.copy()
    q0[3] = hi[3] + 0.5
    targets = [end_pose(a, q0) for a in arms]
    res = solve_multichain_dls(**problem(arms, nq, targets, q0, lo, hi, np.ones(nq), np.ones(nq)))
    assert res["success"] and res["iters"] == 1
    assert res["q"] == q0.tolist()
    assert res["pos_err"] < 1e-12 and res["ori_err"] < 1e-12


def test_not_converged_returns_the_best_iterate_with_the_errors_of_the_last():
    # The lower limit sits beyond the target: the first step overshoots into the clamp and every
    # later iterate is worse than the start.
    kw = problem([prismatic_x()], 1, [target_at(1.0)], [0.9], q_lo=[2.0], has_lo=[1])
    res = solve_multichain_dls(**kw, max_iters=3)
    assert res == {"q": [0.9], "success": False, "iters": 3, "pos_err": 1.0, "ori_err": 0.0}


@pytest.mark.parametrize("pos_tol, success", [
    (0.5, False),                       # a norm equal to its tolerance fails
    (math.nextafter(0.5, 1.0), True),
    (math.nan, False),                  # a NaN tolerance can never be met
])
def test_a_chain_passes_only_when_its_norms_are_strictly_below_the_tolerances(pos_tol, success):
    kw = problem([prismatic_x()], 1, [target_at(0.5)], [0.0])
    res = solve_multichain_dls(**kw, max_iters=1, pos_tol=pos_tol)
    assert (res["success"], res["iters"], res["pos_err"]) == (success, 1, 0.5)


@pytest.mark.parametrize("bad", ["position", "rotation", "both"])
def test_a_nan_target_never_reports_success(bad):
    arms, kw = reachable_problem(2)
    targets = kw["targets"].copy()
    if bad in ("position", "both"):
        targets[1, 0, 3] = math.nan
    if bad in ("rotation", "both"):
        targets[1, 0, 0] = math.nan
    kw["targets"] = targets
    res = solve_multichain_dls(**kw, max_iters=40)
    assert res["success"] is False and res["iters"] == 40
    # No evaluated error was ever a number, so the best iterate is still the start.
    assert res["q"] == kw["q0"].tolist()
    assert math.isnan(res["pos_err"]) or math.isnan(res["ori_err"])


@pytest.mark.parametrize("step_limit, q, success", [
    (0.0, 1.0, True),                 # no cap: one undamped step lands on the target
    (-1.0, 1.0, True),
    (math.nan, 1.0, True),
    (1.0, 1.0, True),                 # a step whose norm equals the cap is not scaled
    (0.25, 0.25 / (1.0 + 1e-15), False),
])
def test_step_limit_caps_only_positive_limits_below_the_step_norm(step_limit, q, success):
    kw = problem([prismatic_x()], 1, [target_at(1.0)], [0.0])
    res = solve_multichain_dls(**kw, max_iters=2, damping=0.0, step_limit=step_limit)
    assert (res["q"], res["success"]) == ([q], success)


def six_axes():
    """Prismatic x, y, z then revolute x, y, z at one point: J = I at q = 0, ratio exactly 1."""
    return make_chain([(2, 0, origin_row(), (1, 0, 0)), (2, 1, origin_row(), (0, 1, 0)),
                       (2, 2, origin_row(), (0, 0, 1)), (1, 3, origin_row(), (1, 0, 0)),
                       (1, 4, origin_row(), (0, 1, 0)), (1, 5, origin_row(), (0, 0, 1))], 6)


D = 0.01
MIN, GEO, MAX = D * D, (50 * D) * D, (50 * D) ** 2   # lambda squared of the three choices


@pytest.mark.parametrize("chain_list, x, angle, lam2", [
    ([six_axes()], 0.005, 0.0, MIN),
    ([six_axes()], 0.01, 0.0, GEO),             # score at 0.01 is no longer small
    ([six_axes()], 0.05, 0.0, GEO),             # score at 0.05 is not yet large
    ([six_axes()], 0.0501, 0.0, MAX),
    ([six_axes()], 0.0, 0.015, MIN),            # orientation weighs half: score 0.0075
    ([six_axes()], 0.0, 0.06, GEO),
    ([six_axes()] * 2, 0.001, 0.0, GEO),        # two equal tasks: ratio exactly 2
    ([prismatic_x()], 0.001, 0.0, MAX),         # rank one: ratio 6
], ids=["small", "score_0.01", "score_0.05", "large", "small_turn", "turn", "ratio_2", "rank_1"])
def test_damping_follows_the_conditioning_ratio_and_the_error_score(chain_list, x, angle, lam2):
    nq = chain_list[0]["n_dof"]
    target = target_at(x)
    target[:3, :3] = rot_z(angle)
    kw = problem(chain_list, nq, [target] * len(chain_list), np.zeros(nq))
    res = solve_multichain_dls(**kw, max_iters=2, damping=D, step_limit=0.0)
    # J = [I; ...; I] over K equal tasks: the step is K e / (K + lambda^2).
    K = len(chain_list)
    dof = 5 if angle else 0
    e = ref.rotation_error(np.eye(3).tolist(), rot_z(angle).tolist())[2] if angle else x
    assert res["q"][dof] == pytest.approx(K * e / (K + lam2), rel=1e-12, abs=0)


def test_a_vanishing_jacobian_trace_takes_the_lower_damping():
    # Axis below the normalisation threshold: the column is (1e-11, 0, ...), trace 1e-22.
    chain = make_chain([(2, 0, origin_row(), (1e-11, 0, 0))], 1)
    kw = problem([chain], 1, [target_at(1.0)], [0.0])
    res = solve_multichain_dls(**kw, max_iters=2, damping=1e-9, step_limit=0.0)
    assert res["q"][0] == pytest.approx(1e-11 / (1e-22 + 1e-18), rel=1e-12)


def test_no_driven_joint_and_no_entries_still_iterate_max_iters():
    chain = make_chain([(0, -1, origin_row(None, (0.1, 0.0, 0.0)), (0, 0, 1))], 0)
    kw = problem([chain], 0, [np.eye(4)], np.zeros(0))
    res = solve_multichain_dls(**kw, max_iters=4)
    assert res == {"q": [], "success": False, "iters": 4, "pos_err": 0.1, "ori_err": 0.0}


# Against the reference iteration


def random_problem(seed, n_chains=3, nq=8):
    rng = np.random.default_rng(seed)
    chain_list = [random_chain(rng, int(rng.integers(0, 6)), nq, awkward=False)
                  for _ in range(n_chains)]
    # Share entries between chains: every chain reads from the same small joint vector.
    for c in chain_list:
        c["q_idx"] = np.where(c["q_idx"] >= 0, rng.integers(0, nq, c["q_idx"].shape), -1)
    q_goal = rng.uniform(-1, 1, nq)
    targets = [end_pose(c, q_goal) for c in chain_list]
    has = (rng.random(nq) < 0.5).astype(np.int32)
    return problem(chain_list, nq, targets, rng.uniform(-1, 1, nq), np.full(nq, -1.2),
                   np.full(nq, 1.2), has, has[::-1].copy())


def near_problem(n_arms, seed, offset):
    """Start a small offset away from a reachable solution: the damping passes every branch."""
    arms, nq, home, lo, hi = torso_arms(n_arms)
    rng = np.random.default_rng(seed)
    q_true = home + rng.uniform(-0.2, 0.2, nq)
    targets = [end_pose(a, q_true) for a in arms]
    return problem(arms, nq, targets, q_true + rng.uniform(-offset, offset, nq))


REFERENCE_CASES = [
    ("arms", lambda: reachable_problem(2, seed=5)[1]),
    ("one_arm_near", lambda: near_problem(1, 7, 0.004)),
    ("arms_near", lambda: near_problem(2, 8, 0.002)),
    ("four_arms", lambda: reachable_problem(4, seed=6)[1]),
    ("random_a", lambda: random_problem(11)),
    ("random_b", lambda: random_problem(12, n_chains=2, nq=5)),
]
REFERENCE_OPTIONS = [
    dict(max_iters=1), dict(max_iters=4), dict(max_iters=5, damping=0.05, step_limit=0.0),
    dict(max_iters=3, step_limit=0.05),
]
# Undamped steps only where the stacked rows have full rank (more entries of q than rows):
# a singular undamped system has no stable answer to compare.
REFERENCE_RUNS = [(name, make, opts) for name, make in REFERENCE_CASES
                  for opts in REFERENCE_OPTIONS] + [
    (name, make, dict(max_iters=6, damping=0.0)) for name, make in REFERENCE_CASES[:2]]


@pytest.mark.parametrize("make, opts", [r[1:] for r in REFERENCE_RUNS],
                         ids=["%s-%s" % (r[0], "-".join("%s=%s" % kv for kv in r[2].items()))
                              for r in REFERENCE_RUNS])
def test_iteration_matches_the_reference(make, opts):
    kw = make()
    got = solve_multichain_dls(**kw, **opts)
    want = ref.solve_stacked(**dict(kw, **{**DEFAULTS, **opts}))
    assert (got["success"], got["iters"]) == (want["success"], want["iters"])
    np.testing.assert_allclose(got["q"], want["q"], rtol=1e-9, atol=1e-10)
    np.testing.assert_allclose([got["pos_err"], got["ori_err"]],
                               [want["pos_err"], want["ori_err"]], rtol=1e-8, atol=1e-12)


# Memory layouts


def _strided(a):
    """Same values as a, held every other row with a negative row stride."""
    buf = np.zeros((2 * a.shape[0],) + a.shape[1:], dtype=a.dtype)
    buf[::2] = a[::-1]
    out = buf[::2][::-1]
    assert out.strides[0] < 0 and np.array_equal(out, a)
    return out


@pytest.mark.parametrize("layout", ["strided", "fortran"])
def test_views_give_the_same_result_as_contiguous_copies(layout):
    _, kw = reachable_problem(2, seed=4)
    kw["max_iters"] = 5
    want = solve_multichain_dls(**kw)
    views = dict(kw)
    for k, v in kw.items():
        if not isinstance(v, np.ndarray):
            continue
        if layout == "strided":
            views[k] = _strided(v)
        elif v.ndim > 1:
            # Transposed storage of a 2-D or 3-D array, column slices of it for the 2-D ones.
            views[k] = np.asfortranarray(v)
            if v.ndim == 2:
                wide = np.zeros((v.shape[0], 2 * v.shape[1]), order="F")
                wide[:, 1::2] = v
                views[k] = wide[:, 1::2]
    assert solve_multichain_dls(**views) == want


def test_array_likes_of_other_dtypes_are_cast():
    _, kw = reachable_problem(2, seed=4)
    kw["max_iters"] = 5
    want = solve_multichain_dls(**kw)
    cast = dict(kw, q0=kw["q0"].tolist(), targets=kw["targets"].tolist(),
                joint_counts=kw["joint_counts"].astype(np.int64),
                types_flat=kw["types_flat"].astype(np.float64), has_lo=kw["has_lo"].astype(bool),
                has_hi=kw["has_hi"].astype(np.float64))
    assert solve_multichain_dls(**cast) == want
