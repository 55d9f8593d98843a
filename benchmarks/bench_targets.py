"""The performance targets, each as a ratio measured within one run on the 7-joint demo arm: the
median of the ratios of rounds that alternate between the measured call and its floor.

Floors come from _benchfloor (built by `scripts/dev.sh bench`): the same exact-order walk and the
same factorisations timed in C++ with no Python around them, a bound call with no argument, and the
creation of a result array. `--strict` makes a missed target exit non-zero.
"""
import sys

import numpy as np

from arms import chain_args, torso_arms
from common import best_time, demo_arm, interleaved, timing_joints

import _benchfloor
import _framewalk
import _reachsolve
import _taskstack
import _twistrate
import bench_framewalk
import bench_peer
import bench_taskstack


def row(name, r, bound=None, unit="ns", higher_is_better=False):
    """One line, judged on the median ratio; the range of the per-round ratios shows how near the
    bound the noise reaches. Without a bound the ratio is for information."""
    line = (f"  {name:<66} {r.measured:10.1f} {unit:<3} {r.floor:10.1f} {unit:<3} "
            f"{r.ratio:6.2f}x [{r.lowest:.2f}-{r.highest:.2f}]")
    if bound is None:
        print(line)
        return True
    ok = r.ratio >= bound if higher_is_better else r.ratio <= bound
    sign = ">=" if higher_is_better else "<="
    print(f"{line} (target {sign} {bound}x) {'met' if ok else 'MISSED'}")
    return ok


def main():
    c = demo_arm()
    args = chain_args(c)
    n = c["n_dof"]
    rng = np.random.default_rng(0)
    fk = _framewalk.ChainFK(*args)
    jac = _twistrate.ChainJacobian(*args, -1)
    on = np.ones(n, np.int32)
    ik = _reachsolve.ChainIKDls(*args, -1, c["q_lo"], c["q_hi"], on, on)
    q_big = timing_joints(rng, (100_000, n))
    q_mid = q_big[:10_000]
    q1 = q_big[0].copy()
    ns = 1e9
    results = []
    print("Performance targets (measured, floor and ratio of the round with the median ratio "
          "[the range of the ratios over the rounds])")

    def fk_batch():
        return best_time(lambda: fk.fk_end(q_big), repeat=3) / len(q_big) * ns

    results.append(row("fk_end batch of 100k, per sample, vs the bare C++ walk", interleaved(
        fk_batch, lambda: _benchfloor.walk_seconds(*args[:4], q_big, 3) * ns), 1.2))
    results.append(row("general NumPy FK vectorised, per sample, vs fk_end (speed-up)", interleaved(
        lambda: best_time(lambda: bench_framewalk.numpy_fk(c, q_big), repeat=2) / len(q_big) * ns,
        fk_batch, rounds=5), 10, higher_is_better=True))

    idle = _benchfloor.Idle()

    def single_call_floor(rows, cols, walk_seconds, call=lambda: _benchfloor.no_argument()):
        """A bound call with no argument + a new (1, rows, cols) result + the bare walk."""
        return lambda: (best_time(call, repeat=5) * ns
                        + _benchfloor.new_result_seconds(rows, cols, 5) * ns
                        + walk_seconds(*args[:4], q_mid, 3) * ns)

    def fk_single():
        return best_time(lambda: fk.fk_end(q1), repeat=5) * ns

    # fk_end is a method: its floor is a bound method call with no argument. Against a plain
    # function call the ratio also holds what Python spends on any method call (the bound-method
    # object and self), printed for information only.
    results.append(row("fk_end single call vs no-argument method call + new result + bare walk",
                       interleaved(fk_single, single_call_floor(4, 4, _benchfloor.walk_seconds,
                                                                lambda: idle.no_argument())),
                       1.25))
    row("fk_end single call vs the same with a no-argument function call (no target)",
        interleaved(fk_single, single_call_floor(4, 4, _benchfloor.walk_seconds)))
    results.append(row("fk_end single call vs np.empty of its result + batch per sample",
                       interleaved(fk_single, lambda: (
                           best_time(lambda: np.empty((1, 4, 4)), repeat=5) * ns
                           + best_time(lambda: fk.fk_end(q_mid), repeat=3) / len(q_mid) * ns)),
                       1.15))
    results.append(row("jacobian_analytic single call vs no-argument method call + result + walk",
                       interleaved(lambda: best_time(lambda: jac.jacobian_analytic(q1),
                                                     repeat=5) * ns,
                                   single_call_floor(6, n, _benchfloor.jacobian_walk_seconds,
                                                     lambda: idle.no_argument())),
                       2))

    results.append(row("jacobian_analytic per sample vs fk_end per sample", interleaved(
        lambda: best_time(lambda: jac.jacobian_analytic(q_mid), repeat=3) / len(q_mid) * ns,
        lambda: best_time(lambda: fk.fk_end(q_mid), repeat=3) / len(q_mid) * ns), 1.5))
    q_small = q_mid[:2_000]
    results.append(row(f"jacobian_numeric (central) vs {1 + 2 * n} end-frame walks", interleaved(
        lambda: best_time(lambda: jac.jacobian_numeric(q_small), repeat=3) / len(q_small) * ns,
        lambda: (1 + 2 * n) * _benchfloor.walk_seconds(*args[:4], q_small, 3) * ns), 1.2))

    # Fixed-length runs (zero tolerances, 10 iterations: no stall can end them earlier) give the
    # exact iteration count; the targets are reachable poses of the arm.
    goals = rng.uniform(c["q_lo"], c["q_hi"], (1000, n))
    targets = fk.fk_end(goals)
    starts = np.clip(goals + rng.normal(scale=0.3, size=goals.shape), c["q_lo"], c["q_hi"])
    it = 10
    results.append(row("solve_batch per iteration vs fk_and_jacobian + 6x6 LDLT", interleaved(
        lambda: best_time(lambda: ik.solve_batch(targets, starts, max_iters=it, pos_tol=0.0,
                                                 ori_tol=0.0), repeat=3) / (len(goals) * it) * ns,
        lambda: _benchfloor.fk_jac_ldlt_seconds(*args[:4], goals, 3) * ns), 2))

    arms, nq, home, lo, hi = torso_arms(2, torso_home=bench_taskstack.START_TORSO)
    tg = bench_taskstack.cases(2, 1, 0)[5][0]
    common = dict(bench_taskstack.flat_args(arms), nq=nq, q_lo=lo, q_hi=hi,
                  has_lo=np.ones(nq, np.int32), has_hi=np.ones(nq, np.int32))
    it = 100
    a0 = arms[0]
    qs = np.tile(home, (2_000, 1)) + rng.normal(scale=0.3, size=(2_000, nq))
    results.append(row("solve_multichain_dls K=2 per iteration vs 2 evals + 12x12 LDLT",
                       interleaved(
        lambda: best_time(lambda: _taskstack.solve_multichain_dls(
            home, tg, max_iters=it, pos_tol=0.0, ori_tol=0.0, **common), repeat=3) / it * ns,
        lambda: _benchfloor.stacked_seconds(a0["types"], a0["q_idx"], a0["T_origin"], a0["axes"],
                                            2, qs, 3) * ns), 2.5))
    pin = bench_peer.import_peer()
    if pin is not None:
        peer = bench_peer.Comparison(pin)
        results.append(row("fk_end single call vs peer FK with the pose as a 4 x 4 array",
                           interleaved(lambda: best_time(lambda: fk.fk_end(q1), repeat=5) * ns,
                                       lambda: best_time(lambda: peer.peer_pose(q1),
                                                         repeat=5) * ns), 0.6))
        results.append(row("jacobian_analytic single call vs peer LOCAL_WORLD_ALIGNED Jacobian",
                           interleaved(
            lambda: best_time(lambda: jac.jacobian_analytic(q1), repeat=5) * ns,
            lambda: best_time(lambda: peer.peer_jacobian(q1), repeat=5) * ns), 0.7))
    print(f"  {sum(results)} of {len(results)} targets met")
    return all(results)


if __name__ == "__main__":
    sys.exit(0 if main() or "--strict" not in sys.argv[1:] else 1)
