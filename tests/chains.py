"""Chain tables of the tests: random chains, awkward chains and exact quarter turns.

The chain dict and its builders, and the arms the benchmarks use too, are in fixtures/arms.py.
"""

import math

import numpy as np

from arms import make_chain, origin_row, rot_x, rot_y, rot_z, shift_row

__all__ = [
    "random_rotation",
    "random_chain",
    "AWKWARD_CHAINS",
    "QUARTER_TURN_CHAINS",
    "quarter_turn_values",
]

NAN = float("nan")


def random_rotation(rng):
    q = rng.normal(size=4)
    w, x, y, z = q / np.linalg.norm(q)
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
    ])


def random_chain(rng, n_joints, n_dof, awkward=True):
    """Random chain of n_joints joints over a joint vector of n_dof entries.

    awkward=False: types 0/1/2, proper rotations, bottom rows (0,0,0,1), axes
    of length 0.5..2, and every driven joint on its own dof (joints beyond
    n_dof are undriven), so the analytic Jacobian is the true derivative.
    awkward=True adds codes 3 and -7, negative and shared q_idx, axes of any
    length (zero and below the normalisation threshold included) and the odd
    bottom row.  Values stay finite either way.
    """
    types, q_idx, rows, axes = [], [], [], []
    free = list(rng.permutation(n_dof)) if n_dof > 0 else []
    for _ in range(n_joints):
        R = random_rotation(rng)
        t = rng.uniform(-0.5, 0.5, size=3)
        bottom = (0.0, 0.0, 0.0, 1.0)
        axis = rng.normal(size=3)
        axis *= rng.uniform(0.5, 2.0) / np.linalg.norm(axis)
        if awkward:
            jt = int(rng.choice([0, 1, 1, 1, 2, 2, 3, -7]))
            roll = rng.random()
            if roll < 0.3 or n_dof == 0:
                idx = -int(rng.integers(1, 4))
            else:
                idx = int(rng.integers(0, n_dof))
            pick = rng.random()
            if pick < 0.08:
                axis = np.zeros(3)
            elif pick < 0.16:
                axis = axis * 1e-11
            elif pick < 0.24:
                axis = axis * rng.choice([1e-3, 1e3])
            if rng.random() < 0.1:
                bottom = (0.0, 0.0, 0.0, float(rng.choice([0.5, 2.0])))
        else:
            jt = int(rng.choice([0, 1, 1, 2]))
            idx = int(free.pop()) if (free and jt != 0) else -1
        types.append(jt)
        q_idx.append(idx)
        rows.append(origin_row(R, t, bottom))
        axes.append(axis)
    return make_chain(zip(types, q_idx, rows, axes), n_dof)


_I = origin_row()
_shift = shift_row


AWKWARD_CHAINS = [
    make_chain([], 3, id="empty"),
    make_chain([(0, -1, _shift(0.1, 0.2, 0.3), (0, 0, 1)),
                (0, -2, origin_row(rot_x(0.3)), (1, 0, 0))], 0, id="no_dof"),
    make_chain([(0, 0, _shift(0.1), (0, 0, 1)),
                (1, 1, origin_row(rot_y(0.4), (0.0, 0.2, 0.0)), (0, 0, 1)),
                (2, 2, _shift(0.0, 0.0, 0.3), (1, 0, 0)),
                (3, 0, _shift(0.2), (0, 1, 0)),
                (-7, 1, origin_row(rot_z(0.7)), (1, 0, 0)),
                (1, 0, _shift(0.0, 0.1), (0, 1, 0))], 3, id="every_code"),
    make_chain([(1, 0, _I, (0, 0, 2)),
                (2, 1, _shift(0.3), (3, 0, 4)),
                (1, 2, _shift(0.0, 0.2), (-0.5, 0.5, 0.25))], 3, id="unnormalised_axes"),
    make_chain([(1, 0, _shift(0.2), (0, 0, 1e-11)),
                (2, 1, _shift(0.0, 0.2), (0, 0, 1e-11)),
                (1, 2, _shift(0.3), (0, 0, 1))], 3, id="axis_below_threshold"),
    make_chain([(1, 0, _shift(0.2), (0, 0, 1e-10)),
                (2, 1, _shift(0.0, 0.2), (0, 0, 1e-10)),
                (1, 2, _shift(0.3), (0, 1, 0))], 3, id="axis_at_threshold"),
    make_chain([(1, 0, _shift(0.2), (0, 0, 2e-10)),
                (2, 1, _shift(0.0, 0.2), (0, 2e-10, 0)),
                (1, 2, _shift(0.3), (0, 1, 0))], 3, id="axis_above_threshold"),
    make_chain([(1, 0, _shift(0.2), (0, 0, 0)),
                (2, 1, _shift(0.0, 0.2), (0, 0, 0)),
                (1, 2, _shift(0.3), (1, 0, 0))], 3, id="zero_axes"),
    make_chain([(1, 0, _shift(0.2), (NAN, 0, 1)),
                (2, 1, _shift(0.0, 0.2), (0, NAN, 0))], 2, id="nan_axes"),
    make_chain([(1, 0, _shift(0.2), (1e200, 1e200, 0)),
                (2, 1, _shift(0.0, 0.2), (0, 1e300, 1e300))], 2, id="overflowing_axes"),
    make_chain([(1, -1, _shift(0.2), (0, 0, 1)),
                (2, -5, _shift(0.0, 0.2), (1, 0, 0)),
                (1, 0, _shift(0.3), (0, 1, 0))], 2, id="negative_q_idx"),
    make_chain([(1, 0, _I, (0, 0, 1)),
                (1, 0, _shift(0.4), (0, 0, 1)),
                (0, 0, _shift(0.0, 0.3), (1, 0, 0)),
                (2, 1, _shift(0.1), (0, 1, 0)),
                (2, 1, origin_row(rot_x(0.5)), (0, 0, 1))], 2, id="shared_q_idx"),
    make_chain([(1, 0, _I, (0, 0, 1)),
                (1, 3, _shift(0.5), (0, 1, 0))], 6, id="unused_dofs"),
    make_chain([(0, -1, origin_row(bottom=(0.0, 0.0, 0.0, 2.0)), (0, 0, 1)),
                (1, 0, origin_row(rot_z(0.2), (0.1, 0.0, 0.0), (0.1, 0.0, 0.0, 1.0)), (0, 0, 1)),
                (2, 1, _shift(0.0, 0.0, 0.2), (1, 0, 0))], 2, id="odd_bottom_rows"),
    make_chain([(1, 0, np.arange(16.0) * 0.1, (0, 1, 0)),
                (1, 1, _shift(0.2), (0, 0, 1))], 2, id="non_rotation_origin"),
]


_Z = (0.0, 0.0, 1.0)

# Exact quarter turns and -0.0 in every place a zero can stand (rotation blocks, translations,
# bottom rows, axes): with joint values at multiples of pi/2, exact zeros appear inside the poses,
# and their signs must come out as the full products give them.
_NZ = -0.0
_X90 = np.array([[1.0, 0.0, _NZ], [_NZ, 0.0, -1.0], [0.0, 1.0, _NZ]])
_YM90 = np.array([[0.0, _NZ, -1.0], [0.0, 1.0, 0.0], [1.0, _NZ, 0.0]])
_XM90 = np.array([[1.0, _NZ, 0.0], [0.0, 0.0, 1.0], [_NZ, -1.0, 0.0]])

QUARTER_TURN_CHAINS = [
    make_chain([(0, -1, _shift(0.0, _NZ, 0.1), _Z),
                (1, 0, _shift(_NZ, 0.0, 0.2), (0.0, _NZ, 1.0)),
                (1, 1, origin_row(_X90), _Z),
                (2, 2, _shift(0.3, 0.0, _NZ), (1.0, _NZ, 0.0)),
                (1, 3, origin_row(_YM90, (0.0, 0.0, 0.25), (_NZ, 0.0, _NZ, 1.0)), (_NZ, 1.0, 0.0)),
                (1, 4, origin_row(_XM90, (_NZ, _NZ, _NZ)), _Z),
                (0, -1, _shift(0.0, 0.0, 0.1), _Z)], 5, id="signed_zeros"),
    make_chain([(1, 0, _shift(0.0, 0.0, 0.3), _Z),
                (1, 1, origin_row(_X90), _Z),
                (1, 2, _shift(0.4), _Z),
                (1, 3, origin_row(_XM90, (0.35, 0.0, 0.0)), (_NZ, _NZ, 1.0)),
                (2, 4, _I, (0.0, 0.0, -1.0)),
                (0, -1, _shift(_NZ, _NZ, _NZ), _Z)], 5, id="axis_aligned"),
]


def quarter_turn_values(n_dof):
    """Joint vectors of zeros of both signs and multiples of pi/2, one per row."""
    h = 0.5 * math.pi
    rows = [[0.0] * n_dof, [-0.0] * n_dof, [h] * n_dof, [-h] * n_dof, [math.pi] * n_dof,
            [(h, -0.0, -h, 0.0, math.pi)[k % 5] for k in range(n_dof)],
            [(-math.pi, h, 0.0, -0.0, 2 * h)[k % 5] for k in range(n_dof)]]
    return np.array(rows, dtype=np.float64).reshape(-1, n_dof)
