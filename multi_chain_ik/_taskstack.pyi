"""Several chains solved together over one shared joint vector: solve_multichain_dls."""

from typing import SupportsIndex, TypedDict, overload

from numpy.typing import ArrayLike

class _MultichainResult(TypedDict):
    q: list[float]
    success: bool
    iters: int
    pos_err: float
    ori_err: float

@overload
def solve_multichain_dls(
    q0: ArrayLike,
    targets: ArrayLike,
    joint_counts: ArrayLike,
    types_flat: ArrayLike,
    q_idx_flat: ArrayLike,
    T_origin_flat: ArrayLike,
    axes_flat: ArrayLike,
    nq: SupportsIndex,
    max_iters: SupportsIndex = 200,
    pos_tol: float = 0.001,
    ori_tol: float = 0.001,
    damping: float = 0.001,
    step_limit: float = 0.2,
    *,
    q_lo: ArrayLike,
    q_hi: ArrayLike,
    has_lo: ArrayLike,
    has_hi: ArrayLike,
) -> _MultichainResult:
    """Solve K chains, each for its own target pose, over one joint vector of length nq.

    q0: (nq,) start vector, not clamped. targets: (K, 4, 4) row-major, one per chain.
    joint_counts: (K,) int32 joints per chain. types_flat, q_idx_flat (N,), T_origin_flat
        (N, 16) column-major rows and axes_flat (N, 3): the chains' joint arrays stacked in
        chain order, N = sum(joint_counts). A q_idx used by two chains couples them.
    q_lo, q_hi: (nq,) float64 limits; has_lo, has_hi: (nq,) int32, nonzero where active.
        They have no default; by position they follow step_limit.
    damping: lower damping, the upper is 50 times it. step_limit: cap on the step norm,
        0 or less for none.

    Returns a dict with keys "q" (list of nq floats), "success" (bool: every chain's
    position and orientation error norms below the tolerances), "iters" (iterations on
    success, else max_iters), "pos_err" and "ori_err" (norms over all chains together).
    """

@overload
def solve_multichain_dls(
    q0: ArrayLike,
    targets: ArrayLike,
    joint_counts: ArrayLike,
    types_flat: ArrayLike,
    q_idx_flat: ArrayLike,
    T_origin_flat: ArrayLike,
    axes_flat: ArrayLike,
    nq: SupportsIndex,
    max_iters: SupportsIndex,
    pos_tol: float,
    ori_tol: float,
    damping: float,
    step_limit: float,
    q_lo: ArrayLike,
    q_hi: ArrayLike,
    has_lo: ArrayLike,
    has_hi: ArrayLike,
) -> _MultichainResult:
    """The same call with all seventeen arguments by position."""
