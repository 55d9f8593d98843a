"""Damped-least-squares inverse kinematics of one chain with joint limits: class ChainIKDls."""

from typing import Literal, SupportsIndex, TypedDict

import numpy as np
from numpy.typing import ArrayLike, NDArray
from typing_extensions import disjoint_base

class _SolveResult(TypedDict):
    q: list[float]
    success: bool
    iters: int
    err_norm: float
    pos_err: float
    ori_err: float
    method: Literal["dls"]
    jacobian: Literal["analytic"]

class _SolveBatchResult(TypedDict):
    q: NDArray[np.float64]
    success: NDArray[np.uint8]
    iters: NDArray[np.int32]
    err_norm: NDArray[np.float64]
    pos_err: NDArray[np.float64]
    ori_err: NDArray[np.float64]
    method: Literal["dls"]
    jacobian: Literal["analytic"]

class _pybind11_type(type):
    """Metaclass of the compiled classes."""

# One chain class per class hierarchy: a class deriving from two of them is refused.
@disjoint_base
class ChainIKDls(metaclass=_pybind11_type):
    """A chain with joint limits, solved for target poses of the frame after one joint.

    Each run starts at the given joint vector and iterates damped least-squares steps
    (adaptive damping and step, step-norm cap, clamping to the limits after each step,
    stall detection), returning the best joint vector it evaluated.
    """

    def __init__(
        self,
        types: ArrayLike,
        q_idx: ArrayLike,
        T_origin: ArrayLike,
        axes: ArrayLike,
        n_dof: SupportsIndex,
        end_joint_index: SupportsIndex,
        q_limit_lo: ArrayLike,
        q_limit_hi: ArrayLike,
        has_limit_lo: ArrayLike,
        has_limit_hi: ArrayLike,
        /,
    ) -> None:
        """Build the chain; the arguments are positional only.

        types, q_idx, T_origin, axes, n_dof, end_joint_index: as for ChainJacobian.
        q_limit_lo, q_limit_hi: (n_dof,) float64 limits of each joint-vector entry.
        has_limit_lo, has_limit_hi: (n_dof,) int32, nonzero where that limit is active.

        Raises RuntimeError "ChainIKDls: inconsistent joint array shapes",
        "q_limit_lo length must match n_dof", "q_limit_hi length must match n_dof",
        "has_limit_* length must match n_dof" or
        "ChainIKDls: q_idx entries must be below n_dof".
        """

    def solve(
        self,
        target_pose: ArrayLike,
        q0: ArrayLike,
        max_iters: SupportsIndex = 200,
        pos_tol: float = 0.001,
        ori_tol: float = 0.001,
        min_damping: float = 0.0001,
        max_damping: float = 0.05,
        base_step: float = 1.0,
        pos_weight: float = 1.0,
        ori_weight: float = 1.0,
        adaptive_damping: bool = True,
        adaptive_step: bool = True,
        max_step_norm: float = 0.5,
    ) -> _SolveResult:
        """Solve for one (4, 4) row-major target pose from the (n_dof,) start q0.

        A pose from ChainFK.fk_end is a batch: pass fk_end(q)[0]. q0 is not clamped: a start
        outside the limits can come back as the answer. Success needs the position and
        orientation error norms strictly below pos_tol and ori_tol.

        Returns a dict with keys "q" (list of n_dof floats), "success" (bool), "iters" (the
        iteration that succeeded, else max_iters, also after a stall), "err_norm" (weighted
        error norm), "pos_err", "ori_err" (unweighted norms at "q"), "method" ("dls") and
        "jacobian" ("analytic"). An unconverged run returns the best joint vector it evaluated.
        """

    def solve_batch(
        self,
        target_poses: ArrayLike,
        q0_batch: ArrayLike,
        max_iters: SupportsIndex = 200,
        pos_tol: float = 0.001,
        ori_tol: float = 0.001,
        min_damping: float = 0.0001,
        max_damping: float = 0.05,
        base_step: float = 1.0,
        pos_weight: float = 1.0,
        ori_weight: float = 1.0,
        adaptive_damping: bool = True,
        adaptive_step: bool = True,
        max_step_norm: float = 0.5,
    ) -> _SolveBatchResult:
        """Run solve for each of B (4, 4) targets from its own row of the (B, n_dof) q0_batch.

        Returns the keys of solve as arrays: "q" (B, n_dof) float64, "success" (B,) uint8
        (use success.astype(bool) to mask rows), "iters" (B,) int32, "err_norm", "pos_err",
        "ori_err" (B,) float64, and the texts "method" and "jacobian".
        """
