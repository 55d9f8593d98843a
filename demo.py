"""A short tour of the library on a 7-joint arm built from its DH table."""
import time

import numpy as np

import _framewalk
import _reachsolve
import _taskstack
import _twistrate

np.set_printoptions(precision=4, suppress=True)

# Modified DH parameters (a, alpha, d) of each revolute joint, metres and radians: the joint's
# origin is Rot_x(alpha) Trans_x(a) Trans_z(d) from the previous frame, and it turns about its z.
HALF_PI = np.pi / 2
DH = [(0.0, 0.0, 0.285), (0.0, -HALF_PI, 0.0), (0.0, HALF_PI, 0.31), (0.07, HALF_PI, 0.0),
      (-0.07, -HALF_PI, 0.29), (0.0, HALF_PI, 0.0), (0.08, -HALF_PI, 0.0)]
Q_LO = np.array([-2.9, -1.76, -2.9, -3.07, -2.9, -0.02, -2.9])
Q_HI = np.array([2.9, 1.76, 2.9, -0.07, 2.9, 3.75, 2.9])
HOME = np.array([0.0, -0.4, 0.0, -2.0, 0.0, 1.6, 0.8])


def dh_origin(a, alpha, d):
    c, s = np.cos(alpha), np.sin(alpha)
    return np.array([[1, 0, 0, a], [0, c, -s, -s * d], [0, s, c, c * d], [0, 0, 0, 1.0]])


def lift(z, yaw=0.0):
    """A fixed frame z above the previous one, turned by yaw about z."""
    c, s = np.cos(yaw), np.sin(yaw)
    return np.array([[c, -s, 0, 0], [s, c, 0, 0], [0, 0, 1, z], [0, 0, 0, 1.0]])


def build_arm(base=lift(0.05), tool=lift(0.2, -np.pi / 4), first_q=0):
    """The four joint arrays: a fixed base (row 0), the DH joints reading q[first_q:], a fixed
    tool (last row)."""
    frames = np.stack([base] + [dh_origin(*row) for row in DH] + [tool])  # row-major 4 x 4s
    n = len(frames)
    types = np.array([0] + [1] * len(DH) + [0], dtype=np.int32)
    q_idx = np.array([-1, *range(first_q, first_q + len(DH)), -1], dtype=np.int32)
    T_origin = frames.transpose(0, 2, 1).reshape(n, 16)  # each row a column-major 4 x 4
    axes = np.tile([0.0, 0.0, 1.0], (n, 1))
    return types, q_idx, T_origin, axes


def demo_framewalk(arm, n_dof):
    fk = _framewalk.ChainFK(*arm, n_dof)
    print("End pose at the home joint vector", HOME)
    print(fk.fk_end(HOME)[0])
    rng = np.random.default_rng(0)
    batch = rng.uniform(Q_LO, Q_HI, size=(100_000, n_dof))
    dt = float("inf")
    for _ in range(3):  # best of three: the first call also pays for fresh result memory
        t0 = time.perf_counter()
        poses = fk.fk_end(batch)
        dt = min(dt, time.perf_counter() - t0)
    print(f"Batch of {len(batch):,} joint vectors: result {poses.shape}, "
          f"{dt * 1e3:.1f} ms ({dt / len(batch) * 1e9:.0f} ns per pose)")
    print("First three end positions:\n", poses[:3, :3, 3])


def demo_twistrate(arm, n_dof):
    jac = _twistrate.ChainJacobian(*arm, n_dof, -1)
    Ja, Jn = jac.jacobian_analytic(HOME)[0], jac.jacobian_numeric(HOME)[0]
    print("\n6 x 7 Jacobian at home (rows vx vy vz wx wy wz, world axes; column k for q[k]):")
    print(Ja)
    print(f"max |analytic - central difference| = {np.abs(Ja - Jn).max():.2e}")
    print(f"manipulability sqrt(det(J J^T)) = {np.sqrt(np.linalg.det(Ja @ Ja.T)):.4f}")
    # end_joint_index counts rows of the joint arrays; row 0 is the fixed base.
    elbow = _twistrate.ChainJacobian(*arm, n_dof, 4).jacobian_analytic(HOME)[0]
    print("Ending the chain at joint row 4 (the elbow, driven by q[3]): the columns of",
          "q[4]..q[6] are", "zero" if not np.abs(elbow[:, 4:]).any() else "not zero")


def solve_with_restarts(ik, targets, starts, restarts=7, seed=0, **options):
    """Each target from its own start and from `restarts` random starts in the middle 60 % of
    the limits, in one solve_batch call; returns the first solution found and where one was."""
    B, n = starts.shape
    mid, half = 0.5 * (Q_LO + Q_HI), 0.3 * (Q_HI - Q_LO)
    extra = np.random.default_rng(seed).uniform(mid - half, mid + half, (restarts, B, n))
    tries = np.concatenate([starts[None], extra])
    res = ik.solve_batch(np.tile(targets, (1 + restarts, 1, 1)), tries.reshape(-1, n), **options)
    ok = res["success"].reshape(1 + restarts, B).astype(bool)
    first = ok.argmax(axis=0)
    return res["q"].reshape(1 + restarts, B, n)[first, np.arange(B)], ok.any(axis=0)


def demo_reachsolve(arm, n_dof):
    on = np.ones(n_dof, np.int32)
    ik = _reachsolve.ChainIKDls(*arm, n_dof, -1, Q_LO, Q_HI, on, on)
    fk = _framewalk.ChainFK(*arm, n_dof)
    q_goal = np.array([1.2, 0.6, -0.8, -1.2, 0.9, 2.4, -1.0])
    result = ik.solve(fk.fk_end(q_goal)[0], HOME, pos_tol=1e-5, ori_tol=1e-5)
    print("\nSolving for the pose at", q_goal, "from home:")
    for key, value in result.items():
        print(f"  {key:>8}: {np.round(value, 4).tolist() if key == 'q' else value}")

    rng = np.random.default_rng(1)
    goals = rng.uniform(Q_LO, Q_HI, size=(1000, n_dof))
    targets = fk.fk_end(goals)
    near = np.clip(goals + rng.uniform(-0.3, 0.3, size=goals.shape), Q_LO, Q_HI)
    far = rng.uniform(Q_LO, Q_HI, size=goals.shape)
    print(f"solve_batch of {len(goals)} reachable targets:")
    for label, run in (
            ("starts within 0.3 rad", lambda: ik.solve_batch(targets, near)["success"]),
            ("random starts", lambda: ik.solve_batch(targets, far)["success"]),
            ("random starts + 7 restarts", lambda: solve_with_restarts(
                ik, targets, far, max_iters=30)[1])):
        t0 = time.perf_counter()
        success = run().astype(bool)  # solve_batch's success is uint8: a mask needs bool
        dt = time.perf_counter() - t0
        print(f"  {label:<28} {success.mean() * 100:5.1f} % success, "
              f"{dt / len(goals) * 1e6:6.1f} us per target")


def demo_taskstack():
    # Two arms on a turning waist: q[0] is the waist, q[1:8] the left arm, q[8:15] the right.
    # The waist is joint row 0 of both chains; each arm's base row is its mount on the waist.
    waist = (np.array([1], np.int32), np.array([0], np.int32),
             np.eye(4).reshape(1, 16), np.array([[0.0, 0.0, 1.0]]))
    arms = []
    for y, first in ((0.25, 1), (-0.25, 8)):
        mount = np.eye(4)
        mount[:3, 3] = (0.0, y, 0.4)
        arms.append([np.concatenate(pair) for pair in zip(waist, build_arm(mount, first_q=first))])
    nq = 15
    q0 = np.r_[0.0, HOME, HOME]
    lo, hi = np.r_[-1.5, Q_LO, Q_LO], np.r_[1.5, Q_HI, Q_HI]
    q_goal = np.clip(q0 + np.linspace(-0.4, 0.4, nq), lo, hi)
    targets = np.concatenate([_framewalk.ChainFK(*a, nq).fk_end(q_goal) for a in arms])
    flat = [np.concatenate(parts) for parts in zip(*arms)]  # the chains' rows, in order
    result = _taskstack.solve_multichain_dls(
        q0, targets, [len(a[0]) for a in arms], *flat, nq,
        q_lo=lo, q_hi=hi, has_lo=np.ones(nq), has_hi=np.ones(nq))
    print(f"\nTwo arms on a turning waist (nq = {nq}), one target each:")
    print(f"  success {result['success']} after {result['iters']} iterations, "
          f"position error {result['pos_err']:.1e}, orientation error {result['ori_err']:.1e}"
          " (norms over both chains)")
    print("  waist joint:", np.round(result["q"][0], 4))


def main():
    arm = build_arm()
    n_dof = len(DH)
    print(f"Demo arm: {len(arm[0])} joint rows (a fixed base, {n_dof} revolute joints, "
          f"a fixed tool), n_dof = {n_dof}\n")
    demo_framewalk(arm, n_dof)
    demo_twistrate(arm, n_dof)
    demo_reachsolve(arm, n_dof)
    demo_taskstack()


if __name__ == "__main__":
    main()
