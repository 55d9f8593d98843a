"""What the property tests draw: their settings, awkward values, joint codes, axes, origins and
joint limits."""
import math

import numpy as np
import pytest
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st

from argcheck import INT32_MAX, INT32_MIN, NAN, ODD_BOTTOMS
from arms import origin_row, rot_x, rot_y, rot_z

INF = float("inf")

PROPERTY = settings(
    max_examples=150,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)

# Casting NaN to an integer or complex to float warns; the binding and the oracle cast alike.
CAST_WARNINGS = pytest.mark.filterwarnings("ignore::RuntimeWarning",
                                           "ignore::numpy.exceptions.ComplexWarning")

SPECIAL_VALUES = [0.0, -0.0, 1.0, -1.0, 0.5, 1e-10, 1e-11, 5e-324, 1e200, 1e300, -1e300,
                  1.7976931348623157e308, math.pi, NAN, INF, -INF]
values = st.one_of(st.floats(-3.0, 3.0), st.floats(-3.0, 3.0), st.sampled_from(SPECIAL_VALUES),
                   st.floats())
SPECIAL_AXES = [(0.0, 0.0, 0.0), (0.0, 0.0, 1e-11), (0.0, 0.0, 1e-10), (0.0, 2e-10, 0.0),
                (0.0, 0.0, 2.0), (3.0, 0.0, 4.0), (NAN, 0.0, 1.0), (1e200, 1e200, 0.0),
                (INF, 0.0, 0.0)]
UNIT_AXES = [(0.0, 0.0, 1.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)]
joint_codes = st.one_of(st.sampled_from([0, 1, 2, 1, 2, 1, 2, 3, -1, -7, INT32_MAX, INT32_MIN]),
                        st.integers(-4, 4))
angles = st.floats(-math.pi, math.pi)


@st.composite
def rigid_poses(draw, bottom=(0.0, 0.0, 0.0, 1.0), reach=1.0):
    M = np.eye(4)
    M[:3, :3] = rot_x(draw(angles)) @ rot_y(draw(angles)) @ rot_z(draw(angles))
    M[:3, 3] = draw(st.tuples(*[st.floats(-reach, reach)] * 3))
    M[3, :] = bottom
    return M


@st.composite
def origin_rows(draw):
    kind = draw(st.sampled_from(["rigid", "rigid", "rigid", "odd_bottom", "raw"]))
    if kind == "raw":
        return tuple(draw(st.tuples(*[values] * 16)))
    bottom = draw(st.sampled_from(ODD_BOTTOMS)) if kind == "odd_bottom" else (0.0, 0.0, 0.0, 1.0)
    M = draw(rigid_poses(bottom))
    return tuple(origin_row(M[:3, :3], M[:3, 3], M[3]))


@st.composite
def chain_joints(draw, count, nq, ordinary, axes_values, reach=1.0):
    """(types, q_idx, rows, axes) of one chain over nq entries. An ordinary chain drives distinct
    entries with revolute and prismatic joints on rigid origins (translations within `reach`)
    and unit axes; the others draw any code, origin and entry, their axes from `axes_values`."""
    if ordinary:
        free = list(draw(st.permutations(range(nq))))
        q_idx = [free.pop() if free else -1 for _ in range(count)]
        types = [draw(st.sampled_from([1, 1, 2])) for _ in range(count)]
        rows = [tuple(origin_row(M[:3, :3], M[:3, 3])) for M in
                (draw(rigid_poses(reach=reach)) for _ in range(count))]
        axes = [draw(st.sampled_from(UNIT_AXES)) for _ in range(count)]
        return types, q_idx, rows, axes
    if nq > 0:
        q_idx = [draw(st.integers(-3, nq - 1)) for _ in range(count)]
    else:
        q_idx = [draw(st.sampled_from([-1, -2, -5, INT32_MIN])) for _ in range(count)]
    types = [draw(joint_codes) for _ in range(count)]
    rows = [draw(origin_rows()) for _ in range(count)]
    axes = [draw(axes_values) for _ in range(count)]
    return types, q_idx, rows, axes


limit_values = st.one_of(st.floats(-2.0, 2.0), st.floats(-2.0, 2.0),
                         st.sampled_from([0.0, -0.0, NAN, INF, -INF, 1e300]))


@st.composite
def limit_arrays(draw, n, wide=2**32):
    """q_lo, q_hi and the two flag arrays for n entries; `wide` is the flag value beyond int32
    (it wraps to 0 in int32: inactive)."""
    lo = np.array([draw(limit_values) for _ in range(n)], dtype=np.float64)
    if draw(st.integers(0, 5)) == 0:
        hi = lo - draw(st.sampled_from([0.0, 0.5, 3.0]))  # lo >= hi
    else:
        hi = np.array([draw(limit_values) for _ in range(n)], dtype=np.float64)
    flag_kind = draw(st.sampled_from(["none", "int", "int", "bool", "float", "wide"]))
    flags = []
    for _ in range(2):
        if flag_kind == "bool":
            flags.append(np.array([draw(st.booleans()) for _ in range(n)], dtype=bool))
        elif flag_kind == "float":  # 0.5 casts to 0: inactive
            flags.append(np.array([draw(st.sampled_from([0.0, 1.0, 0.5, -2.0]))
                                   for _ in range(n)], dtype=np.float64))
        elif flag_kind == "wide":
            flags.append(np.array([draw(st.sampled_from([0, 2, -1, INT32_MIN, wide]))
                                   for _ in range(n)], dtype=np.int64))
        elif flag_kind == "none":
            flags.append(np.zeros(n, dtype=np.int32))
        else:
            flags.append(np.array([draw(st.integers(0, 1)) for _ in range(n)], dtype=np.int32))
    return [lo, hi, *flags]
