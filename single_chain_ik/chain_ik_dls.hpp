// ChainIKDls: a chain with joint limits, and its damped-least-squares inverse kinematics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "../common/chain_model.hpp"
#include "../common/chain_walk.hpp"
#include "../common/damping_rule.hpp"
#include "../common/dls_step.hpp"
#include "../common/jacobian_rule.hpp"
#include "../common/joint_limits.hpp"
#include "../common/pose_error.hpp"
#include "../common/thresholds.hpp"
#include "../common/vector_norm.hpp"
#include "step_scale.hpp"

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

class ChainIKDls {
public:
    // Preconditions: every non-negative q_idx of chain is below n_dof, and the limits have n_dof
    // entries.
    ChainIKDls(ChainModel chain, std::int32_t n_dof, std::int32_t end_joint_index,
               JointLimits limits)
        : n_dof(n_dof),
          end_joint_index(end_joint_index),
          chain(std::move(chain)),
          limits(std::move(limits)) {}

    Pose fk_end_transform(const double* q) const { return walk_chain(chain, q, end_joint_index); }

    // One walk gives both; the pose is the same as fk_end_transform's at the same q.
    Pose fk_and_jacobian(const double* q, DofRecords& records, Jacobian6& J) const {
        return records.jacobian(chain, q, end_joint_index, J.data(), 1, 6);
    }

    void clamp(double* q) const { clamp_to_limits(q, limits); }

    // q0 and q_out hold n_dof values; q0 is never clamped.
    SolveSummary solve_one(const Pose& target, const double* q0, const SolveOptions& o,
                           SolveScratch& s, double* q_out) const {
        const std::size_t n = static_cast<std::size_t>(n_dof);
        constexpr double inf = std::numeric_limits<double>::infinity();

        for (std::size_t k = 0; k < n; ++k) s.q[k] = s.best_q[k] = q0[k];
        double best = inf, prev = inf;
        int stall = 0;
        SolveSummary out;
        out.iters = o.max_iters;

        for (std::int64_t i = 1; i <= o.max_iters; ++i) {
            const Pose T = fk_and_jacobian(s.q.data(), s.records, s.J);
            Vector6 e;
            pose_error(T, target, e.data());
            const double ep = norm_of(e.data(), 3);
            const double eo = norm_of(e.data() + 3, 3);
            weigh_rows(e, o);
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

            weigh_rows(s.J, o);
            const Matrix6 A = gram6(s.J);
            const double lambda =
                o.adaptive_damping ? choose_damping(A, ep, eo, o.min_damping, o.max_damping)
                                   : (o.min_damping + o.max_damping) * 0.5;
            dls_step(s.J, A, e, lambda, s.dq.data());
            const double scale =
                o.adaptive_step ? choose_step_scale(ep, eo, o.base_step) : o.base_step;
            for (std::size_t k = 0; k < n; ++k) s.dq[k] = scale * s.dq[k];
            if (o.adaptive_step)
                cap_step_norm(s.dq.data(), static_cast<std::ptrdiff_t>(n), o.max_step_norm);
            for (std::size_t k = 0; k < n; ++k) s.q[k] = s.q[k] + s.dq[k];
            clamp(s.q.data());
        }

        // The last update is never evaluated, so an unconverged run returns the best iterate.
        const std::vector<double>& q_ret = out.success ? s.q : s.best_q;
        if (!out.success) out.err_norm = best;
        double e[6];
        pose_error(fk_end_transform(q_ret.data()), target, e);
        out.pos_err = norm_of(e, 3);
        out.ori_err = norm_of(e + 3, 3);
        for (std::size_t k = 0; k < n; ++k) q_out[k] = q_ret[k];
        return out;
    }

    // q0 holds n_dof values; q_out receives n_dof values.
    SolveSummary solve(const Pose& target, const double* q0, const SolveOptions& o,
                       std::vector<double>& q_out) const {
        SolveScratch scratch(n_dof);
        q_out.resize(static_cast<std::size_t>(n_dof));
        return solve_one(target, q0, o, scratch, q_out.data());
    }

    // Solves the samples in order. target_rows: batch row-major 4 x 4 poses; q0_rows: batch
    // joint vectors of n_dof values each.
    BatchResults solve_batch(const double* target_rows, const double* q0_rows,
                             std::ptrdiff_t batch, const SolveOptions& o) const {
        const std::size_t b = static_cast<std::size_t>(batch);
        const std::size_t n = static_cast<std::size_t>(n_dof);
        BatchResults res;
        res.batch = batch;
        res.q.resize(b * n);
        res.success.resize(b);
        res.iters.resize(b);
        res.err_norm.resize(b);
        res.pos_err.resize(b);
        res.ori_err.resize(b);
        SolveScratch scratch(n_dof);
        for (std::ptrdiff_t i = 0; i < batch; ++i) {
            Pose target;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) target(r, c) = target_rows[16 * i + 4 * r + c];
            const SolveSummary r =
                solve_one(target, q0_rows + i * n, o, scratch, res.q.data() + i * n);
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
    // Position rows times pos_weight, orientation rows times ori_weight, of e or of every column
    // of J.
    template <class Rows6>
    static void weigh_rows(Rows6& M, const SolveOptions& o) {
        for (Eigen::Index k = 0; k < M.cols(); ++k) {
            for (int r = 0; r < 3; ++r) M(r, k) = o.pos_weight * M(r, k);
            for (int r = 3; r < 6; ++r) M(r, k) = o.ori_weight * M(r, k);
        }
    }
};

}  // namespace kin
