"""jacobian_analytic and jacobian_numeric on the demo arm: per call and per sample, beside the
same analytic Jacobian vectorised in NumPy."""
import numpy as np

from arms import chain_args
from common import best_time, demo_arm, timing_joints

import _twistrate
import numpy_kin


def numpy_jacobian(c, q, end_joint_index=-1):
    """The analytic geometric Jacobian vectorised over the batch (NumPy's own product order)."""
    types, q_idx, axes, n_dof = c["types"], c["q_idx"], c["axes"], c["n_dof"]
    origins = c["T_origin"].reshape(-1, 4, 4).transpose(0, 2, 1)
    batch = q.shape[0]
    z = np.zeros((batch, n_dof, 3))
    p = np.zeros((batch, n_dof, 3))
    kind = np.zeros(n_dof, dtype=np.int32)  # 0 = no driving joint
    T = np.broadcast_to(np.eye(4), (batch, 4, 4)).copy()
    for i in range(len(types)):
        A = T @ origins[i]
        a = axes[i]
        n = np.sqrt((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2])
        d = q_idx[i]
        if d >= 0 and types[i] in (1, 2):
            u = a / n if n > 1e-10 else a
            z[:, d] = A[:, :3, :3] @ u
            p[:, d] = A[:, :3, 3]
            kind[d] = types[i]
        v = q[:, d] if d >= 0 else np.zeros(batch)
        M = np.broadcast_to(np.eye(4), (batch, 4, 4)).copy()
        if types[i] == 1 and not n < 1e-10:
            u = a / n
            K = np.array([[0.0, -u[2], u[1]], [u[2], 0.0, -u[0]], [-u[1], u[0], 0.0]])
            s = np.sin(v)[:, None, None]
            cc = (1.0 - np.cos(v))[:, None, None]
            M[:, :3, :3] = (np.eye(3) + s * K) + cc * (K @ K)
        elif types[i] == 2:
            M[:, :3, 3] = v[:, None] * (a / n if n > 1e-10 else a)
        T = A @ M
        if end_joint_index >= 0 and i == end_joint_index:
            break
    J = np.zeros((batch, 6, n_dof))
    rev, pri = kind == 1, kind == 2
    pe = T[:, None, :3, 3]
    J[:, :3, rev] = np.cross(z[:, rev], pe - p[:, rev]).transpose(0, 2, 1)
    J[:, 3:, rev] = z[:, rev].transpose(0, 2, 1)
    J[:, :3, pri] = z[:, pri].transpose(0, 2, 1)
    return J


def main():
    c = demo_arm()
    jac = _twistrate.ChainJacobian(*chain_args(c), -1)
    rng = np.random.default_rng(0)
    print("ChainJacobian on the 7-joint demo arm (6 x 7 Jacobians)")
    q1 = timing_joints(rng, c["n_dof"])
    print(f"  single joint vector (n_dof,): analytic {best_time(lambda: jac.jacobian_analytic(q1)) * 1e6:.3f}"
          f" us, numeric central {best_time(lambda: jac.jacobian_numeric(q1)) * 1e6:.3f}"
          f" us, numeric forward {best_time(lambda: jac.jacobian_numeric(q1, 5e-05, False)) * 1e6:.3f}"
          " us per call")
    origins = c["T_origin"].reshape(-1, 4, 4).transpose(0, 2, 1)
    assert np.allclose(numpy_kin.fk_and_jacobian(c, origins, q1, c["n_dof"])[1],
                       jac.jacobian_analytic(q1)[0], rtol=0, atol=1e-12)
    t1 = best_time(lambda: jac.jacobian_analytic(q1))
    tp = best_time(lambda: numpy_kin.fk_and_jacobian(c, origins, q1, c["n_dof"]))
    print(f"  per-pose NumPy function (pose and analytic Jacobian of one joint vector): "
          f"{tp * 1e6:.2f} us, {tp / t1:.1f}x the analytic call")
    print("  speed-up = time of the NumPy analytic Jacobian / time of the method")
    print(f"  {'batch':>8} {'method':>16} {'us/call':>12} {'ns/sample':>12} "
          f"{'numpy ns/sample':>16} {'speed-up':>9}")
    for batch in (1, 1_000, 100_000):
        q = timing_joints(rng, (batch, c["n_dof"]))
        assert np.allclose(jac.jacobian_analytic(q), numpy_jacobian(c, q), rtol=0, atol=1e-12)
        tn = best_time(lambda: numpy_jacobian(c, q), repeat=3)
        t = best_time(lambda: jac.jacobian_analytic(q), repeat=3)
        print(f"  {batch:>8} {'analytic':>16} {t * 1e6:12.3f} {t / batch * 1e9:12.2f} "
              f"{tn / batch * 1e9:16.2f} {tn / t:8.1f}x")
        for label, central in (("numeric central", True), ("numeric forward", False)):
            t = best_time(lambda: jac.jacobian_numeric(q, 5e-05, central), repeat=3)
            print(f"  {batch:>8} {label:>16} {t * 1e6:12.3f} {t / batch * 1e9:12.2f} "
                  f"{tn / batch * 1e9:16.2f} {tn / t:8.1f}x")


if __name__ == "__main__":
    main()
