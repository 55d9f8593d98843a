"""fk_end on the demo arm: per call and per sample, beside the same FK vectorised in NumPy."""
import numpy as np

from common import best_time, chains, demo_arm

import _framewalk


def numpy_fk(c, q):
    """The same composition vectorised over the batch (NumPy's own product order)."""
    types, q_idx, axes = c["types"], c["q_idx"], c["axes"]
    origins = c["T_origin"].reshape(-1, 4, 4).transpose(0, 2, 1)
    batch = q.shape[0]
    T = np.broadcast_to(np.eye(4), (batch, 4, 4)).copy()
    for i in range(len(types)):
        A = T @ origins[i]
        v = q[:, q_idx[i]] if q_idx[i] >= 0 else np.zeros(batch)
        M = np.broadcast_to(np.eye(4), (batch, 4, 4)).copy()
        a = axes[i]
        n = np.sqrt((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2])
        if types[i] == 1 and not n < 1e-10:
            u = a / n
            K = np.array([[0.0, -u[2], u[1]], [u[2], 0.0, -u[0]], [-u[1], u[0], 0.0]])
            s = np.sin(v)[:, None, None]
            cc = (1.0 - np.cos(v))[:, None, None]
            M[:, :3, :3] = (np.eye(3) + s * K) + cc * (K @ K)
        elif types[i] == 2:
            u = a / n if n > 1e-10 else a
            M[:, :3, 3] = v[:, None] * u
        T = A @ M
    return T


def main():
    c = demo_arm()
    fk = _framewalk.ChainFK(*chains.chain_args(c))
    rng = np.random.default_rng(0)
    print("fk_end on the 7-joint demo arm")
    q1 = rng.uniform(-1, 1, c["n_dof"])
    t = best_time(lambda: fk.fk_end(q1))
    print(f"  single joint vector (n_dof,): {t * 1e6:8.3f} us per call")
    print(f"  {'batch':>8} {'us/call':>12} {'ns/sample':>12} {'numpy ns/sample':>16} {'speed-up':>9}")
    for batch in (1, 1_000, 100_000):
        q = rng.uniform(-1, 1, (batch, c["n_dof"]))
        t = best_time(lambda: fk.fk_end(q), repeat=3)
        tn = best_time(lambda: numpy_fk(c, q), repeat=3)
        assert np.allclose(fk.fk_end(q), numpy_fk(c, q), atol=1e-12)
        print(f"  {batch:>8} {t * 1e6:12.3f} {t / batch * 1e9:12.2f} {tn / batch * 1e9:16.2f} "
              f"{tn / t:8.1f}x")


if __name__ == "__main__":
    main()
