"""A short tour of the library on a 7-joint arm."""
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tests"))

import chains  # noqa: E402

import _framewalk  # noqa: E402
import _reachsolve  # noqa: E402
import _taskstack  # noqa: E402
import _twistrate  # noqa: E402

np.set_printoptions(precision=4, suppress=True)


def demo_framewalk(arm):
    fk = _framewalk.ChainFK(*chains.chain_args(arm))
    q = arm["q_home"]
    print("End pose at the home joint vector", q)
    print(fk.fk_end(q)[0])
    rng = np.random.default_rng(0)
    batch = rng.uniform(arm["q_lo"], arm["q_hi"], size=(100_000, arm["n_dof"]))
    t0 = time.perf_counter()
    poses = fk.fk_end(batch)
    dt = time.perf_counter() - t0
    print(f"Batch of {len(batch):,} joint vectors: result {poses.shape}, "
          f"{dt * 1e3:.1f} ms ({dt / len(batch) * 1e9:.0f} ns per pose)")
    print("First three end positions:\n", poses[:3, :3, 3])


def demo_twistrate(arm):
    jac = _twistrate.ChainJacobian(*chains.chain_args(arm), -1)
    q = arm["q_home"]
    Ja, Jn = jac.jacobian_analytic(q)[0], jac.jacobian_numeric(q)[0]
    print("\n6 x 7 geometric Jacobian at home (rows vx vy vz wx wy wz):")
    print(Ja)
    print(f"max |analytic - central difference| = {np.abs(Ja - Jn).max():.2e}")
    print(f"manipulability sqrt(det(J J^T)) = {np.sqrt(np.linalg.det(Ja @ Ja.T)):.4f}")
    elbow = _twistrate.ChainJacobian(*chains.chain_args(arm), 4).jacobian_analytic(q)[0]
    print("Ending the chain at joint 4 (the elbow): columns 4..6 are",
          "zero" if not np.abs(elbow[:, 4:]).any() else "not zero")


def demo_reachsolve(arm):
    n = arm["n_dof"]
    on = np.ones(n, np.int32)
    ik = _reachsolve.ChainIKDls(*chains.chain_args(arm), -1, arm["q_lo"], arm["q_hi"], on, on)
    q_goal = np.array([1.2, 0.6, -0.8, -1.2, 0.9, 2.4, -1.0])
    target = _framewalk.ChainFK(*chains.chain_args(arm)).fk_end(q_goal)[0]
    q_far = arm["q_home"]
    result = ik.solve(target, q_far, pos_tol=1e-5, ori_tol=1e-5)
    print("\nSolving for the pose at", q_goal, "from home:")
    for key, value in result.items():
        print(f"  {key:>8}: {np.round(value, 4).tolist() if key == 'q' else value}")
    rng = np.random.default_rng(3)
    goals = rng.uniform(arm["q_lo"], arm["q_hi"], size=(1000, n))
    targets = _framewalk.ChainFK(*chains.chain_args(arm)).fk_end(goals)
    starts = np.clip(goals + rng.normal(scale=0.3, size=goals.shape), arm["q_lo"], arm["q_hi"])
    t0 = time.perf_counter()
    batch = ik.solve_batch(targets, starts)
    dt = time.perf_counter() - t0
    print(f"solve_batch of {len(goals)} targets from nearby starts: "
          f"{batch['success'].mean() * 100:.1f} % success, "
          f"mean {batch['iters'][batch['success'] == 1].mean():.1f} iterations, "
          f"{dt / len(goals) * 1e6:.1f} us per target")


def demo_taskstack(arm):
    # Two copies of the arm on one torso: both read q[0] and q[1], the rest is each arm's own.
    n, nd = len(arm["types"]), arm["n_dof"]
    idx_a = arm["q_idx"]
    idx_b = np.where(idx_a >= 2, idx_a + nd - 2, idx_a).astype(np.int32)
    nq = 2 * nd - 2
    q0 = np.concatenate([arm["q_home"], arm["q_home"][2:]])
    lo = np.concatenate([arm["q_lo"], arm["q_lo"][2:]])
    hi = np.concatenate([arm["q_hi"], arm["q_hi"][2:]])
    q_goal = np.clip(q0 + np.linspace(-0.4, 0.4, nq), lo, hi)
    targets = np.concatenate([
        _framewalk.ChainFK(arm["types"], idx, arm["T_origin"], arm["axes"], nq).fk_end(q_goal)
        for idx in (idx_a, idx_b)])
    result = _taskstack.solve_multichain_dls(
        q0, targets, [n, n], np.tile(arm["types"], 2), np.concatenate([idx_a, idx_b]),
        np.tile(arm["T_origin"], (2, 1)), np.tile(arm["axes"], (2, 1)), nq,
        q_lo=lo, q_hi=hi, has_lo=np.ones(nq), has_hi=np.ones(nq))
    print(f"\nTwo arms sharing a 2-joint torso (nq = {nq}), one target each:")
    print(f"  success {result['success']} after {result['iters']} iterations, "
          f"position error {result['pos_err']:.1e}, orientation error {result['ori_err']:.1e}")
    print("  torso joints:", np.round(result["q"][:2], 4))


def main():
    arm = chains.arm7()
    print(f"Demo arm: {len(arm['types'])} joints ({int(np.sum(arm['types'] == 1))} revolute), "
          f"n_dof = {arm['n_dof']}\n")
    demo_framewalk(arm)
    demo_twistrate(arm)
    demo_reachsolve(arm)
    demo_taskstack(arm)


if __name__ == "__main__":
    main()
