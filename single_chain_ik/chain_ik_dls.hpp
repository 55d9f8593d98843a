// ChainIKDls: a chain with joint limits, and its damped-least-squares inverse kinematics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "../common/chain_model.hpp"
#include "../common/chain_walk.hpp"
#include "../common/jacobian_rule.hpp"
#include "../common/joint_limits.hpp"
#include "../common/rotation_error.hpp"
#include "../common/thresholds.hpp"
#include "dls_rules.hpp"

namespace kin {

struct SolveOptions {
    std::int32_t max_iters = 200;
    double pos_tol = 0.001;
    double ori_tol = 0.001;
    double min_damping = 0.0001;
    double max_damping = 0.05;
    double base_step = 1.0;
    double pos_weight = 1.0;
    double ori_weight = 1.0;
    bool adaptive_damping = true;
    bool adaptive_step = true;
    double max_step_norm = 0.5;
};

// One run's outcome; the returned joint vector goes to the caller's buffer.
struct SolveSummary {
    bool success = false;
    std::int32_t iters = 0;
    double err_norm = 0.0;
    double pos_err = 0.0;
    double ori_err = 0.0;
};

// Storage of one run, sized once and reused by every iteration and every sample of a batch.
struct SolveScratch {
    explicit SolveScratch(std::int32_t n_dof)
        : records(n_dof), J(6, n_dof), q(n_dof), best_q(n_dof), dq(n_dof) {}

    DofRecords records;
    Jacobian6 J;
    std::vector<double> q;
    std::vector<double> best_q;
    std::vector<double> dq;
};

// Per-sample results of solve_batch in plain storage; q is sample-major, B x n_dof.
struct BatchResults {
    std::ptrdiff_t batch = 0;
    std::vector<double> q;
    std::vector<std::uint8_t> success;
    std::vector<std::int32_t> iters;
    std::vector<double> err_norm;
    std::vector<double> pos_err;
    std::vector<double> ori_err;
};

inline Pose pose_from_view(const ArrayView<double>& v) {
    Pose T;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) T(r, c) = v.at(r, c);
    return T;
}

inline Pose pose_from_view(const ArrayView<double>& v, std::ptrdiff_t i) {
    Pose T;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) T(r, c) = v.at(i, r, c);
    return T;
}

class ChainIKDls {
public:
    ChainIKDls(const ArrayView<std::int32_t>& types, const ArrayView<std::int32_t>& q_idx,
               const ArrayView<double>& T_origin, const ArrayView<double>& axes,
               std::int32_t n_dof, std::int32_t end_joint_index,
               const ArrayView<double>& q_limit_lo, const ArrayView<double>& q_limit_hi,
               const ArrayView<std::int32_t>& has_limit_lo,
               const ArrayView<std::int32_t>& has_limit_hi)
        : n_dof(n_dof),
          end_joint_index(end_joint_index),
          chain(checked_chain(types, q_idx, T_origin, axes)),
          limits(checked_limits(n_dof, q_limit_lo, q_limit_hi, has_limit_lo, has_limit_hi)) {
        require_q_idx_below(chain, n_dof, "ChainIKDls: q_idx entries must be below n_dof");
    }

    Pose fk_end_transform(const double* q) const { return walk_chain(chain, q, end_joint_index); }

    // One walk gives both; the pose is the same as fk_end_transform's at the same q.
    Pose fk_and_jacobian(const double* q, DofRecords& records, Jacobian6& J) const {
        return records.jacobian(chain, q, end_joint_index, J.data(), 1, 6);
    }

    void clamp(double* q) const { clamp_to_limits(q, limits); }

    // q0 and q_out hold n_dof values; q0 is never clamped.
    SolveSummary solve_one(const Pose& target, const double* q0, const SolveOptions& o,
                           SolveScratch& s, double* q_out) const {
        const Eigen::Matrix3d Rt = target.topLeftCorner<3, 3>();
        const double pt[3] = {target(0, 3), target(1, 3), target(2, 3)};
        const std::size_t n = static_cast<std::size_t>(n_dof);
        constexpr double inf = std::numeric_limits<double>::infinity();

        for (std::size_t k = 0; k < n; ++k) s.q[k] = s.best_q[k] = q0[k];
        double best = inf, prev = inf;
        int stall = 0;
        SolveSummary out;
        out.iters = o.max_iters;

        for (std::int64_t i = 1; i <= o.max_iters; ++i) {
            const Pose T = fk_and_jacobian(s.q.data(), s.records, s.J);
            const double p_err[3] = {pt[0] - T(0, 3), pt[1] - T(1, 3), pt[2] - T(2, 3)};
            const Eigen::Vector3d w = rotation_error(T.topLeftCorner<3, 3>(), Rt);
            const double ep = norm_of(p_err, 3);
            const double eo = norm_of(w.data(), 3);
            Vector6 e;
            for (int r = 0; r < 3; ++r) {
                e(r) = o.pos_weight * p_err[r];
                e(r + 3) = o.ori_weight * w(r);
            }
            const double err = norm_of(e.data(), 6);

            if (best > err) {
                best = err;
                s.best_q = s.q;
            }
            // Too little decrease, or growth; NaN resets the count.
            if ((prev + 1.0) * STALL_DECREASE > prev - err) {
                if (++stall >= STALL_LIMIT) break;
            } else {
                stall = 0;
            }
            prev = err;
            if (o.pos_tol > ep && o.ori_tol > eo) {
                out.success = true;
                out.iters = static_cast<std::int32_t>(i);
                out.err_norm = err;
                break;
            }

            for (Eigen::Index k = 0; k < s.J.cols(); ++k) {
                for (int r = 0; r < 3; ++r) s.J(r, k) = o.pos_weight * s.J(r, k);
                for (int r = 3; r < 6; ++r) s.J(r, k) = o.ori_weight * s.J(r, k);
            }
            const Matrix6 A = gram6(s.J);
            const double lambda =
                o.adaptive_damping ? choose_damping(A, ep, eo, o.min_damping, o.max_damping)
                                   : (o.min_damping + o.max_damping) * 0.5;
            dls_step(s.J, A, e, lambda, s.dq.data());

            const double scale =
                o.adaptive_step ? choose_step_scale(ep, eo, o.base_step) : o.base_step;
            for (std::size_t k = 0; k < n; ++k) s.dq[k] = scale * s.dq[k];
            if (o.adaptive_step && o.max_step_norm > 0.0) {
                const double dn = norm_of(s.dq.data(), static_cast<std::ptrdiff_t>(n));
                if (dn > o.max_step_norm) {
                    const double f = o.max_step_norm / (dn + STEP_NORM_GUARD);
                    for (std::size_t k = 0; k < n; ++k) s.dq[k] = s.dq[k] * f;
                }
            }
            for (std::size_t k = 0; k < n; ++k) s.q[k] = s.q[k] + s.dq[k];
            clamp(s.q.data());
        }

        // The last update is never evaluated, so an unconverged run returns the best iterate.
        const std::vector<double>& q_ret = out.success ? s.q : s.best_q;
        if (!out.success) out.err_norm = best;
        const Pose T = fk_end_transform(q_ret.data());
        const double p_err[3] = {pt[0] - T(0, 3), pt[1] - T(1, 3), pt[2] - T(2, 3)};
        const Eigen::Vector3d w = rotation_error(T.topLeftCorner<3, 3>(), Rt);
        out.pos_err = norm_of(p_err, 3);
        out.ori_err = norm_of(w.data(), 3);
        for (std::size_t k = 0; k < n; ++k) q_out[k] = q_ret[k];
        return out;
    }

    // Checks the arguments of solve; q_out receives n_dof values.
    SolveSummary solve(const ArrayView<double>& target_pose, const ArrayView<double>& q0,
                       const SolveOptions& o, std::vector<double>& q_out) const {
        if (target_pose.ndim != 2 || target_pose.dim(0) != 4 || target_pose.dim(1) != 4)
            throw std::runtime_error("target_pose must be (4, 4)");
        if (q0.ndim != 1 || q0.dim(0) != n_dof) throw std::runtime_error("q0 must be (n_dof,)");
        const Pose target = pose_from_view(target_pose);
        std::vector<double> start(static_cast<std::size_t>(n_dof));
        for (std::int32_t j = 0; j < n_dof; ++j) start[j] = q0.at(j);
        SolveScratch scratch(n_dof);
        q_out.resize(static_cast<std::size_t>(n_dof));
        return solve_one(target, start.data(), o, scratch, q_out.data());
    }

    // Checks the arguments of solve_batch and solves the samples in order.
    BatchResults solve_batch(const ArrayView<double>& target_poses,
                             const ArrayView<double>& q0_batch, const SolveOptions& o) const {
        if (target_poses.ndim != 3 || target_poses.dim(1) != 4 || target_poses.dim(2) != 4)
            throw std::runtime_error("target_poses must be (B, 4, 4)");
        if (q0_batch.ndim != 2 || q0_batch.dim(1) != n_dof)
            throw std::runtime_error("q0_batch must be (B, n_dof)");
        const std::ptrdiff_t B = target_poses.dim(0);
        if (q0_batch.dim(0) != B)
            throw std::runtime_error("target_poses and q0_batch batch dimension mismatch");
        if (B < 1) throw std::runtime_error("batch size B must be >= 1");

        const std::size_t b = static_cast<std::size_t>(B);
        const std::size_t n = static_cast<std::size_t>(n_dof);
        BatchResults res;
        res.batch = B;
        res.q.resize(b * n);
        res.success.resize(b);
        res.iters.resize(b);
        res.err_norm.resize(b);
        res.pos_err.resize(b);
        res.ori_err.resize(b);
        SolveScratch scratch(n_dof);
        std::vector<double> start(n);
        for (std::ptrdiff_t i = 0; i < B; ++i) {
            const Pose target = pose_from_view(target_poses, i);
            for (std::int32_t j = 0; j < n_dof; ++j) start[j] = q0_batch.at(i, j);
            const SolveSummary r =
                solve_one(target, start.data(), o, scratch, res.q.data() + i * n);
            res.success[i] = r.success ? 1 : 0;
            res.iters[i] = r.iters;
            res.err_norm[i] = r.err_norm;
            res.pos_err[i] = r.pos_err;
            res.ori_err[i] = r.ori_err;
        }
        return res;
    }

    const std::int32_t n_dof;
    const std::int32_t end_joint_index;
    const ChainModel chain;
    const JointLimits limits;

private:
    // No rank message here: a wrong rank fails the shape test.
    static ChainModel checked_chain(const ArrayView<std::int32_t>& types,
                                    const ArrayView<std::int32_t>& q_idx,
                                    const ArrayView<double>& T_origin,
                                    const ArrayView<double>& axes) {
        if (types.ndim != 1 || !joint_shapes_match(types, q_idx, T_origin, axes, types.dim(0)))
            throw std::runtime_error("ChainIKDls: inconsistent joint array shapes");
        return copy_chain(types, q_idx, T_origin, axes, 0, types.dim(0));
    }

    static JointLimits checked_limits(std::int32_t n_dof, const ArrayView<double>& lo,
                                      const ArrayView<double>& hi,
                                      const ArrayView<std::int32_t>& has_lo,
                                      const ArrayView<std::int32_t>& has_hi) {
        if (lo.ndim != 1 || lo.dim(0) != n_dof)
            throw std::runtime_error("q_limit_lo length must match n_dof");
        if (hi.ndim != 1 || hi.dim(0) != n_dof)
            throw std::runtime_error("q_limit_hi length must match n_dof");
        if (has_lo.ndim != 1 || has_lo.dim(0) != n_dof || has_hi.ndim != 1 ||
            has_hi.dim(0) != n_dof)
            throw std::runtime_error("has_limit_* length must match n_dof");
        return copy_limits(lo, hi, has_lo, has_hi);
    }
};

}  // namespace kin
