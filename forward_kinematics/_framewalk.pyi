"""Forward kinematics of serial chains: class ChainFK."""

from typing import SupportsIndex

import numpy as np
from numpy.typing import ArrayLike, NDArray
from typing_extensions import disjoint_base

class _pybind11_type(type):
    """Metaclass of the compiled classes."""

# One chain class per class hierarchy: a class deriving from two of them is refused.
@disjoint_base
class ChainFK(metaclass=_pybind11_type):
    """Forward kinematics of one serial chain of n joints.

    The chain is copied at construction and never changes afterwards.
    """

    def __init__(
        self,
        types: ArrayLike,
        q_idx: ArrayLike,
        T_origin: ArrayLike,
        axes: ArrayLike,
        n_dof: SupportsIndex,
        /,
    ) -> None:
        """Build the chain; the arguments are positional only.

        types: (n,) int32 joint codes: 0 fixed, 1 revolute (radians), 2 prismatic; any other
            code acts as fixed.
        q_idx: (n,) int32, the joint-vector entry that drives each joint; negative: undriven
            (value 0.0). Several joints may share an entry; each must be below n_dof.
        T_origin: (n, 16) float64, each joint's constant origin as a 4 x 4 matrix in
            column-major order (values 12, 13, 14 are the translation). From a row-major
            (n, 4, 4) stack T: T.transpose(0, 2, 1).reshape(n, 16).
        axes: (n, 3) float64 joint axes in the joint's frame, normalised on use.
        n_dof: length of one joint vector.

        Raises RuntimeError "invalid array ranks for ChainFK",
        "ChainFK: inconsistent joint array shapes" or
        "ChainFK: q_idx entries must be below n_dof".
        """

    def fk_end(self, q: ArrayLike, /) -> NDArray[np.float64]:
        """End-frame poses, always with a leading batch axis.

        q: (n_dof,) for one joint vector, giving shape (1, 4, 4), or (batch, n_dof),
            giving (batch, 4, 4); a batch of 0 gives (0, 4, 4). Poses are row-major.
        """
