"""Pins the pure-Python reference to known exact values and to independent
numpy computations, so that it can be trusted as the oracle for the modules."""

import math

import numpy as np
import pytest

import arms as A
import chains as C
import reference as ref
from bitcheck import same_bits as same

NAN = float("nan")
INF = float("inf")
HALF_PI = math.pi / 2




def pose(R=None, t=(0.0, 0.0, 0.0)):
    M = np.eye(4)
    if R is not None:
        M[:3, :3] = R
    M[:3, 3] = t
    return M


def rodrigues(axis, angle):
    u = np.asarray(axis, float) / np.linalg.norm(axis)
    K = np.array([[0, -u[2], u[1]], [u[2], 0, -u[0]], [-u[1], u[0], 0]])
    return np.eye(3) + math.sin(angle) * K + (1 - math.cos(angle)) * K @ K


def axis_angle(axis, angle):
    return pose(rodrigues(axis, angle))


# --- joint motions ----------------------------------------------------------

def test_quarter_turn_about_z_is_exact():
    eps = 2.0 ** -53
    assert same(ref.revolute_transform((0, 0, 1), HALF_PI),
                [[eps, -1, 0, 0], [1, eps, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])


def _rot(M):
    return [row[:3] for row in M[:3]]


def _trans(M):
    return [M[r][3] for r in range(3)]


ID3 = np.eye(3).tolist()


@pytest.mark.parametrize("axis, angle, expected", [
    ((0, 0, 0), 1.3, ID3),
    ((0, 0, 1e-11), 1.3, ID3),
    ((1e200, 1e200, 0), 1.3, ID3),                     # norm overflows, u = 0
    ((0.3, -0.4, 0.5), 0.0, ID3),                      # s = c = 0
    ((0, 0, 2), 0.7, _rot(ref.revolute_transform((0, 0, 1), 0.7))),
    ((0, 0, 1e-10), 0.7, _rot(ref.revolute_transform((0, 0, 1), 0.7))),
    ((NAN, 0, 1), 0.7, [[NAN] * 3] * 3),
], ids=["zero", "below", "overflow", "angle0", "long", "at_threshold", "nan"])
def test_revolute_table(axis, angle, expected):
    M = ref.revolute_transform(axis, angle)
    assert same(_rot(M), expected)
    assert same(_trans(M), [0, 0, 0]) and same(M[3], [0, 0, 0, 1])


@pytest.mark.parametrize("axis, dist, expected", [
    ((0, 0, 0), 3.0, (0, 0, 0)),
    ((0, 0, 1e-11), 2.0, (0, 0, 2e-11)),
    ((0, 0, 1e-10), 3.0, (0, 0, 3e-10)),               # raw at the threshold
    ((0, 0, 2e-10), 3.0, (0, 0, 3.0)),
    ((0, 0, 2), 0.5, (0, 0, 0.5)),
    ((3, 0, 4), 10.0, (6, 0, 8)),
    ((NAN, 0, 1), 2.0, (NAN, 0, 2)),                   # raw axis on NaN norm
    ((0, 1e300, 1e300), 2.0, (0, 0, 0)),
])
def test_prismatic_table(axis, dist, expected):
    M = ref.prismatic_transform(axis, dist)
    assert same(_trans(M), expected)
    assert same(_rot(M), ID3) and same(M[3], [0, 0, 0, 1])


def test_revolute_matches_rodrigues_and_is_a_rotation():
    rng = np.random.default_rng(3)
    for _ in range(50):
        axis = rng.normal(size=3) * rng.uniform(0.1, 5)
        angle = rng.uniform(-7, 7)
        R = np.array(_rot(ref.revolute_transform(axis, angle)))
        np.testing.assert_allclose(R, rodrigues(axis, angle), atol=1e-14)
        np.testing.assert_allclose(R @ R.T, np.eye(3), atol=1e-14)


def test_infinite_joint_value_gives_nan_instead_of_raising():
    assert np.isnan(ref.revolute_transform((0, 0, 1), INF)[0][0])


# --- chain walk -------------------------------------------------------------

def test_origin_row_is_column_major():
    M = ref.origin_from_row(range(16))
    assert M[0] == [0, 4, 8, 12] and M[3] == [3, 7, 11, 15]


def test_prismatic_translation_travels_from_origin_column_to_pose():
    row = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1]
    T = ref.fk([2], [0], [row], [(1, 0, 0)], [0.5])
    flat = np.ravel(T)
    assert (flat[3], flat[7], flat[11]) == (0.5, 0.0, 1.0)


def test_bottom_row_passes_through_unchanged():
    row = A.origin_row(bottom=(0, 0, 0, 2))
    assert ref.fk([0], [-1], [row], [(0, 0, 1)], [])[3] == [0, 0, 0, 2]


def test_empty_chain_is_identity():
    assert same(ref.fk([], [], [], [], [1.0, 2.0]), np.eye(4))


def _numpy_fk(chain, q, end=-1):
    T = np.eye(4)
    for i, (t, d, row, ax) in enumerate(zip(*A.chain_args(chain)[:4])):
        v = q[d] if d >= 0 else 0.0
        M = np.eye(4)
        n = np.linalg.norm(ax)
        if t == 1 and n >= 1e-10:
            M = axis_angle(ax, v)
        elif t == 2:
            M[:3, 3] = v * (ax / n if n > 1e-10 else ax)
        T = T @ row.reshape(4, 4, order="F") @ M
        if i == end:
            break
    return T


@pytest.mark.parametrize("seed", range(6))
def test_fk_agrees_with_numpy_on_random_awkward_chains(seed):
    rng = np.random.default_rng(seed)
    chain = C.random_chain(rng, int(rng.integers(1, 9)), int(rng.integers(1, 5)))
    q = rng.uniform(-3, 3, size=chain["n_dof"])
    for end in (-1, 0, 2, 100):
        np.testing.assert_allclose(ref.fk(*A.chain_args(chain)[:4], q, end),
                                   _numpy_fk(chain, q, end), rtol=1e-12, atol=1e-12)


def test_end_joint_index_stops_after_the_joint():
    chain = A.arm7()
    args = A.chain_args(chain)[:4]
    q = chain["q_home"]
    full = ref.fk(*args, q)
    n = len(chain["types"])
    for end in (-1, n - 1, n, 1000):
        assert same(ref.fk(*args, q, end), full)
    first = ref.mat4_mul(ref.origin_from_row(chain["T_origin"][0]), ref.IDENTITY4)
    assert same(ref.fk(*args, q, 0), first)


# --- analytic Jacobian ------------------------------------------------------

def test_revolute_column_against_the_end_position():
    row_x = A.origin_row(t=(1, 0, 0))
    eye = A.origin_row()
    J = ref.jacobian_analytic([1], [0], [eye], [(0, 0, 1)], 1, [0.0])
    assert same(np.array(J)[:, 0], [0, 0, 0, 0, 0, 1])
    J = ref.jacobian_analytic([1, 0], [0, -1], [eye, row_x], [(0, 0, 1)] * 2, 1, [0.0])
    assert same(np.array(J)[:, 0], [0, 1, 0, 0, 0, 1])


def test_shared_dof_takes_the_later_joint_alone():
    eye, row_x = A.origin_row(), A.origin_row(t=(0.4, 0, 0))
    # second revolute sits at the end, so its column has no linear part;
    # a sum of both columns would give (0, 0.4, 0, 0, 0, 2)
    J = ref.jacobian_analytic([1, 1, 0], [0, 0, 0], [eye, row_x, eye],
                              [(0, 0, 1)] * 3, 2, [0.0, 0.0])
    assert same(J, [[0, 0], [0, 0], [0, 0], [0, 0], [0, 0], [1, 0]])


def test_stop_limits_columns_and_end_position():
    eye, row_x = A.origin_row(), A.origin_row(t=(0.5, 0, 0))
    J = np.array(ref.jacobian_analytic([1, 1], [0, 1], [eye, row_x], [(0, 0, 1)] * 2,
                                       2, [0.3, 0.2], end_joint_index=0))
    assert same(J[:, 1], [0] * 6) and same(J[:, 0], [0, 0, 0, 0, 0, 1])


@pytest.mark.parametrize("jtype, axis, column", [
    (1, (0, 0, 1e-10), (0, 0, 0, 0, 0, 1e-10)),        # raw axis at the threshold
    (1, (0, 0, 2), (0, 0, 0, 0, 0, 1)),
    (1, (0, 0, 0), (0, 0, 0, 0, 0, 0)),
    (2, (0, 3, 4), (0, 0.6, 0.8, 0, 0, 0)),
    (3, (0, 0, 1), (0, 0, 0, 0, 0, 0)),
])
def test_column_axis_table(jtype, axis, column):
    J = ref.jacobian_analytic([jtype], [0], [A.origin_row()], [axis], 1, [0.0])
    assert same(np.array(J)[:, 0], column)


def _fd_jacobian(args, q, end=-1, eps=1e-6):
    q = np.asarray(q, float)
    T0 = np.array(ref.fk(*args[:4], q, end))
    J = np.zeros((6, len(q)))
    for j in range(len(q)):
        dq = np.zeros(len(q))
        dq[j] = eps
        Tp = np.array(ref.fk(*args[:4], q + dq, end))
        Tm = np.array(ref.fk(*args[:4], q - dq, end))
        J[:3, j] = (Tp[:3, 3] - Tm[:3, 3]) / (2 * eps)
        W = (Tp[:3, :3] - Tm[:3, :3]) / (2 * eps) @ T0[:3, :3].T
        J[3:, j] = (W[2, 1], W[0, 2], W[1, 0])
    return J


@pytest.mark.parametrize("make", [A.arm7, A.arm6] + [
    (lambda s=s: C.random_chain(np.random.default_rng(100 + s), 6, 5, awkward=False))
    for s in range(4)])
def test_analytic_jacobian_is_the_derivative_of_fk(make):
    chain = make()
    args = A.chain_args(chain)
    rng = np.random.default_rng(7)
    q = rng.uniform(-2, 2, size=chain["n_dof"])
    for end in (-1, 3):
        np.testing.assert_allclose(ref.jacobian_analytic(*args, q, end),
                                   _fd_jacobian(args, q, end), atol=1e-7)


def test_fk_and_jacobian_share_one_pose():
    chain = C.AWKWARD_CHAINS[2]
    q = [0.3, -0.7, 0.2]
    T, _ = ref.fk_and_jacobian(*A.chain_args(chain), q)
    assert same(T, ref.fk(*A.chain_args(chain)[:4], q))


# --- rotation error ---------------------------------------------------------

ROT_CASES = [
    ("identity", np.eye(3), np.eye(3), (0, 0, 0), 0),
    ("general", np.eye(3), rodrigues((0, 0, 1), 0.5), (0, 0, 0.5), 1e-15),
    ("relative", rodrigues((0, 0, 1), 0.3), rodrigues((0, 0, 1), 0.5), (0, 0, 0.2), 1e-15),
    ("pi_about_x", np.eye(3), np.diag([1.0, -1, -1]), (math.pi, 0, 0), 0),
    ("tie_keeps_low_then_z", np.eye(3), np.diag([-1.0, -1, 1]), (0, 0, math.pi), 0),
    ("pi_about_xy", np.eye(3), rodrigues((1, 1, 0), math.pi),
     (math.pi * math.sqrt(0.5), math.pi * math.sqrt(0.5), 0), 1e-12),
    ("below_flip", np.eye(3), rodrigues((0, 0, -1), 3.1414), (0, 0, -3.1414), 1e-12),
    ("beyond_flip", np.eye(3), rodrigues((0, 0, -1), 3.1415), (0, 0, 3.1415), 1e-12),
]


@pytest.mark.parametrize("name, Rc, Rt, w, tol", ROT_CASES, ids=[c[0] for c in ROT_CASES])
def test_rotation_error_table(name, Rc, Rt, w, tol):
    got = ref.rotation_error(Rc.tolist(), Rt.tolist())
    if tol == 0:
        assert same(got, w)
    else:
        np.testing.assert_allclose(got, w, atol=tol)


def test_rotation_error_nan_trace_takes_small_angle_branch():
    Rt = np.eye(3)
    Rt[0, 0] = NAN
    # NaN * 0 spreads the NaN over row 0 of M; v_x does not involve that row
    assert same(ref.rotation_error(np.eye(3), Rt), [0, NAN, NAN])


# --- adaptive rules and clamping ---------------------------------------------

@pytest.mark.parametrize("ep, eo, factor", [
    (0.03, 0.0, 1.0), (0.02, 0.0, 1.2), (0.015, 0.0, 1.2), (0.01, 0.0, 1.0),
    (0.006, 0.0, 1.0), (0.005, 0.0, 0.5), (0.0, 0.087, 1.0), (0.0, 0.1, 1.2),
    (NAN, 0.3, 0.5), (0.03, NAN, 1.0),
])
def test_choose_step_scale_table(ep, eo, factor):
    assert ref.choose_step_scale(ep, eo, 2.0) == factor * 2.0


J_EYE = np.eye(6)
J_RATIO2 = np.vstack([np.eye(3), np.zeros((3, 3))])
J_RATIO4 = np.array([[1, -2, 1], [-1, -1, 1], [-1, 2, 1],
                     [1, -1, 1], [-1, 2, -1], [-2, 2, -2]], float)
GEO = math.sqrt(0.001 * 0.1)


@pytest.mark.parametrize("J, ep, eo, expected", [
    (np.zeros((6, 4)), 0.0, 0.0, 0.1),                 # vanishing trace -> upper
    (np.zeros((6, 0)), 0.0, 0.0, 0.1),
    (J_EYE, 0.005, 0.0, 0.001),
    (J_EYE, 0.04, 0.02, GEO),                          # score exactly 0.05
    (J_EYE, 0.01, 0.0, GEO),                           # score exactly 0.01
    (J_EYE, 0.06, 0.0, 0.1),
    (J_EYE, 0.0, 0.2, 0.1),
    (np.eye(6, 1) * 3.0, 0.0, 0.0, 0.1),               # rank one
    (J_RATIO2, 0.0, 0.0, GEO),                         # ratio exactly 2
    (J_RATIO4, 0.0, 0.0, GEO),                         # ratio exactly 4
    (J_EYE, NAN, 0.0, GEO),
    (np.eye(6, 1), NAN, 0.0, 0.1),                     # ratio alone selects
])
def test_choose_damping_table(J, ep, eo, expected):
    assert ref.choose_damping(J, ep, eo, 0.001, 0.1) == expected


def test_choose_damping_negative_product_is_nan():
    assert math.isnan(ref.choose_damping(J_EYE, 0.02, 0.0, -0.001, 0.1))


@pytest.mark.parametrize("q, lo, hi, has_lo, has_hi, expected", [
    ([-2, 0.5, 3, 1], [-1] * 4, [1] * 4, [1] * 4, [1] * 4, [-1, 0.5, 1, 1]),
    ([-5, 0.5, 5], [1] * 3, [0] * 3, [1] * 3, [1] * 3, [0, 0, 0]),
    ([-5, 5], [-1] * 2, [1] * 2, [0] * 2, [1] * 2, [-5, 1]),
    ([NAN, 2.0], [NAN, -1], [0, NAN], [1, 1], [1, 1], [NAN, 2.0]),
])
def test_clamp_table(q, lo, hi, has_lo, has_hi, expected):
    assert same(ref.clamp_to_limits(q, lo, hi, has_lo, has_hi), expected)


# --- damped least-squares step ----------------------------------------------

@pytest.mark.parametrize("lam", [0.0, 0.3])
def test_dls_step_on_zero_jacobian_is_zero(lam):
    assert ref.dls_step(np.zeros((6, 3)), [1, 2, 3, 4, 5, 6], lam) == [0.0] * 3


def test_dls_step_matches_damped_pseudoinverse():
    rng = np.random.default_rng(5)
    for n in (1, 4, 9):
        J = rng.normal(size=(6, n))
        e = rng.normal(size=6)
        for lam in (0.0, 0.05):
            if lam == 0.0 and n < 6:
                continue
            expected = J.T @ np.linalg.solve(J @ J.T + lam * lam * np.eye(6), e)
            np.testing.assert_allclose(ref.dls_step(J, e, lam), expected, atol=1e-12)


def test_ldlt_solve_pivots_and_zeroes_singular_directions():
    A = [[0.0, 0, 0], [0, 4.0, 2.0], [0, 2.0, 5.0]]
    y = ref.ldlt_solve(A, [7.0, 2.0, 1.0])
    np.testing.assert_allclose(y, [0.0, 0.5, 0.0], atol=1e-15)


# --- single-chain solver ----------------------------------------------------

def _ik_args(chain, limits=True):
    n = chain["n_dof"]
    flag = [1 if limits else 0] * n
    return (*A.chain_args(chain), -1, chain["q_lo"], chain["q_hi"], flag, flag)


@pytest.mark.parametrize("make", [A.arm7, A.arm6])
def test_solve_one_reaches_a_reachable_pose(make):
    chain = make()
    rng = np.random.default_rng(11)
    q_goal = np.clip(chain["q_home"] + rng.uniform(-0.6, 0.6, chain["n_dof"]),
                     chain["q_lo"], chain["q_hi"])
    target = ref.fk(*A.chain_args(chain)[:4], q_goal)
    r = ref.solve_one(*_ik_args(chain), target, chain["q_home"])
    assert list(r) == ["q", "success", "iters", "err_norm", "pos_err", "ori_err",
                       "method", "jacobian"]
    assert r["success"] and 1 < r["iters"] < 50
    assert r["pos_err"] < 1e-3 and r["ori_err"] < 1e-3 and r["err_norm"] < 2e-3
    assert np.all(np.array(r["q"]) >= chain["q_lo"]) and np.all(np.array(r["q"]) <= chain["q_hi"])


@pytest.mark.parametrize("max_iters", [0, -3])
def test_solve_one_without_iterations_returns_q0(max_iters):
    chain = A.arm6()
    q0 = chain["q_hi"] + 1.0                            # outside the limits, not clamped
    r = ref.solve_one(*_ik_args(chain), np.eye(4), q0, max_iters=max_iters)
    assert r["q"] == list(q0) and not r["success"]
    assert r["iters"] == max_iters and r["err_norm"] == INF
    T = np.array(ref.fk(*A.chain_args(chain)[:4], q0))
    assert r["pos_err"] == pytest.approx(np.linalg.norm(T[:3, 3]))


def test_solve_one_start_at_target_converges_in_one_evaluation():
    chain = A.arm6()
    q0 = chain["q_lo"] - 0.5
    target = ref.fk(*A.chain_args(chain)[:4], q0)
    r = ref.solve_one(*_ik_args(chain), target, q0)
    assert r["success"] and r["iters"] == 1 and r["q"] == list(q0)


def test_solve_one_unreachable_target_stalls_and_keeps_best_iterate():
    chain = A.arm6()
    target = pose(t=(5.0, 0.0, 0.0))
    r = ref.solve_one(*_ik_args(chain), target, chain["q_home"], max_iters=500)
    assert not r["success"] and r["iters"] == 500
    T = np.array(ref.fk(*A.chain_args(chain)[:4], r["q"]))
    p_err = np.linalg.norm(target[:3, 3] - T[:3, 3])
    w = ref.rotation_error(T, target)
    assert r["err_norm"] == pytest.approx(math.hypot(p_err, np.linalg.norm(w)))
    assert r["pos_err"] == pytest.approx(p_err)


def test_solve_one_zero_tolerance_never_succeeds():
    chain = A.arm6()
    target = ref.fk(*A.chain_args(chain)[:4], chain["q_home"])
    r = ref.solve_one(*_ik_args(chain), target, chain["q_home"], max_iters=40, pos_tol=0.0)
    assert not r["success"] and r["iters"] == 40


# --- stacked multi-chain solver ---------------------------------------------

def _two_arms():
    """Two chains sharing the first three dofs of an eight-entry vector."""
    arm = A.arm7()
    second = A.make_chain(
        [(t, d if d < 3 else -1, row, ax) for t, d, row, ax in
         zip(arm["types"][:4], arm["q_idx"][:4], arm["T_origin"][:4], arm["axes"][:4])]
        + [(1, 7, A.origin_row(A.rot_y(0.5), (0.1, 0.0, 0.2)), (0, 0, 1)),
           (0, -1, A.origin_row(t=(0.0, 0.0, 0.15)), (0, 0, 1))], 8)
    flat = {k: np.concatenate([arm[k], second[k]]) for k in ("types", "q_idx", "T_origin", "axes")}
    counts = [len(arm["types"]), len(second["types"])]
    return arm, second, flat, counts


def test_solve_stacked_solves_coupled_chains():
    arm, second, flat, counts = _two_arms()
    rng = np.random.default_rng(2)
    q_goal = np.append(arm["q_home"], 0.3) + rng.uniform(-0.3, 0.3, 8)
    targets = [ref.fk(*A.chain_args(c)[:4], q_goal) for c in (arm, second)]
    q0 = np.append(arm["q_home"], 0.0)
    r = ref.solve_stacked(q0, targets, counts, flat["types"], flat["q_idx"],
                          flat["T_origin"], flat["axes"], 8, max_iters=300)
    assert list(r) == ["q", "success", "iters", "pos_err", "ori_err"]
    assert r["success"] and r["pos_err"] < 2e-3 and r["ori_err"] < 2e-3
    for c, tgt in zip((arm, second), targets):
        T = np.array(ref.fk(*A.chain_args(c)[:4], r["q"]))
        assert np.linalg.norm(T[:3, 3] - np.array(tgt)[:3, 3]) < 1e-3


def test_solve_stacked_without_iterations():
    arm, _, flat, counts = _two_arms()
    q0 = list(np.full(8, 9.0))
    r = ref.solve_stacked(q0, [np.eye(4)] * 2, counts, flat["types"], flat["q_idx"],
                          flat["T_origin"], flat["axes"], 8, max_iters=-3,
                          q_lo=[0] * 8, q_hi=[1] * 8, has_lo=[1] * 8, has_hi=[1] * 8)
    assert r == {"q": q0, "success": False, "iters": -3, "pos_err": 0.0, "ori_err": 0.0}


def test_solve_stacked_start_within_tolerance_returns_q0_unclamped():
    arm = A.arm6()
    q0 = arm["q_hi"] + 0.2
    target = ref.fk(*A.chain_args(arm)[:4], q0)
    r = ref.solve_stacked(q0, [target], [len(arm["types"])], arm["types"], arm["q_idx"],
                          arm["T_origin"], arm["axes"], 6,
                          q_lo=arm["q_lo"], q_hi=arm["q_hi"], has_lo=[1] * 6, has_hi=[1] * 6)
    assert r["success"] and r["iters"] == 1 and r["q"] == list(q0)


def test_solve_stacked_nan_target_never_reports_success():
    arm = A.arm6()
    target = np.eye(4)
    target[0, 3] = NAN
    r = ref.solve_stacked(arm["q_home"], [target], [len(arm["types"])], arm["types"],
                          arm["q_idx"], arm["T_origin"], arm["axes"], 6, max_iters=5)
    assert not r["success"] and r["iters"] == 5 and math.isnan(r["pos_err"])
    assert r["q"] == list(arm["q_home"])               # no finite error ever beat +inf


def test_solve_stacked_position_norm_at_tolerance_fails():
    # one prismatic joint that cannot move: error stays at exactly 0.5
    args = ([2], [0], [A.origin_row()], [(0, 0, 0)])
    target = pose(t=(0.5, 0.0, 0.0))
    r = ref.solve_stacked([0.0], [target], [1], *args, 1, max_iters=3, pos_tol=0.5)
    assert not r["success"] and r["pos_err"] == 0.5
    r = ref.solve_stacked([0.0], [target], [1], *args, 1, max_iters=3, pos_tol=0.5000001)
    assert r["success"] and r["iters"] == 1
