import math
import re

import numpy as np
import pytest

import _reachsolve
import reference as ref
from bitcheck import same_bits as same
from arms import arm6, arm7, chain_args, make_chain, origin_row, rot_x, rot_y, rot_z
from chains import AWKWARD_CHAINS, QUARTER_TURN_CHAINS, random_chain, random_rotation

INF = float("inf")
NAN = float("nan")
I16 = origin_row()
MEAN_DAMPING = (0.0001 + 0.05) * 0.5
DEFAULTS = dict(max_iters=200, pos_tol=0.001, ori_tol=0.001, min_damping=0.0001,
                max_damping=0.05, base_step=1.0, pos_weight=1.0, ori_weight=1.0,
                adaptive_damping=True, adaptive_step=True, max_step_norm=0.5)
KEYS = ["q", "success", "iters", "err_norm", "pos_err", "ori_err", "method", "jacobian"]


def limits(chain, lo=None, hi=None, has_lo=None, has_hi=None):
    n = chain["n_dof"]
    return (np.zeros(n) if lo is None else np.asarray(lo, dtype=float),
            np.zeros(n) if hi is None else np.asarray(hi, dtype=float),
            np.zeros(n, np.int32) if has_lo is None else has_lo,
            np.zeros(n, np.int32) if has_hi is None else has_hi)


def build(chain, end=-1, **lim):
    return _reachsolve.ChainIKDls(*chain_args(chain), end, *limits(chain, **lim))


def ref_solve(chain, target, q0, end=-1, lim=None, **opts):
    lo, hi, has_lo, has_hi = limits(chain, **(lim or {}))
    return ref.solve_one(*chain_args(chain), end, lo, hi, has_lo, has_hi,
                         np.asarray(target).tolist(), list(q0), **opts)




def pose(R=None, t=(0.0, 0.0, 0.0)):
    T = np.eye(4)
    if R is not None:
        T[:3, :3] = R
    T[:3, 3] = t
    return T


def axis_rotation(axis, angle):
    u = np.asarray(axis, dtype=float) / np.linalg.norm(axis)
    K = np.array([[0, -u[2], u[1]], [u[2], 0, -u[0]], [-u[1], u[0], 0]])
    return np.eye(3) + math.sin(angle) * K + (1 - math.cos(angle)) * K @ K


# Three slides along x, y, z then three hinges about x, y, z, all at the origin: at q = 0
# the Jacobian is exactly the identity, so a first step can be predicted to the bit.
POINT6 = make_chain([(2, 0, I16, (1, 0, 0)), (2, 1, I16, (0, 1, 0)), (2, 2, I16, (0, 0, 1)),
                     (1, 3, I16, (1, 0, 0)), (1, 4, I16, (0, 1, 0)), (1, 5, I16, (0, 0, 1))],
                    6, id="point6")
SLIDE_X = make_chain([(2, 0, I16, (1, 0, 0))], 1, id="slide_x")
SLIDES3 = make_chain([(2, 0, I16, (1, 0, 0)), (2, 1, I16, (0, 1, 0)), (2, 2, I16, (0, 0, 1))],
                     3, id="slides3")
HINGE_Z = make_chain([(1, 0, I16, (0, 0, 1))], 1, id="hinge_z")


def first_step_from_zero(target, lam, scale, pos_weight=1.0, ori_weight=1.0, cap=None):
    """q after one step of POINT6 from q = 0, in the solver's own order of operations."""
    e = [target[r][3] for r in range(3)] + ref.rotation_error(np.eye(3), target)
    wt = [pos_weight] * 3 + [ori_weight] * 3
    dq = [scale * (wt[k] * ((wt[k] * e[k]) / (wt[k] * wt[k] + lam * lam))) for k in range(6)]
    if cap is not None:
        acc = 0.0
        for x in dq:
            acc = acc + x * x
        n = math.sqrt(acc)
        if n > cap:
            dq = [x * (cap / (n + 1e-15)) for x in dq]
    return [0.0 + x for x in dq]


# ---------------------------------------------------------------------------
# Constructor
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("chain", [
    make_chain([], 0),
    make_chain([], 3),
    make_chain([(1, 0, I16, (0, 0, 1)), (1, 1, I16, (0, 1, 0)), (0, -1, I16, (1, 0, 0)),
                (2, 2, I16, (1, 0, 0)), (1, -3, I16, (0, 0, 1))], 3),
], ids=["empty_no_dof", "empty_three_dof", "five_joints_three_dof"])
def test_chain_length_and_n_dof_are_independent(chain):
    ik = build(chain)
    r = ik.solve(np.eye(4), np.zeros(chain["n_dof"]), max_iters=0)
    assert r["q"] == [0.0] * chain["n_dof"]


def _bad(chain, **changes):
    args = dict(types=chain["types"], q_idx=chain["q_idx"], T_origin=chain["T_origin"],
                axes=chain["axes"], n_dof=chain["n_dof"], end=-1, lo=np.zeros(chain["n_dof"]),
                hi=np.zeros(chain["n_dof"]), has_lo=np.zeros(chain["n_dof"], np.int32),
                has_hi=np.zeros(chain["n_dof"], np.int32))
    args.update(changes)
    return tuple(args.values())


TWO = make_chain([(1, 0, I16, (0, 0, 1)), (2, 1, I16, (1, 0, 0))], 2)
CHAIN_MSG = "ChainIKDls: inconsistent joint array shapes"


@pytest.mark.parametrize("args, message", [
    (_bad(TWO, types=TWO["types"].reshape(1, 2)), CHAIN_MSG),
    (_bad(TWO, types=np.int32(1)), CHAIN_MSG),
    (_bad(TWO, q_idx=np.array([0, 1, 1])), CHAIN_MSG),
    (_bad(TWO, T_origin=TWO["T_origin"][:, :12]), CHAIN_MSG),
    (_bad(TWO, T_origin=TWO["T_origin"].reshape(2, 4, 4)), CHAIN_MSG),
    (_bad(TWO, axes=TWO["axes"][:1]), CHAIN_MSG),
    (_bad(TWO, axes=TWO["axes"].reshape(-1)), CHAIN_MSG),
    (_bad(make_chain([(1, 0, I16, (0, 0, 1))], 1), T_origin=I16), CHAIN_MSG),
    (_bad(TWO, q_idx=np.array([0, 1, 1]), lo=np.zeros(5), has_hi=np.zeros(1)), CHAIN_MSG),
    (_bad(TWO, lo=np.zeros((2, 1))), "q_limit_lo length must match n_dof"),
    (_bad(TWO, lo=np.zeros(3), hi=np.zeros(1)), "q_limit_lo length must match n_dof"),
    (_bad(make_chain([], 0), n_dof=-1), "q_limit_lo length must match n_dof"),
    (_bad(TWO, hi=np.zeros(1), has_lo=np.zeros(1)), "q_limit_hi length must match n_dof"),
    (_bad(TWO, has_lo=np.zeros(3)), "has_limit_* length must match n_dof"),
    (_bad(TWO, has_hi=np.zeros(1)), "has_limit_* length must match n_dof"),
    (_bad(TWO, has_hi=np.zeros((2, 1))), "has_limit_* length must match n_dof"),
    (_bad(TWO, q_idx=np.array([0, 2])), "ChainIKDls: q_idx entries must be below n_dof"),
    (_bad(TWO, q_idx=np.array([5, 1]), has_hi=np.zeros(1)), "has_limit_* length must match n_dof"),
    (_bad(TWO, q_idx=np.array([0, 2]), n_dof=1, lo=np.zeros(1), hi=np.zeros(1),
          has_lo=np.zeros(1), has_hi=np.zeros(1)),
     "ChainIKDls: q_idx entries must be below n_dof"),
], ids=["types_2d", "types_0d", "q_idx_long", "origin_12", "origin_3d", "axes_short",
        "axes_1d", "origin_flat_16", "chain_before_limits", "lo_2d", "lo_before_hi",
        "negative_n_dof", "hi_before_has", "has_lo_long", "has_hi_short", "has_hi_2d",
        "q_idx_at_n_dof", "limits_before_q_idx", "q_idx_above_n_dof"])
def test_constructor_reports_the_first_failing_check(args, message):
    with pytest.raises(RuntimeError) as err:
        _reachsolve.ChainIKDls(*args)
    assert str(err.value) == message


@pytest.mark.parametrize("bad", [
    lambda a: _reachsolve.ChainIKDls(*a, 0),
    lambda a: _reachsolve.ChainIKDls(*a[:9]),
    lambda a: _reachsolve.ChainIKDls(*a[:9], has_limit_hi=a[9]),
    lambda a: _reachsolve.ChainIKDls(*a[:4], 2.0, *a[5:]),
    lambda a: _reachsolve.ChainIKDls(*a[:5], 2**31, *a[6:]),
], ids=["eleven_args", "nine_args", "keyword", "float_n_dof", "end_beyond_int32"])
def test_constructor_conversion_failures_are_type_errors(bad):
    with pytest.raises(TypeError):
        bad(_bad(TWO))


@pytest.mark.parametrize("end", [-5, 0, 1, 1000])
def test_end_joint_index_is_accepted_and_stops_the_walk(end):
    chain = make_chain([(2, 0, I16, (1, 0, 0)), (2, 1, I16, (0, 1, 0))], 2)
    q0 = [0.25, 0.5]
    r = build(chain, end=end).solve(np.eye(4), q0, max_iters=0)
    expect = ref_solve(chain, np.eye(4), q0, end=end, max_iters=0)
    assert r["pos_err"] == expect["pos_err"]
    assert r["pos_err"] == (0.25 if end == 0 else math.sqrt(0.25**2 + 0.5**2))


# Three slides from q0 = 0.5 towards a far target; the limits pin some entries exactly.
@pytest.mark.parametrize("lim, target, expect", [
    (dict(lo=[0, 0, 0], has_lo=np.array([0, 2, -1], np.int32)), (-1, -1, -1), (-1, 0, 0)),
    (dict(lo=[0, 0, 0], has_lo=np.array([False, True, True])), (-1, -1, -1), (-1, 0, 0)),
    (dict(lo=[1, 1, 1], hi=[0, 0, 0], has_lo=np.ones(3, np.int32), has_hi=np.ones(3, np.int32)),
     (-1, -1, -1), (0, 0, 0)),
    (dict(lo=[0, 0, 0], hi=[0.2, 0.2, 0.2], has_hi=np.array([0, 0, 1], np.int32)),
     (-1, -1, 1), (-1, -1, 0.2)),
    (dict(lo=[NAN, 0, 0], hi=[NAN, 0, 0], has_lo=np.ones(3, np.int32),
          has_hi=np.ones(3, np.int32)), (-1, 0, 0), (-1, 0, 0)),
], ids=["nonzero_flags", "bool_flags", "lower_above_upper_ends_at_upper", "only_upper",
        "nan_limit_never_applies"])
def test_limits_pin_entries_after_each_step(lim, target, expect):
    r = build(SLIDES3, **lim).solve(pose(t=target), [0.5, 0.5, 0.5], max_iters=300)
    for got, want, t in zip(r["q"], expect, target):
        if want == t:
            assert got == pytest.approx(want, abs=1e-6)
        else:
            assert got == want  # exactly the limit


# ---------------------------------------------------------------------------
# End pose, Jacobian and orientation error
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("chain", AWKWARD_CHAINS + QUARTER_TURN_CHAINS, ids=lambda c: c["id"])
@pytest.mark.parametrize("end", [-1, 0, 2])
def test_pose_of_every_evaluation_matches_the_reference_to_the_bit(chain, end):
    # With one iteration the result is q0: err_norm comes from the pose of the Jacobian walk,
    # pos_err and ori_err from the final walk, both at q0.
    rng = np.random.default_rng(7)
    n = chain["n_dof"]
    target = pose(random_rotation(rng), rng.uniform(-1, 1, 3))
    q0 = rng.uniform(-2, 2, n).tolist()
    opts = dict(max_iters=1, pos_weight=0.7, ori_weight=1.3)
    r = build(chain, end=end).solve(target, q0, **opts)
    T = ref.fk(chain["types"], chain["q_idx"], chain["T_origin"], chain["axes"], q0, end)
    p_err = [target[k][3] - T[k][3] for k in range(3)]
    w = ref.rotation_error(T, target)
    err = ref._norm([0.7 * x for x in p_err] + [1.3 * x for x in w])
    assert r["q"] == q0
    assert same(r["err_norm"], err if not math.isnan(err) else INF)
    assert same(r["pos_err"], ref._norm(p_err))
    assert same(r["ori_err"], ref._norm(w))


HALF = math.sqrt(0.5)


# (current rotation, target rotation, expected |w|); current is placed by a fixed joint's origin.
@pytest.mark.parametrize("Rc, Rt, norm", [
    (np.eye(3), np.eye(3), 0.0),
    (np.eye(3), rot_z(0.5), 0.5),
    (rot_z(0.3), rot_z(0.5), 0.2),
    (np.eye(3), rot_x(math.pi), math.pi),
    (np.eye(3), np.diag([-1.0, -1.0, 1.0]), math.pi),
    (np.eye(3), axis_rotation((1, 1, 0), math.pi), math.pi),
    (np.eye(3), rot_z(-3.1414), 3.1414),
    (np.eye(3), rot_z(-3.1415), 3.1415),
    (np.eye(3), -np.eye(3), math.pi),
    (rot_y(1.0), rot_x(0.4) @ rot_z(-2.0), None),
    (rot_x(2.0), rot_x(2.0) @ rot_z(1e-9), 1e-9),
    (np.eye(3), np.array([[NAN, 0, 0], [0, 1, 0], [0, 0, 1]]), NAN),
    (np.eye(3), np.array([[1, 0, 0], [0, 1, NAN], [0, 0, 1]]), NAN),
], ids=["identity", "general_z", "difference", "half_turn_x", "half_turn_z_tie",
        "half_turn_diagonal_tie", "below_half_turn_band", "in_half_turn_band",
        "no_axis_from_diagonal", "general_mixed", "small_angle", "nan_diagonal",
        "nan_off_diagonal"])
def test_orientation_error_norm_matches_the_reference_to_the_bit(Rc, Rt, norm):
    chain = make_chain([(0, -1, origin_row(Rc), (0, 0, 1))], 0)
    r = build(chain).solve(pose(Rt), [], max_iters=0)
    assert same(r["ori_err"], ref._norm(ref.rotation_error(Rc, Rt)))
    if norm is not None:
        assert same(r["ori_err"], norm) or r["ori_err"] == pytest.approx(norm, abs=1e-7)


@pytest.mark.parametrize("angle, direction", [(-3.1414, -1.0), (-3.1415, 1.0), (2.0, 1.0)])
def test_first_step_follows_the_sign_of_the_orientation_error(angle, direction):
    # Inside the half-turn band the axis comes from the diagonal, so the error vector, and the
    # first step with it, point the other way from the sense of the rotation.
    r = build(HINGE_Z).solve(pose(rot_z(angle)), [0.0], max_iters=2)
    assert math.copysign(1.0, r["q"][0]) == direction
    assert abs(r["q"][0]) == pytest.approx(0.5, abs=1e-12)


# ---------------------------------------------------------------------------
# Damping, step scale and step cap
# ---------------------------------------------------------------------------

GEO = math.sqrt(0.0001 * 0.05)


@pytest.mark.parametrize("target, weights, lam", [
    (pose(t=(0.005, 0, 0)), (1.0, 1.0), 0.0001),
    (pose(t=(0.0099, 0, 0)), (1.0, 1.0), 0.0001),
    (pose(t=(0.01, 0, 0)), (1.0, 1.0), GEO),
    (pose(t=(0.05, 0, 0)), (1.0, 1.0), GEO),
    (pose(t=(0.0500001, 0, 0)), (1.0, 1.0), 0.05),
    (pose(rot_z(0.01)), (1.0, 1.0), 0.0001),
    (pose(rot_z(0.01)), (0.0, 1.0), GEO),            # ratio exactly 2
    (pose(rot_z(0.01), (0.001, 0, 0)), (0.5, 1.0), 0.0001),
    (pose(rot_z(0.2)), (1.0, 1.0), 0.05),             # score 0.1
    (pose(t=(0.005, 0, 0)), (1.0, 1.0), dict(min_damping=0.002, max_damping=0.2)),
    (pose(t=(0.02, 0, 0)), (1.0, 1.0), dict(min_damping=0.002, max_damping=0.2)),
    (pose(t=(0.07, 0, 0)), (1.0, 1.0), dict(min_damping=0.002, max_damping=0.2)),
], ids=["min", "just_below_score", "score_at_min_bound", "score_at_max_bound",
        "above_max_bound", "orientation_small", "ratio_two", "weighted", "orientation_large",
        "custom_min", "custom_mean", "custom_max"])
def test_adaptive_damping_picks_its_branch_at_the_thresholds(target, weights, lam):
    opts = {}
    if isinstance(lam, dict):
        opts = lam
        ep = target[0][3]
        lam = (opts["min_damping"] if ep < 0.01 else opts["max_damping"] if ep > 0.05
               else math.sqrt(opts["min_damping"] * opts["max_damping"]))
    r = build(POINT6).solve(target, np.zeros(6), max_iters=2, adaptive_step=False,
                            pos_weight=weights[0], ori_weight=weights[1], **opts)
    assert r["q"] == first_step_from_zero(target, lam, 1.0, *weights)


@pytest.mark.parametrize("target, scale", [
    (pose(t=(0.03, 0, 0)), 1.0),
    (pose(t=(0.02, 0, 0)), 1.2),
    (pose(t=(0.015, 0, 0)), 1.2),
    (pose(t=(0.01, 0, 0)), 1.0),
    (pose(t=(0.0075, 0, 0)), 1.0),
    (pose(t=(0.005, 0, 0)), 0.5),
    (pose(rot_z(0.15)), 1.2),
    (pose(rot_z(0.15), (0.03, 0, 0)), 1.0),
], ids=["r3", "r2", "r1.5", "r1", "r0.75", "r0.5", "orientation_r1.7", "larger_ratio_wins"])
def test_adaptive_step_scale_picks_its_branch_at_the_thresholds(target, scale):
    r = build(POINT6).solve(target, np.zeros(6), max_iters=2, adaptive_damping=False,
                            base_step=0.8)
    assert r["q"] == first_step_from_zero(target, MEAN_DAMPING, scale * 0.8)


def test_adaptive_damping_off_uses_the_mean_damping():
    target = pose(rot_z(0.01), (0.004, 0, 0))
    r = build(POINT6).solve(target, np.zeros(6), max_iters=2, adaptive_damping=False,
                            adaptive_step=False, min_damping=0.3, max_damping=0.1)
    assert r["q"] == first_step_from_zero(target, (0.3 + 0.1) * 0.5, 1.0)


FAR = pose(t=(3.0, 0, 0))
D_FAR = 3.0 / (1.0 + 0.05 * 0.05)


@pytest.mark.parametrize("opts, cap", [
    (dict(), 0.5),
    (dict(max_step_norm=1.0), 1.0),
    (dict(max_step_norm=0.0), None),
    (dict(max_step_norm=-1.0), None),
    (dict(max_step_norm=D_FAR), None),                            # equal: not capped
    (dict(max_step_norm=math.nextafter(D_FAR, 0)), math.nextafter(D_FAR, 0)),
    (dict(adaptive_step=False, max_step_norm=0.5), None),
], ids=["default", "custom", "zero_disables", "negative_disables", "equal_is_not_capped",
        "just_below", "adaptive_step_off"])
def test_step_cap_applies_only_with_adaptive_step_and_a_positive_limit(opts, cap):
    r = build(POINT6).solve(FAR, np.zeros(6), max_iters=2, **opts)
    assert r["q"] == first_step_from_zero(FAR, 0.05, 1.0, cap=cap)


# ---------------------------------------------------------------------------
# Solver iteration
# ---------------------------------------------------------------------------

def arm_solver(arm):
    n = arm["n_dof"]
    ones = np.ones(n, np.int32)
    return build(arm, lo=arm["q_lo"], hi=arm["q_hi"], has_lo=ones, has_hi=ones)


def arm_fk(arm, q):
    return np.array(ref.fk(arm["types"], arm["q_idx"], arm["T_origin"], arm["axes"], list(q)))


@pytest.mark.parametrize("max_iters", [0, -3])
def test_no_iteration_returns_q0_unclamped_with_infinite_error(max_iters):
    arm = arm7()
    q0 = (arm["q_hi"] + 0.5).tolist()
    target = arm_fk(arm, arm["q_home"])
    r = arm_solver(arm).solve(target, q0, max_iters=max_iters)
    expect = ref_solve(arm, target, q0, max_iters=0)
    assert r["q"] == q0
    assert (r["success"], r["iters"], r["err_norm"]) == (False, max_iters, INF)
    assert (r["pos_err"], r["ori_err"]) == (expect["pos_err"], expect["ori_err"])


def test_start_within_tolerance_succeeds_in_iteration_one_unclamped():
    arm = arm7()
    q0 = (arm["q_hi"] + 0.2).tolist()  # every entry beyond its upper limit
    target = arm_fk(arm, q0)
    r = arm_solver(arm).solve(target, q0, pos_weight=2.0)
    assert r["q"] == q0
    assert (r["success"], r["iters"]) == (True, 1)
    # fk of q0 is the target to the bit, so only rounding in the orientation error remains.
    assert r["err_norm"] == ref._norm([0.0, 0.0, 0.0] + ref.rotation_error(target, target))
    assert r["pos_err"] < 0.001 and r["ori_err"] < 0.001


def slide_run(t, b, max_iters, pos_tol=0.001, adaptive_step=True, reset=True):
    """SLIDE_X from q = 0 towards x = t with the mean damping, in the solver's own arithmetic.

    Returns (success, iteration of the exit, returned q, err_norm, stall iterations seen).
    reset=False drops the reset of the stall count, to show that a test depends on it.
    """
    q, best_q, best, prev, stall, stalls = 0.0, 0.0, INF, INF, 0, 0
    for i in range(1, max_iters + 1):
        e = t - q
        err = math.sqrt(0.0 + e * e)
        if best > err:
            best, best_q = err, q
        if (prev + 1.0) * 1e-8 > prev - err:
            stall, stalls = stall + 1, stalls + 1
            if stall >= 15:
                return False, i, best_q, best, stalls
        elif reset:
            stall = 0
        prev = err
        if pos_tol > err:
            return True, i, q, err, stalls
        s = ref.choose_step_scale(err, 0.0, b) if adaptive_step else b
        dq = s * (e / (1.0 + MEAN_DAMPING * MEAN_DAMPING))
        n = math.sqrt(0.0 + dq * dq)
        if adaptive_step and n > 0.5:
            dq = dq * (0.5 / (n + 1e-15))
        q = q + dq
    return False, max_iters, best_q, best, stalls


def solve_slide(t, b, max_iters, **opts):
    return build(SLIDE_X).solve(pose(t=(t, 0, 0)), [0.0], max_iters=max_iters, base_step=b,
                                adaptive_damping=False, **opts)


def test_success_reports_the_error_of_its_own_iteration():
    # q0 misses pos_tol with a small weighted error; the clamp of the z hinge then makes the
    # weighted error larger while both tolerances are met.
    lo = [0, 0, 0, 0, 0, 0.0009]
    has_lo = np.array([0, 0, 0, 0, 0, 1], np.int32)
    r = build(POINT6, lo=lo, has_lo=has_lo).solve(pose(t=(0.0011, 0, 0)), np.zeros(6),
                                                  ori_weight=10.0)
    assert (r["success"], r["iters"]) == (True, 2)
    assert r["q"][5] == 0.0009
    assert r["err_norm"] == pytest.approx(math.hypot(r["pos_err"], 10.0 * r["ori_err"]))
    assert r["err_norm"] > 0.0011


def test_stall_ends_the_run_in_iteration_sixteen_before_the_tolerance_test():
    # Tiny steps: every decrease is below 1e-8, so iterations 2 to 16 all count as stalls.
    # pos_tol sits between the errors of iterations 15 and 16: the stall exit wins.
    b, t = 1e-7, 0.002
    _, _, _, e15, _ = slide_run(t, b, 15, pos_tol=0.0, adaptive_step=False)
    _, _, q16, e16, stalls = slide_run(t, b, 16, pos_tol=0.0, adaptive_step=False)
    assert stalls == 15 and e16 < e15
    pos_tol = 0.5 * (e15 + e16)
    r = solve_slide(t, b, 100, pos_tol=pos_tol, adaptive_step=False)
    assert (r["success"], r["iters"]) == (False, 100)
    assert r["q"] == [q16] and r["err_norm"] == e16
    assert r["pos_err"] < pos_tol


def test_stall_count_restarts_after_enough_decrease():
    # Base step 1.8 overshoots around the 1.2x band: the error grows every few iterations
    # (a stall) and falls in between, so only a count that restarts lets the run go on.
    b, t = 1.8, 0.1
    full = slide_run(t, b, 200)
    assert full[:2] == (False, 200) and full[4] > 15
    assert slide_run(t, b, 200, reset=False)[2] != full[2]
    r = solve_slide(t, b, 200)
    assert (r["success"], r["iters"], r["q"], r["err_norm"]) == (False, 200, [full[2]], full[3])


def test_equal_error_keeps_the_earlier_vector():
    # A hinge whose axis is below the motion threshold never moves the end, but its Jacobian
    # column is not zero, so q drifts while the error stays the same: q0 stays the best.
    chain = make_chain([(1, 0, I16, (0, 0, 1e-11))], 1)
    r = build(chain).solve(pose(rot_z(1.0)), [0.25])
    assert r["q"] == [0.25] and r["err_norm"] == r["ori_err"] and r["iters"] == 200


def test_unreachable_target_stalls_and_returns_the_best_evaluated_vector():
    ik = build(SLIDE_X, hi=[0.3], has_hi=np.ones(1, np.int32))
    r = ik.solve(pose(t=(1.0, 0, 0)), [0.0], max_iters=1000)
    assert (r["success"], r["iters"]) == (False, 1000)
    assert r["q"] == [0.3] and r["err_norm"] == 0.7 and r["pos_err"] == 0.7


def test_last_update_is_never_returned():
    # One iteration: the step towards the target is taken but not evaluated, so q0 comes back.
    r = build(SLIDE_X).solve(pose(t=(0.3, 0, 0)), [0.0], max_iters=1)
    assert r["q"] == [0.0] and r["err_norm"] == 0.3 and r["success"] is False


def test_growing_error_keeps_the_best_vector_not_the_last():
    # Overshooting steps make the error grow; the start stays the best evaluated vector.
    r = build(SLIDE_X).solve(pose(t=(0.3, 0, 0)), [0.0], max_iters=50, base_step=2.5,
                             adaptive_step=False, adaptive_damping=False)
    assert r["q"] == [0.0] and r["err_norm"] == 0.3 and r["iters"] == 50


def test_non_finite_errors_never_become_the_best():
    chain = make_chain([(1, 0, I16, (NAN, 0, 1))], 1)
    r = build(chain).solve(pose(t=(0.1, 0, 0)), [0.2], max_iters=30)
    assert r["q"] == [0.2] and r["err_norm"] == INF and r["success"] is False
    assert r["iters"] == 30 and math.isnan(r["ori_err"])


@pytest.mark.parametrize("weights, fixed", [((0.0, 1.0), slice(0, 3)), ((1.0, 0.0), slice(3, 6))],
                         ids=["position_ignored", "orientation_ignored"])
def test_zero_weight_ignores_those_rows_but_success_still_needs_them(weights, fixed):
    target = pose(rot_z(0.2) @ rot_x(0.1), (0.1, -0.05, 0.02))
    r = build(POINT6).solve(target, np.zeros(6), pos_weight=weights[0], ori_weight=weights[1])
    assert r["q"][fixed] == [0.0, 0.0, 0.0]
    assert r["success"] is False and r["iters"] == 200
    assert min(r["pos_err"], r["ori_err"]) < 1e-3 < max(r["pos_err"], r["ori_err"])


@pytest.mark.parametrize("tols, success", [((0.3, 0.001), True), ((0.001, 0.3), False),
                                           ((0.3, 0.0), False)])
def test_each_tolerance_bounds_its_own_error(tols, success):
    r = build(POINT6).solve(pose(t=(0.2, 0, 0)), np.zeros(6), max_iters=1, pos_tol=tols[0],
                            ori_tol=tols[1])
    assert (r["success"], r["iters"]) == (success, 1)


@pytest.mark.parametrize("tols", [(0.0, 1.0), (1.0, 0.0), (NAN, 1.0)])
def test_zero_or_nan_tolerance_never_succeeds(tols):
    r = build(SLIDE_X).solve(pose(t=(0.2, 0, 0)), [0.0], pos_tol=tols[0], ori_tol=tols[1])
    assert r["success"] is False and r["iters"] == 200


@pytest.mark.parametrize("seed", range(6))
def test_iterates_follow_the_reference_iteration(seed):
    rng = np.random.default_rng(100 + seed)
    n = int(rng.integers(1, 8))
    n_joints = int(rng.integers(1, 9))
    chain = random_chain(rng, n_joints, n, awkward=False)
    end = int(rng.integers(-1, n_joints))
    lo, hi = -rng.uniform(0.5, 2.0, n), rng.uniform(0.5, 2.0, n)
    lim = dict(lo=lo, hi=hi, has_lo=rng.integers(0, 2, n).astype(np.int32),
               has_hi=rng.integers(0, 2, n).astype(np.int32))
    target = pose(random_rotation(rng), rng.uniform(-0.6, 0.6, 3))
    q0 = rng.uniform(-1, 1, n).tolist()
    opts = dict(max_iters=int(rng.integers(2, 8)), pos_weight=float(rng.uniform(0.5, 2)),
                ori_weight=float(rng.uniform(0.5, 2)), adaptive_damping=bool(seed % 2),
                adaptive_step=bool(seed % 3), base_step=0.9)
    r = build(chain, end=end, **lim).solve(target, q0, **opts)
    expect = ref_solve(chain, target, q0, end=end, lim=lim, **opts)
    assert list(r) == KEYS
    assert (r["success"], r["iters"]) == (expect["success"], expect["iters"])
    np.testing.assert_allclose(r["q"], expect["q"], rtol=0, atol=1e-9)
    for key in ("err_norm", "pos_err", "ori_err"):
        assert r[key] == pytest.approx(expect[key], rel=1e-9, abs=1e-12)


# Floors measured at 36-38% (arm6) and 43-48% (arm7) for random starts and >= 98% for starts
# within about 0.3 rad of the target configuration, over three seeds of 400 targets.
@pytest.mark.parametrize("make_arm, start, floor", [
    (arm6, "random", 0.30), (arm7, "random", 0.38), (arm6, "near", 0.95), (arm7, "near", 0.95),
])
def test_reachable_targets_converge_at_the_measured_rate(make_arm, start, floor):
    arm = make_arm()
    n = arm["n_dof"]
    rng = np.random.default_rng(2024)
    B = 300
    q_true = rng.uniform(arm["q_lo"], arm["q_hi"], size=(B, n))
    targets = np.array([arm_fk(arm, q) for q in q_true])
    if start == "random":
        q0 = rng.uniform(arm["q_lo"], arm["q_hi"], size=(B, n))
    else:
        q0 = np.clip(q_true + rng.normal(scale=0.3, size=(B, n)), arm["q_lo"], arm["q_hi"])
    r = arm_solver(arm).solve_batch(targets, q0)
    ok = r["success"] == 1
    assert ok.mean() >= floor
    assert np.all(r["pos_err"][ok] < 0.001) and np.all(r["ori_err"][ok] < 0.001)
    assert np.all((r["iters"][ok] >= 1) & (r["iters"][ok] <= 200))
    assert np.all(r["iters"][~ok] == 200)
    inside = (r["q"] >= arm["q_lo"]) & (r["q"] <= arm["q_hi"])
    assert np.all(inside)


def test_only_the_start_may_lie_outside_the_limits():
    arm = arm7()
    n = arm["n_dof"]
    rng = np.random.default_rng(5)
    q0 = arm["q_hi"] + rng.uniform(0.1, 1.0, size=(40, n))
    targets = np.array([arm_fk(arm, q) for q in rng.uniform(arm["q_lo"], arm["q_hi"],
                                                            size=(40, n))])
    r = arm_solver(arm).solve_batch(targets, q0, max_iters=30)
    for q, start in zip(r["q"], q0):
        assert np.array_equal(q, start) or np.all((q >= arm["q_lo"]) & (q <= arm["q_hi"]))


# ---------------------------------------------------------------------------
# solve and solve_batch: arguments, errors and result
# ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def arm_batch():
    arm = arm7()
    n = arm["n_dof"]
    rng = np.random.default_rng(11)
    B = 24
    targets = np.array([arm_fk(arm, q) for q in rng.uniform(arm["q_lo"], arm["q_hi"],
                                                            size=(B, n))])
    q0 = rng.uniform(arm["q_lo"], arm["q_hi"], size=(B, n))
    return arm, targets, q0


def test_batch_sample_equals_solve_on_that_sample_exactly(arm_batch):
    arm, targets, q0 = arm_batch
    ik = arm_solver(arm)
    opts = dict(max_iters=60, pos_weight=1.5)
    b = ik.solve_batch(targets, q0, **opts)
    assert 0 < b["success"].sum() < len(q0)  # a mixed batch
    for i in range(len(q0)):
        s = ik.solve(targets[i], q0[i], **opts)
        assert b["q"][i].tolist() == s["q"]
        assert (bool(b["success"][i]), int(b["iters"][i])) == (s["success"], s["iters"])
        for key in ("err_norm", "pos_err", "ori_err"):
            assert same(b[key][i], s[key])


def test_batch_result_has_the_keys_dtypes_and_shapes(arm_batch):
    arm, targets, q0 = arm_batch
    r = arm_solver(arm).solve_batch(targets[:1], q0[:1])
    assert list(r) == KEYS
    assert (r["method"], r["jacobian"]) == ("dls", "analytic")
    expect = {"q": (np.float64, (1, 7)), "success": (np.uint8, (1,)), "iters": (np.int32, (1,)),
              "err_norm": (np.float64, (1,)), "pos_err": (np.float64, (1,)),
              "ori_err": (np.float64, (1,))}
    for key, (dtype, shape) in expect.items():
        assert r[key].dtype == dtype and r[key].shape == shape
        assert r[key].flags.c_contiguous


def test_solve_result_holds_plain_python_values(arm_batch):
    arm, targets, q0 = arm_batch
    r = arm_solver(arm).solve(targets[0], q0[0])
    assert list(r) == KEYS
    assert type(r["q"]) is list and all(type(x) is float for x in r["q"])
    assert type(r["success"]) is bool and type(r["iters"]) is int
    assert all(type(r[k]) is float for k in ("err_norm", "pos_err", "ori_err"))
    assert (r["method"], r["jacobian"]) == ("dls", "analytic")


def test_chain_without_dofs_gives_empty_joint_vectors():
    chain = make_chain([(1, -1, origin_row(t=(0.1, 0, 0)), (0, 0, 1))], 0)
    ik = build(chain)
    r = ik.solve(np.eye(4), [])
    assert r["q"] == [] and r["pos_err"] == pytest.approx(0.1)
    b = ik.solve_batch(np.stack([np.eye(4)] * 3), np.zeros((3, 0)))
    assert b["q"].shape == (3, 0) and b["q"].dtype == np.float64
    assert b["iters"].tolist() == [200] * 3


SOLVE_ERRORS = [
    ((np.eye(4)[:3], np.zeros(2)), "target_pose must be (4, 4)"),
    ((np.eye(4).reshape(16), np.zeros(2)), "target_pose must be (4, 4)"),
    ((np.eye(4)[None], np.zeros(2)), "target_pose must be (4, 4)"),
    ((np.eye(4)[:3], np.zeros(3)), "target_pose must be (4, 4)"),
    ((np.eye(4), np.zeros(3)), "q0 must be (n_dof,)"),
    ((np.eye(4), np.zeros((1, 2))), "q0 must be (n_dof,)"),
    ((np.eye(4), 0.0), "q0 must be (n_dof,)"),
]
BATCH_ERRORS = [
    ((np.eye(4), np.zeros((1, 2))), "target_poses must be (B, 4, 4)"),
    ((np.zeros((1, 4, 3)), np.zeros(2)), "target_poses must be (B, 4, 4)"),
    ((np.zeros((1, 4, 4)), np.zeros(2)), "q0_batch must be (B, n_dof)"),
    ((np.zeros((1, 4, 4)), np.zeros((1, 3))), "q0_batch must be (B, n_dof)"),
    ((np.zeros((2, 4, 4)), np.zeros((3, 2))), "target_poses and q0_batch batch dimension mismatch"),
    ((np.zeros((0, 4, 4)), np.zeros((1, 2))), "target_poses and q0_batch batch dimension mismatch"),
    ((np.zeros((0, 4, 4)), np.zeros((0, 2))), "batch size B must be >= 1"),
]


@pytest.mark.parametrize("method, args, message",
                         [("solve", *c) for c in SOLVE_ERRORS] +
                         [("solve_batch", *c) for c in BATCH_ERRORS])
def test_solve_arguments_report_the_first_failing_check(method, args, message):
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        getattr(build(TWO), method)(*args)


@pytest.mark.parametrize("method", ["solve", "solve_batch"])
def test_defaults_are_those_of_the_signature(method):
    doc = getattr(_reachsolve.ChainIKDls, method).__doc__
    found = dict(re.findall(r"(\w+): [^,=]*= ([\w.]+)", doc))
    assert found == {k: str(v) for k, v in DEFAULTS.items()}
    first = ("target_pose", "q0") if method == "solve" else ("target_poses", "q0_batch")
    assert re.search(r"\(self: [\w.]+, %s: .*, %s: " % first, doc)


@pytest.mark.parametrize("method", ["solve", "solve_batch"])
def test_options_may_be_given_by_position_or_keyword(method, arm_batch):
    arm, targets, q0 = arm_batch
    ik = arm_solver(arm)
    args = (targets[:2], q0[:2]) if method == "solve_batch" else (targets[0], q0[0])
    f = getattr(ik, method)
    opts = dict(DEFAULTS, max_iters=25, ori_weight=0.5, adaptive_step=False)
    positional = f(*args, *opts.values())
    keywords = f(**dict(reversed(list(opts.items()))),
                 **dict(zip(("target_poses", "q0_batch") if method == "solve_batch"
                            else ("target_pose", "q0"), args)))
    by_default = f(*args)
    explicit = f(*args, **DEFAULTS)
    for key in KEYS:
        assert same(positional[key], keywords[key]) if key not in ("method", "jacobian") \
            else positional[key] == keywords[key]
        assert same(by_default[key], explicit[key]) if key not in ("method", "jacobian") \
            else by_default[key] == explicit[key]


@pytest.mark.parametrize("bad", [dict(max_iters=200.0), dict(max_iters=2**31),
                                 dict(pos_tol="0.1"), dict(unknown=1)],
                         ids=["float_iters", "iters_beyond_int32", "string_tol", "unknown"])
def test_unconvertible_options_are_type_errors(bad):
    with pytest.raises(TypeError):
        build(TWO).solve(np.eye(4), np.zeros(2), **bad)


def test_strided_reversed_and_list_inputs_match_contiguous_arrays(arm_batch):
    arm, targets, q0 = arm_batch
    ik = arm_solver(arm)
    base = ik.solve_batch(targets[:4], q0[:4], max_iters=40)
    # Transposed storage, a reversed batch axis and a strided joint axis.
    t_f = np.asfortranarray(targets[:4])
    t_rev = targets[3::-1][::-1]
    wide = np.zeros((4, 14))
    wide[:, ::2] = q0[:4]
    for t, q in [(t_f, wide[:, ::2]), (t_rev, q0[:4][::-1][::-1]),
                 (targets[:4].tolist(), q0[:4].tolist())]:
        other = ik.solve_batch(t, q, max_iters=40)
        for key in KEYS[:6]:
            assert same(base[key], other[key])
    single = ik.solve(targets[0].T.copy().T, wide[0, ::2], max_iters=40)
    assert single["q"] == base["q"][0].tolist()


def test_integer_inputs_are_cast_to_float():
    r = build(SLIDES3).solve([[1, 0, 0, 1], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], [0, 0, 0])
    s = build(SLIDES3).solve(pose(t=(1.0, 0, 0)), [0.0, 0.0, 0.0])
    assert r == s
