// ChainJacobian: a chain that may end at a chosen joint, with its analytic and finite-difference
// 6 x n_dof world-frame Jacobians, rows linear then angular.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "../common/chain_model.hpp"
#include "../common/chain_walk.hpp"
#include "../common/jacobian_rule.hpp"

namespace kin {

// Rotation vector of R * R0^T; the zero vector when that product has a non-finite entry, so
// orientation rows never turn NaN. The product is converted as it is, not re-orthonormalised.
inline Eigen::Vector3d rotvec_delta(const Eigen::Matrix3d& R0, const Eigen::Matrix3d& R) {
    Eigen::Matrix3d M;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            M(r, c) = (R(r, 0) * R0(c, 0) + R(r, 1) * R0(c, 1)) + R(r, 2) * R0(c, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(M(r, c))) return Eigen::Vector3d::Zero();
    const Eigen::AngleAxisd aa{Eigen::Quaterniond(M)};
    return aa.angle() * aa.axis();
}

class ChainJacobian {
public:
    // Precondition: every non-negative q_idx of chain is below n_dof.
    ChainJacobian(ChainModel chain, std::int32_t n_dof, std::int32_t end_joint_index)
        : n_dof(n_dof), end_joint_index(end_joint_index), chain(std::move(chain)) {}

    // End pose at one joint vector of n_dof values, stopping after joint end_joint_index.
    Pose fk_end_transform(const double* q) const { return walk_chain(chain, q, end_joint_index); }

    // values: batch joint vectors of n_dof entries; out: batch row-major 6 x n_dof Jacobians.
    void jacobian_analytic_batch(const double* values, std::int64_t batch, double* out) const {
        if (batch <= 0 || n_dof <= 0) return;  // an empty result needs no walk
        DofRecords records(n_dof);  // one set for the whole batch, reset per joint vector
        const std::ptrdiff_t block = 6 * static_cast<std::ptrdiff_t>(n_dof);
        for (std::int64_t i = 0; i < batch; ++i)
            records.jacobian(chain, values + i * n_dof, end_joint_index, out + block * i, n_dof, 1);
    }

    // Same layout as jacobian_analytic_batch; columns from central or forward differences of the
    // end pose with an absolute step epsilon.
    void jacobian_numeric_batch(const double* values, std::int64_t batch, bool central,
                                double epsilon, double* out) const {
        if (batch <= 0 || n_dof <= 0) return;  // an empty result needs no walk
        const std::ptrdiff_t nd = n_dof;
        std::vector<double> work(static_cast<std::size_t>(nd), 0.0);  // reused by every column
        std::vector<Pose> A_before(chain.size());                    // frames of the unperturbed walk
        const std::vector<std::size_t> first_joint = first_readers(chain, n_dof);
        const double h = epsilon + epsilon;
        for (std::int64_t i = 0; i < batch; ++i) {
            const double* q = values + i * nd;
            double* J = out + 6 * nd * i;
            std::copy(q, q + nd, work.begin());
            const Pose T0 = walk_chain(chain, q, end_joint_index,
                                       [&](std::size_t k, const Pose& A) { A_before[k] = A; });
            const bool base_affine = chain.affine && affine_part_finite(T0);
            const Eigen::Matrix3d R0 = T0.topLeftCorner<3, 3>();
            auto perturbed = [&](std::ptrdiff_t j, double v) {
                work[j] = v;
                const Pose T = resumed_walk(work.data(), first_joint[j], A_before, base_affine, T0);
                work[j] = q[j];
                return T;
            };
            for (std::ptrdiff_t j = 0; j < nd; ++j) {
                const Pose Tp = perturbed(j, epsilon + q[j]);
                const Eigen::Vector3d wp = rotvec_delta(R0, Tp.topLeftCorner<3, 3>());
                double col[6];
                if (central) {
                    const Pose Tm = perturbed(j, q[j] - epsilon);
                    const Eigen::Vector3d wm = rotvec_delta(R0, Tm.topLeftCorner<3, 3>());
                    for (int r = 0; r < 3; ++r) {
                        col[r] = (Tp(r, 3) - Tm(r, 3)) / h;
                        col[3 + r] = (wp(r) - wm(r)) / h;
                    }
                } else {
                    for (int r = 0; r < 3; ++r) {
                        col[r] = (Tp(r, 3) - T0(r, 3)) / epsilon;
                        col[3 + r] = wp(r) / epsilon;
                    }
                }
                for (int r = 0; r < 6; ++r) J[r * nd + j] = col[r];
            }
        }
    }

    const std::int32_t n_dof;
    const std::int32_t end_joint_index;
    const ChainModel chain;

private:
    // The end pose at a joint vector that differs from the unperturbed one only in an entry
    // first read by joint `first`: the joints before it give the same frames, so the walk
    // resumes there. Joints that the walk never reaches leave the pose at T0.
    Pose resumed_walk(const double* work, std::size_t first, const std::vector<Pose>& A_before,
                      bool base_affine, const Pose& T0) const {
        if (first >= chain.size() ||
            (end_joint_index >= 0 && first > static_cast<std::size_t>(end_joint_index)))
            return T0;
        return end_pose_from(chain, work, end_joint_index, first, &A_before[first], base_affine);
    }

    // Entry j: the first joint that reads joint-vector entry j, or the joint count. Built per
    // call, where a joint vector of n_dof entries exists, never for n_dof alone.
    static std::vector<std::size_t> first_readers(const ChainModel& m, std::int32_t n_dof) {
        std::vector<std::size_t> first(static_cast<std::size_t>(n_dof), m.size());
        for (std::size_t i = m.size(); i-- > 0;)
            if (m.q_idx[i] >= 0) first[m.q_idx[i]] = i;
        return first;
    }
};

}  // namespace kin
