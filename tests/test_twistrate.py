import math
import re

import numpy as np
import pytest

import _twistrate
import reference as ref
from bitcheck import assert_same_bits
from arms import arm6, arm7, chain_args, make_chain, origin_row, rot_x, torso_arms
from chains import AWKWARD_CHAINS, QUARTER_TURN_CHAINS, quarter_turn_values, random_chain

NAN = float("nan")
INF = float("inf")
EPS = 5e-05


def build(chain, end_joint_index=-1):
    return _twistrate.ChainJacobian(*chain_args(chain), end_joint_index)


def joint_vectors(rng, n_dof, batch):
    return rng.uniform(-3.0, 3.0, size=(batch, n_dof))


def end_indices(chain):
    n = len(chain["types"])
    return sorted({-1, 0, n // 2, n - 1, n, 1000})


def ref_fk(chain, q, end_joint_index):
    return ref.fk(chain["types"], chain["q_idx"], chain["T_origin"], chain["axes"], list(q),
                  end_joint_index)


def ref_jacobian(chain, q, end_joint_index):
    return np.array(ref.jacobian_analytic(*chain_args(chain), list(q), end_joint_index),
                    dtype=np.float64).reshape(6, chain["n_dof"])


def ref_position_rows(chain, q, end_joint_index, eps, central):
    """Position rows of the finite-difference Jacobian from the exact reference end pose."""
    q = [float(v) for v in q]
    p0 = [ref_fk(chain, q, end_joint_index)[r][3] for r in range(3)]
    out = np.zeros((3, len(q)))
    for j in range(len(q)):
        qp = list(q)
        qp[j] = eps + q[j]
        pp = [ref_fk(chain, qp, end_joint_index)[r][3] for r in range(3)]
        if central:
            qm = list(q)
            qm[j] = q[j] - eps
            pm = [ref_fk(chain, qm, end_joint_index)[r][3] for r in range(3)]
            h = eps + eps
            out[:, j] = [(pp[r] - pm[r]) / h for r in range(3)]
        else:
            out[:, j] = [(pp[r] - p0[r]) / eps for r in range(3)]
    return out


def random_chains(awkward, count, seed):
    rng = np.random.default_rng(seed)
    return [random_chain(rng, int(rng.integers(0, 9)), int(rng.integers(0, 6)), awkward=awkward)
            for _ in range(count)]


EXACT_CHAINS = AWKWARD_CHAINS + random_chains(True, 12, 11)
EXACT_IDS = [c.get("id", f"random{i}") for i, c in enumerate(EXACT_CHAINS)]
SMOOTH_CHAINS = [arm7()] + random_chains(False, 8, 23)
SMOOTH_IDS = [c.get("id", f"random{i}") for i, c in enumerate(SMOOTH_CHAINS)]


# ---------------------------------------------------------------------------
# Module surface
# ---------------------------------------------------------------------------

def test_module_docstring_and_method_registration_order():
    assert _twistrate.__doc__ == ("Geometric Jacobian 6xn (world frame), analytic + numeric FD "
                                  "(matches VazozuviVederuRivId).")
    names = [k for k in _twistrate.ChainJacobian.__dict__ if not k.startswith("_")]
    assert names == ["jacobian_analytic", "jacobian_numeric"]


def test_numeric_signature_carries_names_and_defaults():
    doc = _twistrate.ChainJacobian.jacobian_numeric.__doc__
    assert "q: " in doc and "= 5e-05" in doc and "use_central_diff: bool = True" in doc


# ---------------------------------------------------------------------------
# Analytic Jacobian and the end-frame stop
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("chain", EXACT_CHAINS, ids=EXACT_IDS)
def test_analytic_jacobian_equals_reference_bit_for_bit_for_every_end_index(chain):
    rng = np.random.default_rng(5)
    q = joint_vectors(rng, chain["n_dof"], 4)
    if chain["n_dof"]:
        q[3, 0] = NAN  # NaN joint values flow through without error
    for e in end_indices(chain):
        J = build(chain, e).jacobian_analytic(q)
        expected = np.stack([ref_jacobian(chain, row, e) for row in q])
        assert_same_bits(J, expected, err_msg=f"end_joint_index={e}")


@pytest.mark.parametrize("chain", EXACT_CHAINS, ids=EXACT_IDS)
@pytest.mark.parametrize("central", [True, False], ids=["central", "forward"])
def test_numeric_position_rows_are_exact_differences_of_the_reference_end_pose(chain, central):
    rng = np.random.default_rng(9)
    q = joint_vectors(rng, chain["n_dof"], 2)
    for e in end_indices(chain):
        J = build(chain, e).jacobian_numeric(q, 1e-3, central)
        expected = np.stack([ref_position_rows(chain, row, e, 1e-3, central) for row in q])
        assert_same_bits(J[:, :3, :], expected, err_msg=f"end_joint_index={e}")


@pytest.mark.parametrize("chain", QUARTER_TURN_CHAINS + [arm7(), arm6()], ids=lambda c: c["id"])
def test_both_jacobians_match_the_reference_bit_for_bit_at_quarter_turns(chain):
    q = quarter_turn_values(chain["n_dof"])
    for e in end_indices(chain):
        jac = build(chain, e)
        expected = np.stack([ref_jacobian(chain, row, e) for row in q])
        assert_same_bits(jac.jacobian_analytic(q), expected, err_msg=f"end_joint_index={e}")
        for central in (True, False):
            expected = np.stack([ref_position_rows(chain, row, e, 0.5, central) for row in q])
            assert_same_bits(jac.jacobian_numeric(q, 0.5, central)[:, :3], expected,
                             err_msg=f"end_joint_index={e}, central={central}")


def test_a_base_frame_with_negative_zeros_in_its_z_column_keeps_the_exact_axis_signs():
    # The first joint's frame is taken as exact by the quick walk. Its z column is
    # (-0.0, -0.0, -1.0), and the axis formula's zero terms make the axis (+0.0, +0.0, -1.0).
    half_turn_x = np.array([[1.0, 0.0, -0.0], [0.0, -1.0, -0.0], [0.0, 0.0, -1.0]])
    chain = make_chain([(1, 0, origin_row(half_turn_x, (0.0, 0.0, 0.3), (0.0, 0.0, -0.0, 1.0)),
                         (0.0, 0.0, 1.0)),
                        (1, 1, origin_row(rot_x(0.7), (0.2, 0.1, 0.4)), (0.0, 0.0, 1.0)),
                        (1, 2, origin_row(rot_x(-1.1), (0.3, -0.2, 0.1)), (0.0, 0.0, 1.0))], 3)
    q = np.random.default_rng(6).uniform(-3.0, 3.0, (6, 3))
    expected = np.stack([ref_jacobian(chain, row, -1) for row in q])
    assert np.signbit(expected[:, 3:5, 0]).sum() == 0
    assert_same_bits(build(chain).jacobian_analytic(q), expected)


def test_a_batch_whose_axes_have_exact_zeros_matches_the_reference_bit_for_bit():
    # The torso pitch axis has an exact zero at every q: the quick walk misses on the first
    # joint vectors of the batch, then takes the frames next to the base exactly.
    arms, nq, home, _, _ = torso_arms(1)
    chain = dict(arms[0], n_dof=nq)
    q = home + np.random.default_rng(5).normal(scale=0.5, size=(8, nq))
    q[3] = 0.0
    expected = np.stack([ref_jacobian(chain, row, -1) for row in q])
    assert_same_bits(build(chain).jacobian_analytic(q), expected)


def test_overflow_in_a_resumed_walk_gives_the_full_products_result():
    # Perturbing the slide to 1.5e308 overflows the offset that follows; the products after it
    # turn the infinity into NaN, which the walk resumed at the slide must reproduce.
    chain = make_chain([(2, 0, origin_row(), (1, 0, 0)),
                        (1, 1, origin_row(t=(1e308, 0.0, 0.0)), (0, 0, 1)),
                        (0, -1, origin_row(), (0, 0, 1))], 2)
    q = np.array([5e307, 0.3])
    J = build(chain).jacobian_numeric(q, 1e308, False)[0, :3]
    assert math.isnan(J[0, 0])
    assert_same_bits(J, ref_position_rows(chain, q, -1, 1e308, False))


def test_dofs_after_the_end_joint_have_exactly_zero_columns_in_both_jacobians():
    jac = build(arm7(), 2)  # joint 2 is the shoulder pitch: only dofs 0 and 1 are walked
    q = arm7()["q_home"]
    Ja = jac.jacobian_analytic(q)[0]
    Jc = jac.jacobian_numeric(q)[0]
    assert np.all(Ja[:, 2:] == 0.0) and np.all(Jc[:, 2:] == 0.0)
    assert np.all(np.any(Ja[:, :2] != 0.0, axis=0))


# ---------------------------------------------------------------------------
# Finite-difference Jacobian against the analytic one
# ---------------------------------------------------------------------------

def ref_orientation_rows(chain, q, eps, central):
    R = lambda qq: [row[:3] for row in ref_fk(chain, qq, -1)[:3]]
    R0 = R(q)
    out = np.zeros((3, len(q)))
    for j in range(len(q)):
        qp = np.array(q, dtype=float)
        qp[j] = eps + q[j]
        wp = np.array(ref.rotation_error(R0, R(qp)))  # rotation vector of R+ R0^T
        if central:
            qm = np.array(q, dtype=float)
            qm[j] = q[j] - eps
            out[:, j] = (wp - np.array(ref.rotation_error(R0, R(qm)))) / (eps + eps)
        else:
            out[:, j] = wp / eps
    return out


@pytest.mark.parametrize("chain", SMOOTH_CHAINS, ids=SMOOTH_IDS)
def test_central_differences_match_the_analytic_jacobian_on_chains_without_shared_dofs(chain):
    rng = np.random.default_rng(3)
    q = joint_vectors(rng, chain["n_dof"], 5)
    jac = build(chain)
    Ja = jac.jacobian_analytic(q)
    np.testing.assert_allclose(jac.jacobian_numeric(q), Ja, rtol=0, atol=1e-7)
    np.testing.assert_allclose(jac.jacobian_numeric(q, 1e-7, False), Ja, rtol=0, atol=1e-6)


@pytest.mark.parametrize("chain", SMOOTH_CHAINS[:4], ids=SMOOTH_IDS[:4])
@pytest.mark.parametrize("central", [True, False], ids=["central", "forward"])
def test_orientation_rows_are_rotation_vector_differences(chain, central):
    q = joint_vectors(np.random.default_rng(4), chain["n_dof"], 1)[0]
    J = build(chain).jacobian_numeric(q, 1e-3, central)[0]
    np.testing.assert_allclose(J[3:], ref_orientation_rows(chain, q, 1e-3, central),
                               rtol=0, atol=1e-10)


def one_revolute_then_offset():
    return make_chain([(1, 0, origin_row(), (0, 0, 1)),
                       (0, -1, origin_row(t=(1.0, 0.0, 0.0)), (0, 0, 1))], 1)


def test_revolute_with_later_offset_gives_the_textbook_column():
    jac = build(one_revolute_then_offset())
    q = np.array([0.0])
    assert jac.jacobian_analytic(q)[0, :, 0].tolist() == [0, 1, 0, 0, 0, 1]
    central = jac.jacobian_numeric(q)[0, :, 0]
    assert central[:3].tolist() == [0.0, math.sin(EPS) / EPS, 0.0]
    np.testing.assert_allclose(central[3:], [0, 0, 1], rtol=0, atol=1e-9)
    forward = jac.jacobian_numeric(q, use_central_diff=False)[0, :, 0]
    assert forward[0] == (math.cos(EPS) - 1.0) / EPS
    assert forward[0] == pytest.approx(-EPS / 2, rel=1e-6)
    np.testing.assert_allclose(forward[1:], [1, 0, 0, 0, 1], rtol=0, atol=1e-8)


def test_shared_dof_analytic_takes_the_later_joint_while_numeric_sums_both():
    def two_yaws(idx, n_dof):
        return make_chain([(1, 0, origin_row(), (0, 0, 1)),
                           (1, idx, origin_row(rot_x(0.3), (0.4, 0.0, 0.0)), (0, 0, 1)),
                           (0, -1, origin_row(t=(0.0, 0.3, 0.1)), (0, 0, 1))], n_dof)

    a = 0.7
    shared = build(two_yaws(0, 1))
    separate = build(two_yaws(1, 2)).jacobian_analytic(np.array([a, a]))[0]
    np.testing.assert_array_equal(shared.jacobian_analytic(np.array([a]))[0, :, 0], separate[:, 1])
    numeric = shared.jacobian_numeric(np.array([a]))[0, :, 0]
    np.testing.assert_allclose(numeric, separate[:, 0] + separate[:, 1], rtol=0, atol=1e-7)
    assert np.abs(numeric - separate[:, 1]).max() > 0.1


@pytest.mark.parametrize("central", [True, False], ids=["central", "forward"])
def test_non_finite_end_rotation_gives_zero_orientation_rows(central):
    q = arm7()["q_home"].copy()
    q[2] = NAN
    J = build(arm7()).jacobian_numeric(q, use_central_diff=central)[0]
    assert np.all(J[3:] == 0.0)
    assert np.isnan(J[:3]).all()
    nan_axes = next(c for c in AWKWARD_CHAINS if c["id"] == "nan_axes")
    assert np.all(build(nan_axes).jacobian_numeric(np.zeros(2), 1e-3, central)[0, 3:] == 0.0)


# ---------------------------------------------------------------------------
# epsilon
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("epsilon", [0.0, -0.0, -1e-3, NAN, INF, -INF])
@pytest.mark.parametrize("q", [np.zeros(7), np.zeros(3), np.zeros((2, 2, 7))],
                         ids=["good_q", "wrong_length", "rank3"])
def test_epsilon_must_be_positive_finite_and_is_checked_before_q(epsilon, q):
    with pytest.raises(RuntimeError, match=re.escape("epsilon must be positive finite")):
        build(arm7()).jacobian_numeric(q, epsilon)


def test_smallest_subnormal_epsilon_is_accepted():
    J = build(arm7()).jacobian_numeric(np.zeros((2, 7)), 5e-324)
    assert J.shape == (2, 6, 7)


# ---------------------------------------------------------------------------
# Arguments, shapes and conversions
# ---------------------------------------------------------------------------

def test_analytic_is_positional_only_and_numeric_accepts_names_and_defaults():
    jac = build(arm7())
    q = arm7()["q_home"]
    with pytest.raises(TypeError):
        jac.jacobian_analytic(q=q)
    central = jac.jacobian_numeric(q, 5e-05, True)
    forward = jac.jacobian_numeric(q, 5e-05, False)
    np.testing.assert_array_equal(jac.jacobian_numeric(q), central)
    np.testing.assert_array_equal(jac.jacobian_numeric(q=q, use_central_diff=False), forward)
    np.testing.assert_array_equal(
        jac.jacobian_numeric(use_central_diff=True, epsilon=1e-3, q=q),
        jac.jacobian_numeric(q, 1e-3, True))
    assert not np.array_equal(central, forward)


@pytest.mark.parametrize("method", ["jacobian_analytic", "jacobian_numeric"])
@pytest.mark.parametrize("chain,q,shape", [
    (arm7(), np.zeros(7), (1, 6, 7)),
    (arm7(), np.zeros((3, 7)), (3, 6, 7)),
    (arm7(), np.zeros((0, 7)), (0, 6, 7)),
    (AWKWARD_CHAINS[1], np.zeros(0), (1, 6, 0)),
    (AWKWARD_CHAINS[1], np.zeros((4, 0)), (4, 6, 0)),
    (AWKWARD_CHAINS[0], np.zeros((2, 3)), (2, 6, 3)),
], ids=["single", "batch", "empty_batch", "no_dof_single", "no_dof_batch", "empty_chain"])
def test_results_carry_a_leading_batch_axis(method, chain, q, shape):
    J = getattr(build(chain), method)(q)
    assert J.shape == shape and J.dtype == np.float64 and J.flags.c_contiguous
    if chain["id"] == "empty":
        assert np.all(J == 0.0)


@pytest.mark.parametrize("method", ["jacobian_analytic", "jacobian_numeric"])
@pytest.mark.parametrize("q,message", [
    (np.zeros(6), "q length does not match n_dof"),
    (np.zeros((2, 6)), "q.shape[1] does not match n_dof"),
    (np.zeros((7, 1)), "q.shape[1] does not match n_dof"),
    (np.float64(0.0), "q must be (n_dof,) or (batch, n_dof)"),
    (np.zeros((1, 1, 7)), "q must be (n_dof,) or (batch, n_dof)"),
])
def test_joint_vector_shape_errors(method, q, message):
    with pytest.raises(RuntimeError, match=re.escape(message)):
        getattr(build(arm7()), method)(q)


Q = np.random.default_rng(1).uniform(-2, 2, size=(7, 5))  # Q.T: a transposed (5, 7) batch


@pytest.mark.parametrize("method", ["jacobian_analytic", "jacobian_numeric"])
@pytest.mark.parametrize("make_q", [
    lambda: Q.T,
    lambda: np.asfortranarray(Q.T),
    lambda: Q.T[::-1],
    lambda: np.repeat(Q.T, 2, axis=1)[:, ::2],
    lambda: Q.T.tolist(),
    lambda: Q.T.astype(np.float32),
], ids=["transposed", "fortran", "reversed", "strided", "list", "float32"])
def test_any_array_like_q_gives_the_result_of_its_contiguous_float64_copy(method, make_q):
    q = make_q()
    expected = np.ascontiguousarray(np.asarray(q, dtype=np.float64))
    jac = build(arm7())
    np.testing.assert_array_equal(getattr(jac, method)(q), getattr(jac, method)(expected))


def test_integer_q_and_non_contiguous_chain_arrays_are_converted():
    c = arm7()
    T_fortran = np.asfortranarray(c["T_origin"])
    axes_view = np.repeat(c["axes"], 2, axis=0)[::2]
    jac = _twistrate.ChainJacobian(c["types"].tolist(), c["q_idx"].astype(np.int64), T_fortran,
                                   axes_view, 7, -1)
    q_int = np.array([1, 0, -1, -2, 0, 1, 2])
    np.testing.assert_array_equal(jac.jacobian_analytic(q_int),
                                  build(c).jacobian_analytic(q_int.astype(np.float64)))
    np.testing.assert_array_equal(jac.jacobian_numeric(q_int.tolist()),
                                  build(c).jacobian_numeric(q_int.astype(np.float64)))


# ---------------------------------------------------------------------------
# Constructor
# ---------------------------------------------------------------------------

def arrays(n=2):
    return (np.ones(n, np.int32), np.arange(n, dtype=np.int32), np.tile(origin_row(), (n, 1)),
            np.tile([0.0, 0.0, 1.0], (n, 1)))


RANKS = "invalid array ranks for ChainJacobian"
SHAPES = "ChainJacobian: inconsistent joint array shapes"
Q_IDX = "ChainJacobian: q_idx entries must be below n_dof"


@pytest.mark.parametrize("slot,value,n_dof,message", [
    (2, np.zeros((2, 4, 4)), 2, RANKS),
    (0, np.ones((2, 1), np.int32), 2, RANKS),
    (1, np.zeros(3, np.int32), 2, SHAPES),
    (2, np.zeros((2, 12)), 2, SHAPES),
    (2, np.zeros((3, 16)), 2, SHAPES),
    (3, np.zeros((2, 4)), 2, SHAPES),
    (3, np.zeros(6), 2, RANKS),
    (1, np.array([0, 2], np.int32), 2, Q_IDX),
    (1, np.array([0, 1], np.int32), -1, Q_IDX),
], ids=["origin_rank3", "types_rank2", "q_idx_length", "origin_12_cols", "origin_rows",
        "axes_4_cols", "axes_rank1", "q_idx_at_n_dof", "negative_n_dof"])
def test_constructor_refuses_bad_arrays_with_class_named_messages(slot, value, n_dof, message):
    args = list(arrays())
    args[slot] = value
    with pytest.raises(RuntimeError, match=re.escape(message)) as info:
        _twistrate.ChainJacobian(*args, n_dof, -1)
    assert str(info.value) == message


def test_ranks_are_checked_before_shapes_and_shapes_before_q_idx():
    t, qi, T, ax = arrays()
    with pytest.raises(RuntimeError, match=re.escape(RANKS)):
        _twistrate.ChainJacobian(t.reshape(2, 1), np.zeros(5, np.int32), T, ax, 2, -1)
    with pytest.raises(RuntimeError, match=re.escape(SHAPES)):
        _twistrate.ChainJacobian(t, np.array([9, 9, 9], np.int32), T, ax, 2, -1)


def test_constructor_accepts_any_end_index_and_undriven_chains_with_negative_n_dof():
    for e in (-5, 0, 1, 2, 1000, -2**31, 2**31 - 1):
        _twistrate.ChainJacobian(*arrays(), 2, e)
    t, _, T, ax = arrays()
    jac = _twistrate.ChainJacobian(t, np.array([-1, -3], np.int32), T, ax, -1, -1)
    with pytest.raises(RuntimeError, match=re.escape("q length does not match n_dof")):
        jac.jacobian_analytic(np.zeros(0))


@pytest.mark.parametrize("call", [
    lambda t, qi, T, ax: _twistrate.ChainJacobian(types=t, q_idx=qi, T_origin=T, axes=ax, n_dof=2,
                                                  end_joint_index=-1),
    lambda t, qi, T, ax: _twistrate.ChainJacobian(t, qi, T, ax, 2.0, -1),
    lambda t, qi, T, ax: _twistrate.ChainJacobian(t, qi, T, ax, 2, 2**31),
    lambda t, qi, T, ax: _twistrate.ChainJacobian(t, qi, T, ax, 2**31, -1),
    lambda t, qi, T, ax: _twistrate.ChainJacobian(t, qi, T, ax, 2),
], ids=["keywords", "float_n_dof", "end_index_overflow", "n_dof_overflow", "five_arguments"])
def test_constructor_arguments_the_binding_layer_refuses(call):
    with pytest.raises(TypeError):
        call(*arrays())


def test_a_huge_n_dof_costs_nothing_until_a_joint_vector_of_that_size_is_passed():
    jac = _twistrate.ChainJacobian(np.zeros(0, np.int32), np.zeros(0, np.int32),
                                   np.zeros((0, 16)), np.zeros((0, 3)), 2**31 - 1, -1)
    with pytest.raises(RuntimeError, match=re.escape("q length does not match n_dof")):
        jac.jacobian_numeric(np.zeros(3))


@pytest.mark.parametrize("value", [np.inf, np.nan, 1e308])
@pytest.mark.parametrize("end_joint_index", [-1, 5])
def test_non_finite_and_overflowing_values_match_the_full_products(value, end_joint_index):
    # The shortcuts past structural zeros and the walks resumed at the perturbed joint must give
    # the full products' result wherever a value is not finite or a product overflows.
    chain = arm7()
    chain = dict(chain, T_origin=chain["T_origin"].copy())
    chain["T_origin"][2:, 12:15] *= 1e300
    jac = build(chain, end_joint_index)
    for j in range(chain["n_dof"]):
        q = chain["q_home"].copy()
        q[j] = value
        assert_same_bits(jac.jacobian_analytic(q)[0], ref_jacobian(chain, q, end_joint_index))
        for central in (True, False):
            assert_same_bits(
                jac.jacobian_numeric(q, 1e-3, central)[0, :3],
                ref_position_rows(chain, q, end_joint_index, 1e-3, central))


def test_zero_dof_jacobians_of_a_huge_batch_are_empty_at_once():
    q = np.lib.stride_tricks.as_strided(np.zeros(1), shape=(2**40, 0), strides=(0, 8))
    jac = build(make_chain([(1, -1, origin_row(), (0, 0, 1))], 0))
    assert jac.jacobian_analytic(q).shape == (2**40, 6, 0)
    assert jac.jacobian_numeric(q).shape == (2**40, 6, 0)
