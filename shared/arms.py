"""Chains that the tests and the benchmarks share: the joint-row builders, the demo arms and
arms on a shared torso.

A chain is a dict with numpy arrays ``types`` (int32, (n,)), ``q_idx``
(int32, (n,)), ``T_origin`` ((n, 16) float64, each row a column-major 4x4),
``axes`` ((n, 3) float64) and the int ``n_dof``; hand-made ones also carry an
``id``.  ``chain_args(chain)`` gives the five leading constructor arguments.
"""

import math

import numpy as np

__all__ = [
    "origin_row",
    "shift_row",
    "rot_x",
    "rot_y",
    "rot_z",
    "make_chain",
    "chain_args",
    "arm7",
    "arm6",
    "torso",
    "shifted",
    "torso_arms",
]


def origin_row(R=None, t=(0.0, 0.0, 0.0), bottom=(0.0, 0.0, 0.0, 1.0)):
    """One T_origin row: rotation R, translation t, bottom row as given."""
    M = np.eye(4)
    if R is not None:
        M[:3, :3] = R
    M[:3, 3] = t
    M[3, :] = bottom
    return M.reshape(16, order="F")


def rot_x(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[1.0, 0.0, 0.0], [0.0, c, -s], [0.0, s, c]])


def rot_y(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, 0.0, s], [0.0, 1.0, 0.0], [-s, 0.0, c]])


def rot_z(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]])


def make_chain(joints, n_dof, id=None):
    """joints: iterable of (type, q_idx, origin_row16, axis3)."""
    joints = list(joints)
    chain = {
        "types": np.array([j[0] for j in joints], dtype=np.int32).reshape(-1),
        "q_idx": np.array([j[1] for j in joints], dtype=np.int32).reshape(-1),
        "T_origin": np.array([j[2] for j in joints], dtype=np.float64).reshape(-1, 16),
        "axes": np.array([j[3] for j in joints], dtype=np.float64).reshape(-1, 3),
        "n_dof": int(n_dof),
    }
    if id is not None:
        chain["id"] = id
    return chain


def chain_args(chain):
    return chain["types"], chain["q_idx"], chain["T_origin"], chain["axes"], chain["n_dof"]


def shift_row(x=0.0, y=0.0, z=0.0):
    return origin_row(None, (x, y, z))


def _arm(joint_specs, n_dof, limits, home, id):
    chain = make_chain(joint_specs, n_dof, id=id)
    chain["q_lo"] = np.array([lo for lo, _ in limits], dtype=np.float64)
    chain["q_hi"] = np.array([hi for _, hi in limits], dtype=np.float64)
    chain["q_home"] = np.array(home, dtype=np.float64)
    return chain


_HALF_PI = 0.5 * math.pi
_Z = (0.0, 0.0, 1.0)


def arm7():
    """Seven-axis arm: a fixed base mount, seven revolute joints with
    alternating +-90 degree link twists, a fixed wrist flange and a fixed tool
    offset.  Lengths in metres; all axes local z, q_idx 0..6."""
    joints = [
        (0, -1, shift_row(0.0, 0.0, 0.05), _Z),                      # base mount
        (1, 0, shift_row(0.0, 0.0, 0.285), _Z),                      # shoulder yaw
        (1, 1, origin_row(rot_x(-_HALF_PI)), _Z),                    # shoulder pitch
        (1, 2, origin_row(rot_x(_HALF_PI), (0.0, -0.31, 0.0)), _Z),  # upper arm roll
        (1, 3, origin_row(rot_x(_HALF_PI), (0.07, 0.0, 0.0)), _Z),   # elbow
        (1, 4, origin_row(rot_x(-_HALF_PI), (-0.07, 0.29, 0.0)), _Z),  # forearm roll
        (1, 5, origin_row(rot_x(_HALF_PI)), _Z),                     # wrist pitch
        (1, 6, origin_row(rot_x(-_HALF_PI), (0.08, 0.0, 0.0)), _Z),  # wrist roll
        (0, -1, shift_row(0.0, 0.0, 0.1), _Z),                       # flange
        (0, -1, origin_row(rot_z(-0.25 * math.pi), (0.0, 0.0, 0.1)), _Z),  # tool
    ]
    limits = [(-2.9, 2.9), (-1.76, 1.76), (-2.9, 2.9), (-3.07, -0.07),
              (-2.9, 2.9), (-0.02, 3.75), (-2.9, 2.9)]
    home = [0.0, -0.4, 0.0, -2.0, 0.0, 1.6, 0.8]
    return _arm(joints, 7, limits, home, "arm7")


def arm6():
    """Six-axis arm with a spherical wrist, a fixed base riser and a fixed
    tool flange.  Lengths in metres; q_idx 0..5."""
    joints = [
        (0, -1, shift_row(0.0, 0.0, 0.1), _Z),                          # riser
        (1, 0, shift_row(0.0, 0.0, 0.25), _Z),                          # base yaw
        (1, 1, origin_row(rot_x(_HALF_PI), (0.05, 0.0, 0.0)), _Z),      # shoulder
        (1, 2, shift_row(0.42, 0.0, 0.0), _Z),                          # elbow
        (1, 3, origin_row(rot_y(_HALF_PI), (0.04, 0.0, 0.0)), _Z),      # wrist roll
        (1, 4, origin_row(rot_y(-_HALF_PI), (0.0, 0.0, 0.38)), _Z),     # wrist pitch
        (1, 5, origin_row(rot_y(_HALF_PI)), _Z),                        # wrist yaw
        (0, -1, origin_row(rot_z(math.pi), (0.0, 0.0, 0.09)), _Z),      # flange
    ]
    limits = [(-3.0, 3.0), (-2.0, 2.0), (-2.6, 2.6),
              (-3.0, 3.0), (-2.1, 2.1), (-6.2, 6.2)]
    home = [0.0, 0.5, -1.0, 0.0, 0.6, 0.0]
    return _arm(joints, 6, limits, home, "arm6")


def torso():
    """Two revolute joints, q[0] (yaw) and q[1] (pitch), shared by every arm."""
    return make_chain([(1, 0, origin_row(None, (0.0, 0.0, 0.3)), (0, 0, 1)),
                       (1, 1, origin_row(None, (0.0, 0.0, 0.2)), (0, 1, 0))], 2)


def shifted(chain, offset, base=None):
    """Copy of chain whose driven joints read q from `offset` on, optionally on a new base."""
    q_idx = np.where(chain["q_idx"] >= 0, chain["q_idx"] + offset, chain["q_idx"])
    out = dict(chain, q_idx=q_idx.astype(np.int32))
    if base is not None:
        for key in ("types", "q_idx", "T_origin", "axes"):
            out[key] = np.concatenate([base[key], out[key]])
    return out


def torso_arms(n_arms, spare=0, torso_home=(0.1, -0.1)):
    """n_arms arm7 arms on a shared torso; q = torso (2) + 7 per arm + `spare` undriven entries.
    Returns (arms, nq, home, lo, hi)."""
    arms = []
    for a in range(n_arms):
        arm = arm7()
        # Mount each arm on its own shoulder around the torso top.
        angle = 2.0 * math.pi * a / n_arms
        mount = origin_row(rot_z(angle) @ rot_x(0.5 * math.pi),
                           (0.2 * math.cos(angle), 0.2 * math.sin(angle), 0.0))
        arm["T_origin"] = arm["T_origin"].copy()
        arm["T_origin"][0] = (mount.reshape(4, 4, order="F")
                              @ arm["T_origin"][0].reshape(4, 4, order="F")).reshape(16, order="F")
        arms.append(shifted(arm, 2 + 7 * a, base=torso()))
    nq = 2 + 7 * n_arms + spare
    home = np.concatenate([list(torso_home)] + [arm7()["q_home"]] * n_arms + [np.zeros(spare)])
    lo = np.concatenate([[-1.0, -1.0]] + [arm7()["q_lo"]] * n_arms + [np.full(spare, -1.0)])
    hi = np.concatenate([[1.0, 1.0]] + [arm7()["q_hi"]] * n_arms + [np.full(spare, 1.0)])
    return arms, nq, home, lo, hi
