"""fk_end on the demo arm: per call and per sample, beside NumPy versions of the same FK: per pose
(what a NumPy user writes for one joint vector) and vectorised over the batch, each in a general
form and in one specialised to joints about z, the best a NumPy user would write for this arm."""
import numpy as np

from arms import chain_args
from common import best_time, demo_arm, interleaved, timing_joints

import _framewalk
import numpy_kin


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


def numpy_fk_z(c, q):
    """numpy_fk for chains whose moving joints all turn about local z (numpy_kin.about_z_only)
    and whose origins are rigid transforms: the top three rows of every pose in the batch go
    through one matrix product per joint, into reused buffers, and each turn mixes their first
    two columns."""
    origins = c["T_origin"].reshape(-1, 4, 4).transpose(0, 2, 1)
    batch = q.shape[0]
    top = np.tile(np.eye(4)[:3], (batch, 1))  # (3 batch, 4): rows of all poses, stacked
    spare = np.empty_like(top)
    x, y = np.empty(3 * batch), np.empty(3 * batch)
    for jt, d, O in zip(c["types"], c["q_idx"], origins):
        np.matmul(top, O, out=spare)
        top, spare = spare, top
        if jt == 1:
            cos = np.repeat(np.cos(q[:, d]), 3)
            sin = np.repeat(np.sin(q[:, d]), 3)
            x[:], y[:] = top[:, 0], top[:, 1]
            np.multiply(cos, x, out=top[:, 0])
            top[:, 0] += sin * y
            np.multiply(cos, y, out=top[:, 1])
            top[:, 1] -= sin * x
    T = np.empty((batch, 4, 4))
    T[:, :3] = top.reshape(batch, 3, 4)
    T[:, 3] = (0.0, 0.0, 0.0, 1.0)
    return T


def main():
    c = demo_arm()
    assert numpy_kin.about_z_only(c)
    fk = _framewalk.ChainFK(*chain_args(c))
    origins = c["T_origin"].reshape(-1, 4, 4).transpose(0, 2, 1)
    rng = np.random.default_rng(0)
    print("fk_end on the 7-joint demo arm")
    q1 = timing_joints(rng, c["n_dof"])
    for f in (numpy_kin.fk_pose, numpy_kin.fk_pose_z):
        assert np.allclose(f(c, origins, q1), fk.fk_end(q1)[0], rtol=0, atol=1e-12)
    t = best_time(lambda: fk.fk_end(q1))
    tg = best_time(lambda: numpy_kin.fk_pose(c, origins, q1))
    tz = best_time(lambda: numpy_kin.fk_pose_z(c, origins, q1))
    print(f"  one joint vector: fk_end {t * 1e6:.2f} us per call; per-pose NumPy function "
          f"{tg * 1e6:.2f} us general ({tg / t:.1f}x), {tz * 1e6:.2f} us about z ({tz / t:.1f}x)")
    print("  speed-up = time of the NumPy version vectorised over the batch / time of fk_end")
    print(f"  {'batch':>8} {'us/call':>12} {'ns/sample':>12} {'numpy general':>14} {'speed-up':>9}"
          f" {'numpy about z':>14} {'speed-up':>9}")
    for batch in (1, 1_000, 100_000):
        q = timing_joints(rng, (batch, c["n_dof"]))
        t = best_time(lambda: fk.fk_end(q), repeat=3)
        tn = best_time(lambda: numpy_fk(c, q), repeat=3)
        tz = best_time(lambda: numpy_fk_z(c, q), repeat=3)
        for f in (numpy_fk, numpy_fk_z):
            assert np.allclose(fk.fk_end(q), f(c, q), rtol=0, atol=1e-12)
        print(f"  {batch:>8} {t * 1e6:12.3f} {t / batch * 1e9:12.2f} {tn / batch * 1e9:14.2f} "
              f"{tn / t:8.1f}x {tz / batch * 1e9:14.2f} {tz / t:8.1f}x")
    # Every timing draws from timing_joints; this shows how much the draw alone moves them.
    wide = rng.uniform(c["q_lo"], c["q_hi"], (100_000, c["n_dof"]))
    narrow = timing_joints(rng, wide.shape)
    r = interleaved(lambda: best_time(lambda: fk.fk_end(wide), repeat=3) / len(wide) * 1e9,
                    lambda: best_time(lambda: fk.fk_end(narrow), repeat=3) / len(narrow) * 1e9)
    print(f"  batch of 100,000 drawn across the arm's full limits instead of U(-1, 1): "
          f"{r.measured:.0f} ns per sample against {r.floor:.0f} ({r.ratio:.2f}x; sine and cosine "
          "take a slower path for larger arguments)")


if __name__ == "__main__":
    main()
