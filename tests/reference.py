"""Pure-Python reference for the kinematics modules.

The exact part (joint motions, chain walk, analytic Jacobian, rotation error,
adaptive rules, clamping) uses plain floats and ``math`` only, with every sum
in a fixed left-to-right order, so its results can be compared with the
native modules bit for bit.  Python floats are IEEE doubles and ``math``
calls the same C library functions, so the only care needed is the order of
operations and avoiding the few places where Python raises instead of
returning NaN (``math.sin(inf)``, ``math.sqrt(-1)``).

The solver references (``solve_one``, ``solve_stacked``) follow the same
iteration step by step, but their 6x6 (or 6K x 6K) solve is not bit-exact,
so they are meant to be compared with tolerances.

Matrices are lists of lists, row-major: ``M[r][c]``.
"""

import math

__all__ = [
    "IDENTITY4",
    "origin_from_row",
    "revolute_transform",
    "prismatic_transform",
    "mat4_mul",
    "joint_motion",
    "fk",
    "fk_and_jacobian",
    "jacobian_analytic",
    "rotation_error",
    "clamp_to_limits",
    "choose_damping",
    "choose_step_scale",
    "ldlt_solve",
    "dls_step",
    "solve_one",
    "solve_stacked",
]

INF = float("inf")
NAN = float("nan")
AXIS_EPS = 1e-10  # axis norm: normalise or not, rotate or not
SMALL_ANGLE = 1e-10  # rotation_error: below it, half the skew part
HALF_TURN = 3.141492653589793  # pi - 1e-4 in double precision
STEP_NORM_GUARD = 1e-15  # added to a step norm before dividing by it
STALL_DECREASE = 1e-8  # relative decrease below which an iterate stalls
STALL_LIMIT = 15  # stalled iterates in a row that end a solve

IDENTITY4 = (
    (1.0, 0.0, 0.0, 0.0),
    (0.0, 1.0, 0.0, 0.0),
    (0.0, 0.0, 1.0, 0.0),
    (0.0, 0.0, 0.0, 1.0),
)


def identity4():
    return [list(row) for row in IDENTITY4]


# C's sin/cos return NaN for infinities; Python's raise ValueError.
def _sin(x):
    return math.sin(x) if math.isfinite(x) else NAN


def _cos(x):
    return math.cos(x) if math.isfinite(x) else NAN


# C's sqrt returns NaN for negative input; Python's raises.
def _sqrt(x):
    return math.sqrt(x) if not x < 0.0 else NAN


def _norm(values):
    acc = 0.0
    for v in values:
        acc = acc + v * v
    return _sqrt(acc)


def _axis_norm(x, y, z):
    return _sqrt((x * x + y * y) + z * z)


# ---------------------------------------------------------------------------
# Chain model
# ---------------------------------------------------------------------------

def origin_from_row(row16):
    """16 column-major values -> 4x4 row-major matrix (element (r,c) = row[4c+r])."""
    vals = [float(v) for v in row16]
    if len(vals) != 16:
        raise ValueError("origin row must hold 16 values")
    return [[vals[4 * c + r] for c in range(4)] for r in range(4)]


def _model(types, q_idx, T_origin_rows, axes):
    types = [int(t) for t in types]
    q_idx = [int(i) for i in q_idx]
    origins = [origin_from_row(row) for row in T_origin_rows]
    axes = [tuple(float(a) for a in ax) for ax in axes]
    n = len(types)
    if not (len(q_idx) == len(origins) == len(axes) == n):
        raise ValueError("inconsistent joint array lengths")
    if any(len(a) != 3 for a in axes):
        raise ValueError("axes must have 3 components")
    return types, q_idx, origins, axes


def _check_q(q_idx, q):
    for i in q_idx:
        if i >= len(q):
            raise IndexError("q_idx %d outside a joint vector of length %d" % (i, len(q)))


# ---------------------------------------------------------------------------
# Joint motions and composition
# ---------------------------------------------------------------------------

def revolute_transform(axis, angle):
    x, y, z = (float(a) for a in axis)
    angle = float(angle)
    n = _axis_norm(x, y, z)
    if n < AXIS_EPS:
        return identity4()
    ux, uy, uz = x / n, y / n, z / n
    K = [
        [0.0, -uz, uy],
        [uz, 0.0, -ux],
        [-uy, ux, 0.0],
    ]
    s = _sin(angle)
    c = 1.0 - _cos(angle)
    out = identity4()
    for i in range(3):
        for j in range(3):
            p = ((c * K[i][0]) * K[0][j] + (c * K[i][1]) * K[1][j]) + (c * K[i][2]) * K[2][j]
            delta = 1.0 if i == j else 0.0
            out[i][j] = (delta + s * K[i][j]) + p
    return out


def prismatic_transform(axis, distance):
    x, y, z = (float(a) for a in axis)
    distance = float(distance)
    n = _axis_norm(x, y, z)
    if n > AXIS_EPS:
        u = (x / n, y / n, z / n)
    else:
        u = (x, y, z)
    out = identity4()
    for k in range(3):
        out[k][3] = distance * u[k]
    return out


def mat4_mul(L, R):
    return [
        [((L[r][0] * R[0][c] + L[r][1] * R[1][c]) + L[r][2] * R[2][c]) + L[r][3] * R[3][c]
         for c in range(4)]
        for r in range(4)
    ]


def joint_motion(joint_type, axis, v):
    joint_type = int(joint_type)
    if joint_type == 1:
        return revolute_transform(axis, v)
    if joint_type == 2:
        return prismatic_transform(axis, v)
    return identity4()


def _joint_value(q, idx):
    return float(q[idx]) if idx >= 0 else 0.0


def _walk(types, q_idx, origins, axes, q, end_joint_index, n_dof=None):
    """One chain walk; returns (T, records) where records[d] = (kind, z, p)."""
    records = None if n_dof is None else [None] * n_dof
    T = identity4()
    for i in range(len(types)):
        A = mat4_mul(T, origins[i])
        d = q_idx[i]
        if records is not None and d >= 0 and types[i] in (1, 2):
            ax, ay, az = axes[i]
            norm = _axis_norm(ax, ay, az)
            if norm > AXIS_EPS:
                ax, ay, az = ax / norm, ay / norm, az / norm
            z = [(A[r][0] * ax + A[r][1] * ay) + A[r][2] * az for r in range(3)]
            p = [A[0][3], A[1][3], A[2][3]]
            records[d] = (types[i], z, p)  # a later joint on the same dof wins
        T = mat4_mul(A, joint_motion(types[i], axes[i], _joint_value(q, d)))
        if end_joint_index >= 0 and end_joint_index == i:
            break
    return T, records


def fk(types, q_idx, T_origin_rows, axes, q, end_joint_index=-1):
    """End pose (4x4 row-major) at joint vector q."""
    types, q_idx, origins, axes = _model(types, q_idx, T_origin_rows, axes)
    _check_q(q_idx, q)
    T, _ = _walk(types, q_idx, origins, axes, q, int(end_joint_index))
    return T


def _columns(records, T, n_dof):
    J = [[0.0] * n_dof for _ in range(6)]
    pe = [T[0][3], T[1][3], T[2][3]]
    for k in range(n_dof):
        rec = records[k]
        if rec is None:
            continue
        kind, z, p = rec
        if kind == 1:
            dx, dy, dz = pe[0] - p[0], pe[1] - p[1], pe[2] - p[2]
            J[0][k] = z[1] * dz - z[2] * dy
            J[1][k] = z[2] * dx - z[0] * dz
            J[2][k] = z[0] * dy - z[1] * dx
            J[3][k], J[4][k], J[5][k] = z
        else:
            J[0][k], J[1][k], J[2][k] = z
    return J


def fk_and_jacobian(types, q_idx, T_origin_rows, axes, n_dof, q, end_joint_index=-1):
    """(T, J) from one walk: 4x4 end pose and the 6 x n_dof analytic Jacobian."""
    types, q_idx, origins, axes = _model(types, q_idx, T_origin_rows, axes)
    n_dof = int(n_dof)
    _check_q(q_idx, q)
    if any(d >= n_dof for d in q_idx):
        raise IndexError("q_idx outside n_dof")
    T, records = _walk(types, q_idx, origins, axes, q, int(end_joint_index), n_dof)
    return T, _columns(records, T, n_dof)


def jacobian_analytic(types, q_idx, T_origin_rows, axes, n_dof, q, end_joint_index=-1):
    """6 x n_dof world-frame geometric Jacobian (rows linear then angular)."""
    return fk_and_jacobian(types, q_idx, T_origin_rows, axes, n_dof, q, end_joint_index)[1]


# ---------------------------------------------------------------------------
# Orientation error
# ---------------------------------------------------------------------------

def _rot3(R):
    return [[float(R[r][c]) for c in range(3)] for r in range(3)]


def rotation_error(R_current, R_target):
    """Rotation vector of R_target * R_current^T (accepts 3x3 or 4x4 inputs)."""
    Rc = _rot3(R_current)
    Rt = _rot3(R_target)
    M = [[(Rt[r][0] * Rc[c][0] + Rt[r][1] * Rc[c][1]) + Rt[r][2] * Rc[c][2]
          for c in range(3)] for r in range(3)]
    t = (((M[0][0] + M[1][1]) + M[2][2]) - 1.0) * 0.5
    t = t if t < 1.0 else 1.0  # NaN lands on 1.0
    if t < -1.0:
        t = -1.0
    angle = math.acos(t)
    v = (M[2][1] - M[1][2], M[0][2] - M[2][0], M[1][0] - M[0][1])
    if angle < SMALL_ANGLE:
        return [0.5 * v[0], 0.5 * v[1], 0.5 * v[2]]
    if angle > HALF_TURN:
        # v vanishes near a half turn; take the axis from the diagonal instead.
        k = 1 if M[1][1] > M[0][0] else 0
        if M[2][2] > M[k][k]:
            k = 2
        s = (M[k][k] + 1.0) * 0.5
        a = [0.0, 0.0, 0.0]
        if s > 1e-20:
            a[k] = math.sqrt(s)
            j = (k + 1) % 3
            l = (k + 2) % 3
            a[j] = ((M[k][j] + M[j][k]) * 0.25) / a[k]
            a[l] = ((M[k][l] + M[l][k]) * 0.25) / a[k]
        else:
            a = [1.0, 0.0, 0.0]
        sq = (a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]
        if sq > 0.0:
            length = math.sqrt(sq)
            a = [a[0] / length, a[1] / length, a[2] / length]
        return [angle * a[0], angle * a[1], angle * a[2]]
    f = angle / (math.sin(angle) + math.sin(angle))
    return [f * v[0], f * v[1], f * v[2]]


# ---------------------------------------------------------------------------
# Adaptive rules and clamping
# ---------------------------------------------------------------------------

def clamp_to_limits(q, lo, hi, has_lo, has_hi):
    out = [float(x) for x in q]
    for k in range(len(out)):
        if has_lo[k] and float(lo[k]) > out[k]:
            out[k] = float(lo[k])
        if has_hi[k] and out[k] > float(hi[k]):
            out[k] = float(hi[k])
    return out


def _rows(J):
    return [[float(x) for x in row] for row in J]


def _gram(J):
    """J * J^T with each entry summed left to right over the columns."""
    m = len(J)
    A = [[0.0] * m for _ in range(m)]
    for r in range(m):
        for s in range(m):
            acc = 0.0
            for k, (a, b) in enumerate(zip(J[r], J[s])):
                acc = a * b if k == 0 else acc + a * b
            A[r][s] = acc
    return A


def _trace_frob2(A):
    tr = A[0][0]
    for k in range(1, len(A)):
        tr = tr + A[k][k]
    frob2 = None
    for row in A:
        for x in row:
            frob2 = x * x if frob2 is None else frob2 + x * x
    return tr, frob2


def choose_damping(J, ep, eo, min_damping, max_damping):
    J = _rows(J)
    if len(J) != 6:
        raise ValueError("J must have 6 rows")
    tr, frob2 = _trace_frob2(_gram(J))
    ratio = 6.0
    if tr > 1e-20:
        ratio = (6.0 * frob2) / (tr * tr)
    score = 0.5 * eo + ep
    if ratio > 4.0 or score > 0.05:
        return float(max_damping)
    if ratio < 2.0 and score < 0.01:
        return float(min_damping)
    return _sqrt(min_damping * max_damping)


def choose_step_scale(ep, eo, base_step):
    ro = eo / 0.087
    rp = ep / 0.01
    r = ro if ro > rp else rp
    if r > 2.0:
        return base_step
    if r > 1.0:
        return 1.2 * base_step
    if r > 0.5:
        return base_step
    return 0.5 * base_step


# ---------------------------------------------------------------------------
# Damped least squares (tolerance-level reference from here on)
# ---------------------------------------------------------------------------

TINY = 2.2250738585072014e-308  # smallest positive normal double


def ldlt_solve(A, b):
    """Solve A y = b for symmetric A by LDL^T with diagonal pivoting.

    Components whose pivot magnitude is not above the smallest normal double
    are set to zero, so a singular A still yields a finite y.
    """
    n = len(b)
    L = [[float(x) for x in row] for row in A]
    perm = []
    for k in range(n):
        # Pivot: largest remaining diagonal magnitude (first on ties).
        best = k
        for i in range(k + 1, n):
            if abs(L[i][i]) > abs(L[best][best]):
                best = i
        perm.append(best)
        if best != k:
            L[k], L[best] = L[best], L[k]
            for row in L:
                row[k], row[best] = row[best], row[k]
        # Left-looking update of column k from the columns already factored.
        temp = [L[j][j] * L[k][j] for j in range(k)]
        for j in range(k):
            L[k][k] -= L[k][j] * temp[j]
        for i in range(k + 1, n):
            for j in range(k):
                L[i][k] -= L[i][j] * temp[j]
        if k == 0 and not abs(L[0][0]) > 0.0:
            return [0.0] * n  # zero diagonal throughout: nothing to solve
        if abs(L[k][k]) > 0.0:
            for i in range(k + 1, n):
                L[i][k] /= L[k][k]
    y = [float(x) for x in b]
    for k, p in enumerate(perm):
        y[k], y[p] = y[p], y[k]
    for i in range(n):
        for j in range(i):
            y[i] -= L[i][j] * y[j]
    for i in range(n):
        y[i] = y[i] / L[i][i] if abs(L[i][i]) > TINY else 0.0
    for i in range(n - 1, -1, -1):
        for j in range(i + 1, n):
            y[i] -= L[j][i] * y[j]
    for k in range(n - 1, -1, -1):
        p = perm[k]
        y[k], y[p] = y[p], y[k]
    return y


def _jt_times(J, y):
    ncols = len(J[0]) if J else 0
    return [sum(J[r][k] * y[r] for r in range(len(J))) for k in range(ncols)]


def dls_step(J, e, lam):
    """dq = J^T (J J^T + lam^2 I)^-1 e."""
    J = _rows(J)
    A = _gram(J)
    for k in range(len(A)):
        A[k][k] += lam * lam
    return _jt_times(J, ldlt_solve(A, [float(x) for x in e]))


def _pose_parts(target):
    Rt = [[float(target[r][c]) for c in range(3)] for r in range(3)]
    pt = [float(target[r][3]) for r in range(3)]
    return Rt, pt


def _pose_error(T, Rt, pt):
    p_err = [pt[r] - T[r][3] for r in range(3)]
    w = rotation_error(T, Rt)
    return p_err, w


def solve_one(types, q_idx, T_origin, axes, n_dof, end_joint_index,
              q_limit_lo, q_limit_hi, has_limit_lo, has_limit_hi,
              target_pose, q0,
              max_iters=200, pos_tol=0.001, ori_tol=0.001,
              min_damping=0.0001, max_damping=0.05, base_step=1.0,
              pos_weight=1.0, ori_weight=1.0,
              adaptive_damping=True, adaptive_step=True, max_step_norm=0.5):
    """Single-chain DLS iteration; returns the solver result dict.

    The first ten arguments are those of the single-chain solver class, then
    the 4x4 row-major target, the start vector and the eleven options.
    """
    model = _model(types, q_idx, T_origin, axes)
    n_dof = int(n_dof)
    end = int(end_joint_index)
    limits = ([float(x) for x in q_limit_lo], [float(x) for x in q_limit_hi],
              [bool(x) for x in has_limit_lo], [bool(x) for x in has_limit_hi])
    Rt, pt = _pose_parts(target_pose)
    q = [float(x) for x in q0]
    if len(q) != n_dof:
        raise ValueError("q0 must have n_dof entries")
    max_iters = int(max_iters)

    def evaluate(qv):
        T, rec = _walk(*model, qv, end, n_dof)
        return T, _columns(rec, T, n_dof)

    best_q, best = list(q), INF
    prev, stall = INF, 0
    success, iters, err_norm = False, max_iters, None
    for i in range(1, max_iters + 1):
        T, J = evaluate(q)
        p_err, w = _pose_error(T, Rt, pt)
        ep, eo = _norm(p_err), _norm(w)
        e = [pos_weight * x for x in p_err] + [ori_weight * x for x in w]
        err = _norm(e)
        if best > err:
            best, best_q = err, list(q)
        if (prev + 1.0) * STALL_DECREASE > prev - err:
            stall += 1
            if stall >= STALL_LIMIT:
                break
        else:
            stall = 0
        prev = err
        if pos_tol > ep and ori_tol > eo:
            success, iters, err_norm = True, i, err
            break
        Jw = [[(pos_weight if r < 3 else ori_weight) * x for x in J[r]] for r in range(6)]
        if adaptive_damping:
            lam = choose_damping(Jw, ep, eo, min_damping, max_damping)
        else:
            lam = (min_damping + max_damping) * 0.5
        dq = dls_step(Jw, e, lam)
        s = choose_step_scale(ep, eo, base_step) if adaptive_step else base_step
        dq = [s * x for x in dq]
        if adaptive_step and max_step_norm > 0.0:
            nrm = _norm(dq)
            if nrm > max_step_norm:
                f = max_step_norm / (nrm + STEP_NORM_GUARD)
                dq = [x * f for x in dq]
        q = clamp_to_limits([a + b for a, b in zip(q, dq)], *limits)

    if not success:
        q, err_norm = best_q, best
    T, _ = _walk(*model, q, end)
    p_err, w = _pose_error(T, Rt, pt)
    return {
        "q": q,
        "success": success,
        "iters": iters,
        "err_norm": err_norm,
        "pos_err": _norm(p_err),
        "ori_err": _norm(w),
        "method": "dls",
        "jacobian": "analytic",
    }


def solve_stacked(q0, targets, joint_counts, types_flat, q_idx_flat, T_origin_flat,
                  axes_flat, nq, max_iters=200, pos_tol=0.001, ori_tol=0.001,
                  damping=0.001, step_limit=0.2,
                  q_lo=None, q_hi=None, has_lo=None, has_hi=None):
    """Multi-chain stacked DLS iteration over one joint vector; returns the result dict.

    Arguments follow the multi-chain function; missing limit arrays mean no limits.
    A chain counts as converged only when both its norms are strictly below
    their tolerances, so a NaN error never reports success.
    """
    nq = int(nq)
    q = [float(x) for x in q0]
    if len(q) != nq:
        raise ValueError("q0 must have nq entries")
    lo = [0.0] * nq if q_lo is None else [float(x) for x in q_lo]
    hi = [0.0] * nq if q_hi is None else [float(x) for x in q_hi]
    hlo = [False] * nq if has_lo is None else [bool(x) for x in has_lo]
    hhi = [False] * nq if has_hi is None else [bool(x) for x in has_hi]
    counts = [int(c) for c in joint_counts]
    if any(c < 0 for c in counts):
        raise ValueError("joint counts must be non-negative")
    types_flat = list(types_flat)
    q_idx_flat = list(q_idx_flat)
    T_origin_flat = list(T_origin_flat)
    axes_flat = list(axes_flat)
    chains, off = [], 0
    for c in counts:
        chains.append(_model(types_flat[off:off + c], q_idx_flat[off:off + c],
                             T_origin_flat[off:off + c], axes_flat[off:off + c]))
        off += c
    goals = [_pose_parts(t) for t in targets]
    if len(goals) != len(chains) or not chains:
        raise ValueError("need one target per chain, at least one chain")
    for ch in chains:
        if any(d >= nq for d in ch[1]):
            raise IndexError("q_idx outside nq")
    K = len(chains)
    m = 6 * K
    max_iters = int(max_iters)

    def split_norms(e):
        pos = [e[6 * k + r] for k in range(K) for r in range(3)]
        ori = [e[6 * k + 3 + r] for k in range(K) for r in range(3)]
        return _norm(pos), _norm(ori)

    q_best, best = list(q), INF
    e_last = [0.0] * m
    success, iters = False, max_iters
    it = 0
    while it < max_iters:
        e, J = [], []
        for ch, (Rt, pt) in zip(chains, goals):
            T, rec = _walk(*ch, q, -1, nq)
            p_err, w = _pose_error(T, Rt, pt)
            e += p_err + w
            J += _columns(rec, T, nq)
        e_last = list(e)
        err = _norm(e)
        if best > err:
            best, q_best = err, list(q)
        if all(_norm(e[6 * k:6 * k + 3]) < pos_tol and _norm(e[6 * k + 3:6 * k + 6]) < ori_tol
               for k in range(K)):
            success, iters = True, it + 1
            break
        A = _gram(J)
        tr, frob2 = _trace_frob2(A)
        if not tr > 1e-20:
            lam = damping
        else:
            ratio = (m * frob2) / (tr * tr)
            pn, on = split_norms(e)
            s = pn + 0.5 * on
            if ratio > 4.0 or s > 0.05:
                lam = 50.0 * damping
            elif ratio >= 2.0 or s >= 0.01:
                lam = _sqrt((50.0 * damping) * damping)
            else:
                lam = damping
        for k in range(m):
            A[k][k] += lam * lam
        dq = _jt_times(J, ldlt_solve(A, e))
        if step_limit > 0.0:
            nrm = _norm(dq)
            if nrm > step_limit:
                f = step_limit / (nrm + STEP_NORM_GUARD)
                dq = [x * f for x in dq]
        q = clamp_to_limits([a + b for a, b in zip(q, dq)], lo, hi, hlo, hhi)
        it += 1

    if not success:
        q = q_best
    pos_err, ori_err = split_norms(e_last)
    return {
        "q": q,
        "success": success,
        "iters": iters,
        "pos_err": pos_err,
        "ori_err": ori_err,
    }
