"""The demo arm built in a peer rigid-body library (pip package pin), beside fk_end and
jacobian_analytic: single calls and batches of 10,000 (the peer's Python loop), rounds interleaved
and each ratio the median of the per-round ratios.

Optional: `scripts/dev.sh bench` installs the peer into the venv; without it this prints one line
and skips. Before timing, the peer's end pose and its LOCAL_WORLD_ALIGNED frame Jacobian are
checked against ours to 1e-12.
"""
import numpy as np

from arms import chain_args
from common import best_time, demo_arm, interleaved, timing_joints

import _framewalk
import _twistrate

BATCH = 10_000
TOLERANCE = 1e-12


def import_peer():
    """The peer module, or None after printing why it is skipped."""
    try:
        import pinocchio
    except ImportError as e:
        print(f"Peer library: skipped, it cannot be imported ({e}); "
              "`scripts/dev.sh bench` installs the pip package pin")
        return None
    return pinocchio


def peer_arm(pin, c):
    """The same chain in the peer: a revolute joint about local z per driven joint, placed at the
    product of the origins since the joint before it; the origins after the last driven joint
    make the end frame."""
    model = pin.Model()
    parent = 0
    since = np.eye(4)
    for t, qi, row, axis in zip(c["types"], c["q_idx"], c["T_origin"], c["axes"]):
        since = since @ row.reshape(4, 4, order="F")
        if t == 0:
            continue
        if t != 1 or qi != model.nq or tuple(axis) != (0.0, 0.0, 1.0):
            raise ValueError("only revolute joints about local z, in joint-vector order")
        parent = model.addJoint(parent, pin.JointModelRZ(), pin.SE3(since[:3, :3], since[:3, 3]),
                                f"joint{qi}")
        since = np.eye(4)
    end = model.addFrame(pin.Frame("end", parent, pin.SE3(since[:3, :3], since[:3, 3]),
                                   pin.FrameType.OP_FRAME))
    return model, model.createData(), end


class Comparison:
    """Our calls and the peer's on the demo arm, checked to agree before anything is timed."""

    def __init__(self, pin):
        c = demo_arm()
        args = chain_args(c)
        self.fk = _framewalk.ChainFK(*args)
        self.jac = _twistrate.ChainJacobian(*args, -1)
        self.pin = pin
        self.model, self.data, self.end = peer_arm(pin, c)
        rng = np.random.default_rng(0)
        self.q1 = timing_joints(rng, c["n_dof"])
        self.q_batch = timing_joints(rng, (BATCH, c["n_dof"]))
        for q in self.q_batch[:100]:
            dp = np.max(np.abs(self.fk.fk_end(q)[0] - self.peer_pose(q)))
            dj = np.max(np.abs(self.jac.jacobian_analytic(q)[0] - self.peer_jacobian(q)))
            if not (dp <= TOLERANCE and dj <= TOLERANCE):
                raise AssertionError(f"peer disagrees: pose by {dp:.3g}, Jacobian by {dj:.3g}")

    def peer_placement(self, q):
        self.pin.forwardKinematics(self.model, self.data, q)
        return self.pin.updateFramePlacement(self.model, self.data, self.end)

    def peer_pose(self, q):
        return self.peer_placement(q).homogeneous

    def peer_jacobian(self, q):
        return self.pin.computeFrameJacobian(self.model, self.data, q, self.end,
                                             self.pin.LOCAL_WORLD_ALIGNED)

    def peer_poses(self, qs):
        out = np.empty((len(qs), 4, 4))
        for k, q in enumerate(qs):
            out[k] = self.peer_pose(q)
        return out

    def peer_jacobians(self, qs):
        out = np.empty((len(qs), 6, qs.shape[1]))
        for k, q in enumerate(qs):
            out[k] = self.peer_jacobian(q)
        return out

    def rows(self):
        """(label, ours, peer, per) for every compared call; per is the batch size or 1."""
        q1, qs = self.q1, self.q_batch
        return [
            ("FK single call, pose as a 4 x 4 array", lambda: self.fk.fk_end(q1),
             lambda: self.peer_pose(q1), 1),
            ("FK single call, peer keeps its placement object", lambda: self.fk.fk_end(q1),
             lambda: self.peer_placement(q1), 1),
            ("Jacobian single call, LOCAL_WORLD_ALIGNED array",
             lambda: self.jac.jacobian_analytic(q1), lambda: self.peer_jacobian(q1), 1),
            (f"FK batch of {BATCH:,}, per sample", lambda: self.fk.fk_end(qs),
             lambda: self.peer_poses(qs), BATCH),
            (f"Jacobian batch of {BATCH:,}, per sample", lambda: self.jac.jacobian_analytic(qs),
             lambda: self.peer_jacobians(qs), BATCH),
        ]


def main():
    pin = import_peer()
    if pin is None:
        return
    cmp = Comparison(pin)
    print(f"Peer library pinocchio {pin.__version__} on the 7-joint demo arm "
          f"(pose and Jacobian agree to {TOLERANCE:g}; rounds interleaved, median ratio)")
    print(f"  {'call':<50} {'ours ns':>10} {'peer ns':>10} {'ours/peer':>10} {'range':>11}")
    for label, ours, peer, per in cmp.rows():
        repeat = 5 if per == 1 else 2
        r = interleaved(lambda: best_time(ours, repeat=repeat) / per * 1e9,
                        lambda: best_time(peer, repeat=repeat) / per * 1e9,
                        rounds=7 if per == 1 else 3)
        print(f"  {label:<50} {r.measured:10.1f} {r.floor:10.1f} {r.ratio:9.2f}x "
              f"{r.lowest:5.2f}-{r.highest:.2f}")


if __name__ == "__main__":
    main()
