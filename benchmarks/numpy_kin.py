"""Single-sample NumPy versions of the joint motions, the end pose, the pose-and-Jacobian walk
and the orientation error: the FK baselines of single calls and the solver benchmarks' NumPy
iterations."""
import math

import numpy as np


def motion(jt, axis, v):
    M = np.eye(4)
    n = math.sqrt(axis @ axis)
    if jt == 1 and n >= 1e-10:
        u = axis / n
        K = np.array([[0.0, -u[2], u[1]], [u[2], 0.0, -u[0]], [-u[1], u[0], 0.0]])
        M[:3, :3] = np.eye(3) + math.sin(v) * K + (1.0 - math.cos(v)) * (K @ K)
    elif jt == 2:
        M[:3, 3] = v * (axis / n if n > 1e-10 else axis)
    return M


def fk_and_jacobian(chain, origins, q, n_cols):
    """End pose and 6 x n_cols Jacobian of one walk; origins are the 4 x 4 T_origin matrices."""
    T = np.eye(4)
    z = np.zeros((n_cols, 3))
    p = np.zeros((n_cols, 3))
    kind = np.zeros(n_cols, dtype=np.int32)
    for jt, d, O, axis in zip(chain["types"], chain["q_idx"], origins, chain["axes"]):
        A = T @ O
        if d >= 0 and jt in (1, 2):
            n = math.sqrt(axis @ axis)
            z[d] = A[:3, :3] @ (axis / n if n > 1e-10 else axis)
            p[d] = A[:3, 3]
            kind[d] = jt
        T = A @ motion(jt, axis, q[d] if d >= 0 else 0.0)
    J = np.zeros((6, n_cols))
    rev, pri = kind == 1, kind == 2
    J[:3, rev] = np.cross(z[rev], T[:3, 3] - p[rev]).T
    J[3:, rev] = z[rev].T
    J[:3, pri] = z[pri].T
    return T, J


def rotation_error(Rc, Rt):
    M = Rt @ Rc.T
    t = min((np.trace(M) - 1.0) * 0.5, 1.0)
    angle = math.acos(max(t, -1.0))
    v = np.array([M[2, 1] - M[1, 2], M[0, 2] - M[2, 0], M[1, 0] - M[0, 1]])
    if angle < 1e-10:
        return 0.5 * v
    if angle > 3.141492653589793:
        k = int(np.argmax(np.diag(M)))  # the first of equal entries, as in the module
        a = np.zeros(3)
        s = (M[k, k] + 1.0) * 0.5
        if s > 1e-20:
            j, l = (k + 1) % 3, (k + 2) % 3
            a[k] = math.sqrt(s)
            a[j] = (M[k, j] + M[j, k]) * 0.25 / a[k]
            a[l] = (M[k, l] + M[l, k]) * 0.25 / a[k]
        else:
            a[0] = 1.0
        return angle * a / np.linalg.norm(a)
    return angle / (2.0 * math.sin(angle)) * v


def fk_pose(chain, origins, q):
    """End pose of one joint vector, written as a NumPy user would: one 4 x 4 motion per joint."""
    T = np.eye(4)
    for jt, d, O, axis in zip(chain["types"], chain["q_idx"], origins, chain["axes"]):
        T = T @ O @ motion(jt, axis, q[d] if d >= 0 else 0.0)
    return T


def fk_pose_z(chain, origins, q):
    """fk_pose for chains whose moving joints all turn about their local z axis: each turn
    mixes the first two columns of the pose and touches nothing else."""
    T = np.eye(4)
    for jt, d, O in zip(chain["types"], chain["q_idx"], origins):
        T = T @ O
        if jt == 1:
            c, s = math.cos(q[d]), math.sin(q[d])
            T[:, :2] = T[:, :2] @ np.array([[c, -s], [s, c]])
    return T


def about_z_only(chain):
    """True when fk_pose_z applies: revolute joints about unit +z, no prismatic joints."""
    revolute = chain["types"] == 1
    return (not np.any(chain["types"] == 2)
            and np.array_equal(chain["axes"][revolute], np.tile([0.0, 0.0, 1.0], (revolute.sum(), 1))))
