"""Timing of ChainIKDls.solve_batch on the 7-joint arm beside a NumPy version of the same iteration,
and the success rates of one start and of the README's restart recipe on both demo arms.

Run standalone from the repository root, after `bash scripts/dev.sh build`:
    PYTHONPATH=fixtures .venv/bin/python benchmarks/bench_reachsolve.py
"""

import math
import time

import numpy as np

import _framewalk
import _reachsolve
import numpy_kin
from arms import arm6, arm7, chain_args
from common import solve_with_restarts

B = 1000
RESTART_TARGETS = 1000
B_NUMPY = 50
FIXED_ITERS = 10


# --- NumPy version of the single-sample iteration ---------------------------------------------

class NumpyDls:
    def __init__(self, arm):
        self.arm = arm
        self.types = arm["types"]
        self.q_idx = arm["q_idx"]
        self.origins = [row.reshape(4, 4, order="F") for row in arm["T_origin"]]
        self.axes = arm["axes"]
        self.n_dof = arm["n_dof"]
        self.lo, self.hi = arm["q_lo"], arm["q_hi"]

    def fk_and_jacobian(self, q):
        return numpy_kin.fk_and_jacobian(self.arm, self.origins, q, self.n_dof)

    rotation_error = staticmethod(numpy_kin.rotation_error)

    @staticmethod
    def choose_damping(A, ep, eo, lo, hi):
        tr = np.trace(A)
        ratio = 6.0 * np.sum(A * A) / (tr * tr) if tr > 1e-20 else 6.0
        score = 0.5 * eo + ep
        if ratio > 4.0 or score > 0.05:
            return hi
        if ratio < 2.0 and score < 0.01:
            return lo
        return math.sqrt(lo * hi)

    @staticmethod
    def choose_step_scale(ep, eo, base):
        r = max(eo / 0.087, ep / 0.01)
        return base if r > 2 else 1.2 * base if r > 1 else base if r > 0.5 else 0.5 * base

    def solve(self, target, q0, max_iters=200, pos_tol=1e-3, ori_tol=1e-3, min_damping=1e-4,
              max_damping=0.05, base_step=1.0, max_step_norm=0.5):
        Rt, pt = target[:3, :3], target[:3, 3]
        q, best_q, best, prev, stall = q0.copy(), q0.copy(), math.inf, math.inf, 0
        success, iters, evaluated = False, max_iters, 0
        for i in range(1, max_iters + 1):
            T, J = self.fk_and_jacobian(q)
            evaluated += 1
            e = np.concatenate([pt - T[:3, 3], self.rotation_error(T[:3, :3], Rt)])
            ep, eo, err = np.linalg.norm(e[:3]), np.linalg.norm(e[3:]), np.linalg.norm(e)
            if best > err:
                best, best_q = err, q.copy()
            if (prev + 1.0) * 1e-8 > prev - err:
                stall += 1
                if stall >= 15:
                    break
            else:
                stall = 0
            prev = err
            if pos_tol > ep and ori_tol > eo:
                success, iters, best_q = True, i, q
                break
            A = J @ J.T
            lam = self.choose_damping(A, ep, eo, min_damping, max_damping)
            dq = J.T @ np.linalg.solve(A + lam * lam * np.eye(6), e)
            dq *= self.choose_step_scale(ep, eo, base_step)
            n = np.linalg.norm(dq)
            if n > max_step_norm:
                dq *= max_step_norm / (n + 1e-15)
            q = np.clip(q + dq, self.lo, self.hi)
        return best_q, success, iters, evaluated


# --- Timing --------------------------------------------------------------------------------------

def _best_of(fn, repeats):
    best = math.inf
    for _ in range(repeats):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


def main():
    arm = arm7()
    n = arm["n_dof"]
    ones = np.ones(n, np.int32)
    ik = _reachsolve.ChainIKDls(*chain_args(arm), -1, arm["q_lo"], arm["q_hi"], ones, ones)
    fk_ref = NumpyDls(arm)
    rng = np.random.default_rng(0)
    q_true = rng.uniform(arm["q_lo"], arm["q_hi"], size=(B, n))
    targets = np.array([fk_ref.fk_and_jacobian(q)[0] for q in q_true])
    q0 = rng.uniform(arm["q_lo"], arm["q_hi"], size=(B, n))

    t_batch, r = _best_of(lambda: ik.solve_batch(targets, q0), 5)
    ok = r["success"] == 1
    # Tolerances of zero cannot be met and no stall ends a run before iteration 16, so every
    # sample runs exactly FIXED_ITERS iterations: a clean per-iteration figure.
    t_fixed, _ = _best_of(lambda: ik.solve_batch(targets, q0, max_iters=FIXED_ITERS,
                                                 pos_tol=0.0, ori_tol=0.0), 5)

    def numpy_run():
        return [fk_ref.solve(targets[i], q0[i]) for i in range(B_NUMPY)]

    t_np, np_out = _best_of(numpy_run, 1)
    np_evaluated = sum(o[3] for o in np_out)
    np_success = np.array([o[1] for o in np_out])
    agree = np.mean(np_success == ok[:B_NUMPY])

    us_per_target = 1e6 * t_batch / B
    ns_per_iter = 1e9 * t_fixed / (B * FIXED_ITERS)
    np_us_per_target = 1e6 * t_np / B_NUMPY
    np_ns_per_iter = 1e9 * t_np / np_evaluated
    print("arm7, %d random reachable targets from random starts (default options)" % B)
    print("  solve_batch:  %8.1f us per target   success %.1f%%   mean iters (successes) %.1f"
          % (us_per_target, 100 * ok.mean(), r["iters"][ok].mean()))
    print("  solve_batch:  %8.0f ns per iteration (%d fixed iterations per target)"
          % (ns_per_iter, FIXED_ITERS))
    print("  NumPy loop:   %8.1f us per target   (%d targets, %d iterations, success %.1f%%)"
          % (np_us_per_target, B_NUMPY, np_evaluated, 100 * np_success.mean()))
    print("  NumPy loop:   %8.0f ns per iteration" % np_ns_per_iter)
    print("  ratio per target %.0fx, per iteration %.0fx; success agrees on %.0f%% of the subset"
          % (np_us_per_target / us_per_target, np_ns_per_iter / ns_per_iter, 100 * agree))
    main_reaching()



def reaching(arm):
    """Share of RESTART_TARGETS reachable targets (seed 1) reached from random starts inside the
    limits, with one start and with the restart recipe; time per target; how many failures end
    with a joint at a limit; and the share reached from starts within 0.3 rad of a solution."""
    n, lo, hi = arm["n_dof"], arm["q_lo"], arm["q_hi"]
    ones = np.ones(n, np.int32)
    ik = _reachsolve.ChainIKDls(*chain_args(arm), -1, lo, hi, ones, ones)
    rng = np.random.default_rng(1)
    goals = rng.uniform(lo, hi, (RESTART_TARGETS, n))
    targets = _framewalk.ChainFK(*chain_args(arm)).fk_end(goals)
    starts = rng.uniform(lo, hi, goals.shape)
    near = np.clip(goals + rng.uniform(-0.3, 0.3, goals.shape), lo, hi)
    t_single, single = _best_of(lambda: ik.solve_batch(targets, starts), 3)
    t_recipe, (_, found) = _best_of(
        lambda: solve_with_restarts(ik, targets, starts, lo, hi, max_iters=30), 3)
    failed = single["q"][single["success"] == 0]
    pinned = np.mean(np.any((failed == lo) | (failed == hi), axis=1)) if len(failed) else 0.0
    near_rate = ik.solve_batch(targets, near)["success"].mean()
    us_single, us_recipe = 1e6 * t_single / len(goals), 1e6 * t_recipe / len(goals)
    print(f"  {arm['id']}: single start {100 * single['success'].mean():.1f} %, "
          f"{us_single:.0f} us per target; restart recipe (8 starts, max_iters=30) "
          f"{100 * found.mean():.1f} %, {us_recipe:.0f} us per target "
          f"({us_recipe / us_single:.1f}x the time); failures with a joint at a limit "
          f"{100 * pinned:.0f} %; from within 0.3 rad {100 * near_rate:.1f} %")


def main_reaching():
    print(f"Reaching targets: {RESTART_TARGETS} reachable targets (seed 1), random starts inside "
          "the limits, default options")
    for arm in (arm7(), arm6()):
        reaching(arm)


if __name__ == "__main__":
    main()
