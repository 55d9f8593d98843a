"""6 x n_dof world-frame Jacobians of serial chains: class ChainJacobian."""

from typing import SupportsIndex

import numpy as np
from numpy.typing import ArrayLike, NDArray
from typing_extensions import disjoint_base

class _pybind11_type(type):
    """Metaclass of the compiled classes."""

# One chain class per class hierarchy: a class deriving from two of them is refused.
@disjoint_base
class ChainJacobian(metaclass=_pybind11_type):
    """Analytic and finite-difference Jacobians of the frame after one joint of a chain.

    Rows are (vx, vy, vz, wx, wy, wz): the linear velocity of the end frame's origin and the
    angular velocity, both in world axes; column k belongs to joint-vector entry k.
    """

    def __init__(
        self,
        types: ArrayLike,
        q_idx: ArrayLike,
        T_origin: ArrayLike,
        axes: ArrayLike,
        n_dof: SupportsIndex,
        end_joint_index: SupportsIndex,
        /,
    ) -> None:
        """Build the chain; the arguments are positional only.

        types, q_idx, T_origin, axes, n_dof: as for ChainFK; T_origin rows are column-major.
        end_joint_index: row of the joint arrays (not joint-vector entry) whose frame, after
            its own motion, is the end frame; negative or past the last row: the whole chain.

        Raises RuntimeError "invalid array ranks for ChainJacobian",
        "ChainJacobian: inconsistent joint array shapes" or
        "ChainJacobian: q_idx entries must be below n_dof".
        """

    def jacobian_analytic(self, q: ArrayLike, /) -> NDArray[np.float64]:
        """Closed-form Jacobians: (1, 6, n_dof) for a (n_dof,) q, (batch, 6, n_dof) for a
        (batch, n_dof) q.

        When several driven joints share one joint-vector entry, its column is that of the
        last of them in chain order, not the derivative.
        """

    def jacobian_numeric(
        self,
        q: ArrayLike,
        epsilon: float = 5e-05,
        use_central_diff: bool = True,
    ) -> NDArray[np.float64]:
        """Finite-difference Jacobians, shaped as jacobian_analytic's.

        epsilon: step added to each joint-vector entry in turn.
        use_central_diff: central differences (2 n_dof + 1 walks) or forward (n_dof + 1).
        The angular rows come from the rotation vector of the change of the end rotation.
        """
