"""One built instance of each chain class on the 7-joint arm, and one call of it; shared by the
tests and the child interpreters they start."""

import numpy as np

from _framewalk import ChainFK
from _reachsolve import ChainIKDls
from _twistrate import ChainJacobian
from arms import arm7, chain_args

__all__ = ["CLASSES", "METHOD", "ARM", "ON", "Q", "make", "use"]

CLASSES = (ChainFK, ChainJacobian, ChainIKDls)
METHOD = {ChainFK: "fk_end", ChainJacobian: "jacobian_analytic", ChainIKDls: "solve"}

ARM = arm7()
ON = np.ones(ARM["n_dof"], np.int32)
Q = np.linspace(-0.5, 0.5, ARM["n_dof"])
EXTRA = {ChainFK: (), ChainJacobian: (-1,), ChainIKDls: (-1, ARM["q_lo"], ARM["q_hi"], ON, ON)}


def make(cls, base=None):
    """An instance of cls, built with the arguments of base (cls itself unless cls subclasses)."""
    return cls(*chain_args(ARM), *EXTRA[base or cls])


def use(obj, base):
    """The result of one call of base's method on obj, as an array."""
    if base is ChainIKDls:
        return np.array(obj.solve(np.eye(4), Q, max_iters=3)["q"])
    return getattr(obj, METHOD[base])(Q)
