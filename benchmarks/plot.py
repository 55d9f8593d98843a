"""One figure of the demo arm: time per pose against batch size for fk_end, jacobian_analytic and
their NumPy versions, and IK success against the distance of the start from a solution.

    bash scripts/dev.sh bench --plot      # writes benchmarks/performance.png
"""
import os
import sys

# fk_end runs on the caller's thread; so does NumPy here, since BLAS threads on a shared
# machine only add noise to the large batches.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from arms import chain_args  # noqa: E402
from common import best_time, demo_arm, solve_with_restarts, timing_joints  # noqa: E402

import _framewalk  # noqa: E402
import _reachsolve  # noqa: E402
import _twistrate  # noqa: E402
import bench_framewalk  # noqa: E402
import bench_twistrate  # noqa: E402
import numpy_kin  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "performance.png")
BATCHES = [1, 3, 10, 30, 100, 300, 1_000, 3_000, 10_000, 30_000, 100_000]
PER_POSE_UP_TO = 1_000  # a Python loop of per-pose calls costs the same per pose at any size
DISTANCES = [0.05, 0.1, 0.2, 0.3, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0]
TARGETS = 500


def timings(c, rounds=7):
    """ns per pose of each series at each batch size: the best of `rounds` sweeps, so that a
    burst of load on a shared machine shows in no point."""
    fk = _framewalk.ChainFK(*chain_args(c))
    jac = _twistrate.ChainJacobian(*chain_args(c), -1)
    origins = c["T_origin"].reshape(-1, 4, 4).transpose(0, 2, 1)
    assert numpy_kin.about_z_only(c)
    rng = np.random.default_rng(0)
    qs = [timing_joints(rng, (batch, c["n_dof"])) for batch in BATCHES]
    series = {}
    for _ in range(rounds):
        for batch, q in zip(BATCHES, qs):
            runs = {
                "fk_end": lambda: fk.fk_end(q),
                "jacobian_analytic": lambda: jac.jacobian_analytic(q),
                "NumPy FK, vectorised": lambda: bench_framewalk.numpy_fk(c, q),
                "NumPy FK about z, vectorised": lambda: bench_framewalk.numpy_fk_z(c, q),
                "NumPy Jacobian, vectorised": lambda: bench_twistrate.numpy_jacobian(c, q),
            }
            if batch <= PER_POSE_UP_TO:
                runs["NumPy FK about z, one call per pose"] = lambda: [
                    numpy_kin.fk_pose_z(c, origins, row) for row in q]
            for name, run in runs.items():
                t = best_time(run, repeat=3, min_seconds=0.02) / batch * 1e9
                points = series.setdefault(name, {})
                points[batch] = min(points.get(batch, np.inf), t)
    for batch in BATCHES:
        print(f"  batch {batch:>7,}: " + ", ".join(
            f"{name} {points[batch]:.0f}" for name, points in series.items() if batch in points)
            + " ns per pose", file=sys.stderr)
    return {name: list(points.values()) for name, points in series.items()}


def success_rates(c):
    args = chain_args(c)
    lo, hi, n = c["q_lo"], c["q_hi"], c["n_dof"]
    on = np.ones(n, np.int32)
    ik = _reachsolve.ChainIKDls(*args, -1, lo, hi, on, on)
    rng = np.random.default_rng(1)
    goals = rng.uniform(lo, hi, (TARGETS, n))
    targets = _framewalk.ChainFK(*args).fk_end(goals)
    single, restarts = [], []
    for d in DISTANCES:
        starts = np.clip(goals + rng.uniform(-d, d, goals.shape), lo, hi)
        single.append(100 * ik.solve_batch(targets, starts)["success"].mean())
        found = solve_with_restarts(ik, targets, starts, lo, hi, max_iters=30)[1]
        restarts.append(100 * found.mean())
    anywhere = ik.solve_batch(targets, rng.uniform(lo, hi, goals.shape))["success"].mean()
    for d, s, r in zip(DISTANCES, single, restarts):
        print(f"  start distance {d:g} rad: {s:.1f} % single, {r:.1f} % with restarts", file=sys.stderr)
    return single, restarts, 100 * anywhere


def main():
    c = demo_arm()
    series = timings(c)
    single, restarts, anywhere = success_rates(c)

    fig, (left, right) = plt.subplots(1, 2, figsize=(13, 5.2), dpi=110)
    styles = {
        "fk_end": dict(color="tab:blue", marker="o", lw=2.2),
        "jacobian_analytic": dict(color="tab:orange", marker="o", lw=2.2),
        "NumPy FK, vectorised": dict(color="tab:blue", marker="s", ls="--"),
        "NumPy FK about z, vectorised": dict(color="tab:green", marker="^", ls="--"),
        "NumPy Jacobian, vectorised": dict(color="tab:orange", marker="s", ls="--"),
        "NumPy FK about z, one call per pose": dict(color="tab:gray", marker="v", ls=":"),
    }
    for name, values in series.items():
        left.plot(BATCHES[:len(values)], values, label=name, ms=4, **styles[name])
    left.set(xscale="log", yscale="log", xlabel="batch size (joint vectors per call)",
             ylabel="time per pose (ns)",
             title="Time per pose, 7-joint arm, q from U(-1, 1) rad (lower is better)")
    left.grid(True, which="major", alpha=0.4)
    left.grid(True, which="minor", alpha=0.12)
    left.legend(fontsize=8.5, loc="upper right")

    right.plot(DISTANCES, single, marker="o", lw=2.2, color="tab:blue", label="single start")
    right.plot(DISTANCES, restarts, marker="o", lw=2.2, color="tab:red",
               label="start + 7 random restarts, max_iters=30 (README recipe)")
    right.axhline(anywhere, color="tab:gray", ls=":",
                  label=f"single start anywhere in the limits ({anywhere:.0f} %)")
    right.set(xscale="log", xlabel="start distance from a solution (rad, per joint, at most)",
              ylabel="targets reached (%)", ylim=(0, 102),
              title=f"IK success, {TARGETS} reachable targets (higher is better)")
    right.set_xticks(DISTANCES, [f"{d:g}" for d in DISTANCES])
    right.grid(True, alpha=0.4)
    right.legend(fontsize=8.5, loc="lower left")

    fig.tight_layout()
    fig.savefig(OUT)
    print(f"wrote {OUT}")


if __name__ == "__main__":
    main()
