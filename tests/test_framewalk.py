import math
import re

import numpy as np
import pytest

import _framewalk
from _framewalk import ChainFK

EYE_ROW = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0]


def chain(types, q_idx, origins, axes, n_dof):
    return ChainFK(np.array(types, dtype=np.int32), np.array(q_idx, dtype=np.int32),
                   np.array(origins, dtype=np.float64).reshape(-1, 16),
                   np.array(axes, dtype=np.float64).reshape(-1, 3), n_dof)


def translation_row(x, y, z, w=1.0):
    return [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, x, y, z, w]


def raises_runtime(message):
    return pytest.raises(RuntimeError, match="^" + re.escape(message) + "$")


def test_module_exposes_the_docstring_and_one_class():
    assert _framewalk.__doc__ == (
        "Serial-chain FK (Eigen), Velmarin-compatible with VUZarudiVozAz batch path.")
    public = [n for n in dir(_framewalk) if not n.startswith("_")]
    assert public == ["ChainFK"]
    assert ChainFK.__doc__ is None


def test_quarter_turn_pins_the_rodrigues_form():
    fk = chain([1], [0], [EYE_ROW], [[0, 0, 1]], 1)
    flat = fk.fk_end(np.array([math.pi / 2])).reshape(-1).tolist()
    assert flat == [2.0**-53, -1.0, 0, 0, 1.0, 2.0**-53, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]


def test_prismatic_translation_enters_column_major_and_leaves_row_major():
    fk = chain([2], [0], [translation_row(0, 0, 1)], [[1, 0, 0]], 1)
    flat = fk.fk_end(np.array([0.5])).reshape(-1)
    assert (flat[3], flat[7], flat[11]) == (0.5, 0.0, 1.0)


@pytest.mark.parametrize("axis, q, expected", [
    ((0, 0, 0), 0.7, (0.0, 0.0, 0.0)),
    ((0, 0, 1e-11), 2.0, (0.0, 0.0, 2e-11)),
    ((0, 0, 1e-10), 2.0, (0.0, 0.0, 2e-10)),
    ((0, 0, 2), 0.5, (0.0, 0.0, 0.5)),
])
def test_prismatic_axis_is_normalised_only_above_the_threshold(axis, q, expected):
    T = chain([2], [0], [EYE_ROW], [axis], 1).fk_end(np.array([q]))[0]
    assert tuple(T[:3, 3]) == expected


@pytest.mark.parametrize("axis", [(0, 0, 0), (0, 0, 1e-11)])
def test_revolute_joint_with_a_short_axis_does_not_move(axis):
    T = chain([1], [0], [EYE_ROW], [axis], 1).fk_end(np.array([1.3]))[0]
    assert np.array_equal(T, np.eye(4))


def test_unnormalised_revolute_axis_turns_like_the_unit_axis():
    q = np.array([0.81])
    a = chain([1], [0], [EYE_ROW], [[0, 0, 2]], 1).fk_end(q)
    b = chain([1], [0], [EYE_ROW], [[0, 0, 1]], 1).fk_end(q)
    assert np.array_equal(a, b)


def test_nan_axis_flows_through_the_full_products():
    T = chain([1], [0], [EYE_ROW], [[np.nan, 0, 1]], 1).fk_end(np.array([0.2]))[0]
    assert np.isnan(T[:3, :3]).all()
    # The bottom row is a real product too: 0 * NaN is NaN.
    assert np.isnan(T[3, :3]).all() and T[3, 3] == 1.0
    assert np.array_equal(T[:3, 3], [0, 0, 0])


@pytest.mark.parametrize("code", [0, 3, -7])
def test_unknown_joint_codes_act_as_fixed(code):
    fk = chain([code], [0], [translation_row(1, 2, 3)], [[0, 0, 1]], 1)
    assert np.array_equal(fk.fk_end(np.array([0.9]))[0], np.array(translation_row(1, 2, 3)).reshape(4, 4).T)


def test_bottom_row_is_used_as_given():
    fk = chain([0], [-1], [translation_row(0, 0, 0, 2.0)], [[0, 0, 1]], 0)
    T = fk.fk_end(np.zeros(0))[0]
    assert np.array_equal(T[3], [0, 0, 0, 2.0])


def test_shared_and_negative_q_idx_drive_the_same_value():
    both = chain([1, 1, 1], [0, 0, -1], [EYE_ROW] * 3, [[0, 0, 1]] * 3, 1).fk_end(np.array([0.4]))[0]
    once = chain([1], [0], [EYE_ROW], [[0, 0, 1]], 1)
    twice = once.fk_end(np.array([0.4]))[0] @ once.fk_end(np.array([0.4]))[0]
    assert np.allclose(both, twice, atol=1e-15)


def test_empty_chain_gives_identity_for_every_row():
    fk = chain([], [], np.zeros((0, 16)), np.zeros((0, 3)), 3)
    out = fk.fk_end(np.random.default_rng(0).normal(size=(5, 3)))
    assert out.shape == (5, 4, 4) and np.array_equal(out, np.broadcast_to(np.eye(4), (5, 4, 4)))


@pytest.mark.parametrize("q, shape", [
    (np.zeros(2), (1, 4, 4)),
    (np.zeros((7, 2)), (7, 4, 4)),
    (np.zeros((0, 2)), (0, 4, 4)),
])
def test_batch_convention_always_keeps_the_leading_axis(q, shape):
    out = chain([1, 2], [0, 1], [EYE_ROW] * 2, [[0, 0, 1]] * 2, 2).fk_end(q)
    assert out.shape == shape and out.dtype == np.float64 and out.flags.c_contiguous


def test_zero_dof_chain_builds_poses_from_origins_alone():
    fk = chain([1, 2], [-1, -1], [translation_row(1, 0, 0), translation_row(0, 2, 0)],
               [[0, 0, 1]] * 2, 0)
    assert fk.fk_end(np.zeros(0)).shape == (1, 4, 4)
    out = fk.fk_end(np.zeros((4, 0)))
    assert out.shape == (4, 4, 4) and np.array_equal(out[:, :3, 3], np.tile([1.0, 2, 0], (4, 1)))


GOOD = dict(types=[1], q_idx=[0], T_origin=[EYE_ROW], axes=[[0, 0, 1]])


@pytest.mark.parametrize("override, message", [
    (dict(T_origin=np.zeros((1, 4, 4))), "invalid array ranks for ChainFK"),
    (dict(types=[[1]], q_idx=[0, 0]), "invalid array ranks for ChainFK"),
    (dict(axes=[0, 0, 1]), "invalid array ranks for ChainFK"),
    (dict(T_origin=np.zeros((1, 12))), "ChainFK: inconsistent joint array shapes"),
    (dict(q_idx=[0, 0]), "ChainFK: inconsistent joint array shapes"),
    (dict(T_origin=np.zeros((2, 16))), "ChainFK: inconsistent joint array shapes"),
    (dict(axes=[[0, 0, 1, 0]]), "ChainFK: inconsistent joint array shapes"),
    (dict(axes=[[0, 0, 1]] * 2), "ChainFK: inconsistent joint array shapes"),
    (dict(q_idx=[1]), "ChainFK: q_idx entries must be below n_dof"),
    (dict(q_idx=[1], T_origin=np.zeros((1, 12))), "ChainFK: inconsistent joint array shapes"),
])
def test_constructor_refuses_bad_arrays_ranks_first(override, message):
    args = {**GOOD, **override}
    with raises_runtime(message):
        ChainFK(np.asarray(args["types"]), np.asarray(args["q_idx"]),
                np.asarray(args["T_origin"]), np.asarray(args["axes"]), 1)


@pytest.mark.parametrize("q, message", [
    (np.zeros(3), "q length does not match n_dof"),
    (np.zeros((2, 1)), "q.shape[1] does not match n_dof"),
    (np.float64(1.0), "q must be (n_dof,) or (batch, n_dof)"),
    (np.zeros((1, 2, 2)), "q must be (n_dof,) or (batch, n_dof)"),
])
def test_fk_end_refuses_bad_joint_vectors(q, message):
    with raises_runtime(message):
        chain([1, 1], [0, 1], [EYE_ROW] * 2, [[0, 0, 1]] * 2, 2).fk_end(q)


def test_negative_n_dof_is_accepted_but_every_call_fails():
    fk = chain([1], [-1], [EYE_ROW], [[0, 0, 1]], -1)
    for q, message in [(np.zeros(0), "q length does not match n_dof"),
                       (np.zeros((2, 0)), "q.shape[1] does not match n_dof"),
                       (np.zeros((1, 1, 1)), "q must be (n_dof,) or (batch, n_dof)")]:
        with raises_runtime(message):
            fk.fk_end(q)


def test_keyword_arguments_and_bad_scalars_are_refused_by_the_binding():
    fk = chain([1], [0], [EYE_ROW], [[0, 0, 1]], 1)
    with pytest.raises(TypeError):
        fk.fk_end(q=np.zeros(1))
    with pytest.raises(TypeError):
        ChainFK(types=np.array([1]), q_idx=np.array([0]), T_origin=np.array([EYE_ROW]),
                axes=np.array([[0, 0, 1.0]]), n_dof=1)
    for n_dof in (1.0, 2**31):
        with pytest.raises(TypeError):
            ChainFK(np.array([1]), np.array([0]), np.array([EYE_ROW]), np.array([[0, 0, 1.0]]), n_dof)


def test_any_layout_or_dtype_of_q_gives_the_contiguous_result():
    fk = chain([1, 2, 1], [0, 1, 2], [translation_row(0.1, 0.2, 0.3)] * 3,
               [[0, 0, 1], [1, 0, 0], [0, 1, 0]], 3)
    base = np.arange(24, dtype=np.float64).reshape(8, 3) * 0.1
    expected = fk.fk_end(base)
    wide = np.zeros((8, 6))
    wide[:, ::2] = base
    assert np.array_equal(fk.fk_end(wide[:, ::2]), expected)
    assert np.array_equal(fk.fk_end(np.ascontiguousarray(base.T).T), expected)
    assert np.array_equal(fk.fk_end(base[::-1][::-1]), expected)
    assert np.array_equal(fk.fk_end(base[::-1])[::-1], expected)
    assert np.array_equal(fk.fk_end(base.tolist()), expected)
    ints = np.array([[1, 2, 3]])
    assert np.array_equal(fk.fk_end(ints), fk.fk_end(ints.astype(float)))
    assert np.array_equal(fk.fk_end(base[3].tolist()), expected[3:4])


def test_chain_arrays_are_read_in_logical_order_whatever_the_layout():
    rng = np.random.default_rng(1)
    T = rng.normal(size=(4, 16))
    axes = rng.normal(size=(4, 3))
    types = np.array([1, 2, 1, 0], dtype=np.int32)
    q_idx = np.array([0, 1, 1, -1], dtype=np.int32)
    q = rng.normal(size=(3, 2))
    expected = ChainFK(types, q_idx, T, axes, 2).fk_end(q)
    odd = ChainFK(types[::-1].copy()[::-1], q_idx.astype(np.int64), np.asfortranarray(T),
                  axes.T.copy().T, 2)
    assert np.array_equal(odd.fk_end(q), expected)


def test_each_call_returns_a_new_array():
    fk = chain([1], [0], [EYE_ROW], [[0, 0, 1]], 1)
    a = fk.fk_end(np.array([0.3]))
    a[...] = 7.0
    assert not np.array_equal(fk.fk_end(np.array([0.3])), a)


# Exactness: every product and the Rodrigues form follow one fixed order, so the module must
# agree with the pure-Python reference to the last bit.
import arms  # noqa: E402
import chains  # noqa: E402
import reference  # noqa: E402
from bitcheck import assert_same_bits  # noqa: E402


def reference_poses(c, q):
    return np.array([reference.fk(c["types"], c["q_idx"], c["T_origin"], c["axes"], row)
                     for row in np.atleast_2d(q)])


def random_q(rng, batch, n_dof):
    q = rng.uniform(-4.0, 4.0, size=(batch, n_dof))
    if n_dof and batch > 2:
        q[0, 0] = math.pi / 2
        q[1, :] = 0.0
        q[2, -1] = np.nan
    return q


@pytest.mark.parametrize("c", chains.AWKWARD_CHAINS + [arms.arm6(), arms.arm7()],
                         ids=lambda c: c["id"])
def test_fk_end_matches_the_reference_bit_for_bit_on_awkward_chains(c):
    fk = ChainFK(*arms.chain_args(c))
    q = random_q(np.random.default_rng(7), 6, c["n_dof"])
    assert_same_bits(fk.fk_end(q), reference_poses(c, q))
    assert_same_bits(fk.fk_end(q[1]), reference_poses(c, q[1]))


@pytest.mark.parametrize("seed", range(40))
def test_fk_end_matches_the_reference_bit_for_bit_on_random_chains(seed):
    rng = np.random.default_rng(seed)
    n_dof = int(rng.integers(0, 6))
    c = chains.random_chain(rng, int(rng.integers(0, 9)), n_dof, awkward=seed % 4 != 0)
    q = random_q(rng, 4, n_dof)
    assert_same_bits(ChainFK(*arms.chain_args(c)).fk_end(q), reference_poses(c, q))


@pytest.mark.parametrize("value", [np.inf, -np.inf, np.nan, 1e308, -1e300])
@pytest.mark.parametrize("scale", [1.0, 1e300])
def test_non_finite_and_overflowing_values_match_the_full_products(value, scale):
    # Realistic chains take a shortcut past the structural zeros of the poses; wherever a value
    # is not finite, or a product overflows, the result must still be that of the full products.
    c = arms.arm7()
    c = dict(c, T_origin=c["T_origin"].copy())
    c["T_origin"][:, 12:15] *= scale
    q = np.tile(c["q_home"], (c["n_dof"], 1))
    q[np.arange(c["n_dof"]), np.arange(c["n_dof"])] = value
    fk = ChainFK(*arms.chain_args(c))
    assert_same_bits(fk.fk_end(q), reference_poses(c, q))


@pytest.mark.parametrize("c", chains.QUARTER_TURN_CHAINS + [arms.arm7(), arms.arm6()],
                         ids=lambda c: c["id"])
def test_fk_end_matches_the_reference_bit_for_bit_at_quarter_turns(c):
    # Exact zeros inside the poses, and -0.0 in origins and axes: their signs must be those of
    # the full products too.
    q = chains.quarter_turn_values(c["n_dof"])
    assert_same_bits(ChainFK(*arms.chain_args(c)).fk_end(q), reference_poses(c, q))


def test_fk_end_through_a_shift_along_all_three_axes_matches_the_reference_bit_for_bit():
    # An origin whose rotation block is the identity takes its own path; after a general hinge
    # every column of the pose enters its translation sum.
    c = arms.make_chain([(1, 0, arms.origin_row(), (0.3, -0.5, 0.8)),
                         (0, -1, arms.origin_row(t=(0.3, -0.2, 0.7)), (0, 0, 1)),
                         (1, 1, arms.origin_row(t=(0.1, 0.25, -0.4)), (1, 2, 3))], 2)
    q = np.random.default_rng(3).uniform(-3, 3, size=(20, 2))
    assert_same_bits(ChainFK(*arms.chain_args(c)).fk_end(q), reference_poses(c, q))


@pytest.mark.parametrize("joint_type", [0, 2, 7], ids=["fixed", "prismatic", "code 7"])
def test_identity_motion_after_a_hinge_keeps_the_sign_of_every_zero_term(joint_type):
    # Each diagonal entry of the frame before the second joint is -0.0 while the other entries of
    # its row are negative except the translation: the motion's identity block must add the
    # translation's +0.0 term too, which makes the diagonal of the pose +0.0.
    origin = np.array([[-0.0, -0.5, -0.5, 0.3],
                       [-0.5, -0.0, -0.5, 0.3],
                       [-0.5, -0.5, -0.0, 0.3],
                       [-0.0, -0.0, -0.0, 1.0]])
    c = arms.make_chain([(1, 0, arms.origin_row(), (0, 0, 1)),
                         (joint_type, -1, origin.reshape(16, order="F"), (0, 0, 1))], 1)
    q = np.array([[0.0], [-0.0]])
    poses = ChainFK(*arms.chain_args(c)).fk_end(q)
    assert_same_bits(poses, reference_poses(c, q))
    assert not np.signbit(np.diagonal(poses[:, :3, :3], axis1=1, axis2=2)).any()
