"""Time solve_multichain_dls on arms that share a torso, beside a NumPy stacked iteration.

Run standalone from the repository root, after `bash scripts/dev.sh build`:
    PYTHONPATH=fixtures .venv/bin/python benchmarks/bench_taskstack.py
"""

import math
import time

import numpy as np

import numpy_kin
from _taskstack import solve_multichain_dls
from arms import torso_arms

OPTIONS = dict(max_iters=200, pos_tol=1e-3, ori_tol=1e-3, damping=1e-3, step_limit=0.2)
START_TORSO = (0.0, 0.0)  # the torso part of the start vector


def flat_args(arms):
    return dict(
        joint_counts=np.array([len(a["types"]) for a in arms], dtype=np.int32),
        types_flat=np.concatenate([a["types"] for a in arms]),
        q_idx_flat=np.concatenate([a["q_idx"] for a in arms]),
        T_origin_flat=np.concatenate([a["T_origin"] for a in arms]),
        axes_flat=np.concatenate([a["axes"] for a in arms]),
    )


# NumPy version of the same stacked iteration


def solve_numpy(arms, targets, q0, nq, q_lo, q_hi, max_iters, pos_tol, ori_tol, damping,
                step_limit):
    """The stacked iteration in NumPy, every limit active; returns (q, success, iters)."""
    origins = [a["T_origin"].reshape(-1, 4, 4).transpose(0, 2, 1) for a in arms]
    K, m = len(arms), 6 * len(arms)
    q = q0.copy()
    q_best, best = q.copy(), math.inf
    e = np.zeros(m)
    J = np.zeros((m, nq))
    success, iters = False, max_iters
    for it in range(max_iters):
        for k, (arm, O, Tt) in enumerate(zip(arms, origins, targets)):
            T, J[6 * k:6 * k + 6] = numpy_kin.fk_and_jacobian(arm, O, q, nq)
            e[6 * k:6 * k + 3] = Tt[:3, 3] - T[:3, 3]
            e[6 * k + 3:6 * k + 6] = numpy_kin.rotation_error(T[:3, :3], Tt[:3, :3])
        err = np.linalg.norm(e)
        if best > err:
            best, q_best = err, q.copy()
        blocks = e.reshape(K, 2, 3)
        norms = np.linalg.norm(blocks, axis=2)
        if np.all((norms[:, 0] < pos_tol) & (norms[:, 1] < ori_tol)):
            success, iters = True, it + 1
            break
        A = J @ J.T
        tr = np.trace(A)
        lam = damping
        if tr > 1e-20:
            ratio = m * np.sum(A * A) / (tr * tr)
            score = np.linalg.norm(blocks[:, 0]) + 0.5 * np.linalg.norm(blocks[:, 1])
            if ratio > 4.0 or score > 0.05:
                lam = 50.0 * damping
            elif ratio >= 2.0 or score >= 0.01:
                lam = math.sqrt(50.0 * damping * damping)
        dq = J.T @ np.linalg.solve(A + lam * lam * np.eye(m), e)
        n = np.linalg.norm(dq)
        if step_limit > 0.0 and n > step_limit:
            dq *= step_limit / (n + 1e-15)
        q = np.minimum(np.maximum(q + dq, q_lo), q_hi)
    if not success:
        q = q_best
    return q, success, iters


def cases(n_arms, count, seed):
    arms, nq, home, lo, hi = torso_arms(n_arms, torso_home=START_TORSO)
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(count):
        q_true = np.clip(home + rng.uniform(-0.6, 0.6, nq), lo, hi)
        targets = []
        for a in arms:
            origins = a["T_origin"].reshape(-1, 4, 4).transpose(0, 2, 1)
            T, _ = numpy_kin.fk_and_jacobian(a, origins, q_true, nq)
            targets.append(T)
        out.append(np.array(targets))
    return arms, nq, home, lo, hi, out


def bench(n_arms, count=200, numpy_count=20, seed=0, repeats=5):
    arms, nq, home, lo, hi, targets = cases(n_arms, count, seed)
    common = dict(flat_args(arms), nq=nq, q_lo=lo, q_hi=hi,
                  has_lo=np.ones(nq, np.int32), has_hi=np.ones(nq, np.int32), **OPTIONS)
    native = math.inf
    for _ in range(repeats):  # best of several passes: the machine may be busy
        t0 = time.perf_counter()
        results = [solve_multichain_dls(q0=home, targets=tg, **common) for tg in targets]
        native = min(native, (time.perf_counter() - t0) / count)
    iters = sum(r["iters"] for r in results)
    ok = sum(r["success"] for r in results)

    numpy_time = math.inf
    for _ in range(3):
        t0 = time.perf_counter()
        outcomes = [solve_numpy(arms, tg, home, nq, lo, hi, **OPTIONS)[1]
                    for tg in targets[:numpy_count]]
        numpy_time = min(numpy_time, (time.perf_counter() - t0) / numpy_count)
    np_ok = sum(outcomes)
    agree = sum(ok_np == r["success"] for ok_np, r in zip(outcomes, results))

    print("K=%d chains, nq=%d, m=%d stacked rows, %d solves" % (n_arms, nq, 6 * n_arms, count))
    print("  native: %9.1f us/solve  %7.0f ns/iteration  success %5.1f%%  mean iters %.1f"
          % (native * 1e6, native * count / iters * 1e9, 100.0 * ok / count, iters / count))
    print("  numpy : %9.1f us/solve  success %5.1f%% (first %d)  same outcome %d/%d"
          % (numpy_time * 1e6, 100.0 * np_ok / numpy_count, numpy_count, agree, numpy_count))
    print("  ratio : numpy / native = %.0fx" % (numpy_time / native))


def main():
    for n_arms in (2, 4):
        bench(n_arms)


if __name__ == "__main__":
    main()
