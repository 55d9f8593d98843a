"""A short tour of the library on a 7-joint arm."""
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tests"))

import chains  # noqa: E402

import _framewalk  # noqa: E402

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


def main():
    arm = chains.arm7()
    print(f"Demo arm: {len(arm['types'])} joints ({int(np.sum(arm['types'] == 1))} revolute), "
          f"n_dof = {arm['n_dof']}\n")
    demo_framewalk(arm)


if __name__ == "__main__":
    main()
