// The analytic geometric Jacobian rule: per-dof axis records from one walk, then 6 x n_dof columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chain_walk.hpp"

namespace kin {

// World axis and origin of the joint that drives one dof, taken before the joint's own motion.
// Only `active` is read before a walk writes the record, so nothing is initialised here: the
// inline records of a single call are not written twice.
struct DofAxisRecord {
    Eigen::Vector3d z;
    Eigen::Vector3d p;
    std::uint8_t kind;
    std::uint8_t active;
    std::uint8_t exact_frame;  // the frame is exact in a walk without zero terms
};

// The on_joint of a walk that records, for each driven joint, its dof's world axis and origin;
// the last driven joint of a shared dof wins. Frames of joints up to exact_last are exact in the
// walk that records them. Forced inline, so that the walk keeps each frame in registers.
struct AxisRecorder {
    const ChainModel& m;
    DofAxisRecord* records;
    std::size_t exact_last;

    KIN_INLINE void operator()(std::size_t i, const Pose& A) const {
        const std::int32_t d = m.q_idx[i];
        if (d < 0 || !is_driving(m.types[i])) return;
        const JointStep& step = m.steps[i];
        const Eigen::Vector3d& a = step.column_u;
        DofAxisRecord& rec = records[d];
        if (i > exact_last && step.column_along_z) {
            // The two zero terms cannot change a nonzero A(r, 2); records_exact refuses a zero
            // one, and a non-finite entry of row r fails the end pose's check.
            for (int r = 0; r < 3; ++r) rec.z(r) = A(r, 2);
        } else {
            for (int r = 0; r < 3; ++r)
                rec.z(r) = (A(r, 0) * a(0) + A(r, 1) * a(1)) + A(r, 2) * a(2);
        }
        for (int r = 0; r < 3; ++r) rec.p(r) = A(r, 3);
        rec.kind = static_cast<std::uint8_t>(m.types[i]);
        rec.active = 1;
        rec.exact_frame = i <= exact_last;
    }
};

inline AxisRecorder axis_recorder(const ChainModel& m, DofAxisRecord* records,
                                  std::size_t exact_last = static_cast<std::size_t>(-1)) {
    return AxisRecorder{m, records, exact_last};
}

// One walk that records every driven joint's axis and origin; returns the end pose of the walk.
// Precondition: records holds an entry for every non-negative q_idx, all inactive.
inline Pose walk_recording_axes(const ChainModel& m, const double* q, std::int32_t end_joint_index,
                                DofAxisRecord* records) {
    return walk_chain(m, q, end_joint_index, axis_recorder(m, records));
}

// After a walk without zero terms whose end pose has no zero entry (so has exact bits): true
// when the columns written from its records have exact bits too. A record's origin p enters only
// as p_end - p, exact whatever the sign of a zero in p since p_end has no zero; its axis z is
// exact when it comes from an exact frame or has no zero entry, and then every product and
// difference of the column is exact.
inline bool records_exact(const DofAxisRecord* records, std::size_t n_dof) {
    bool ok = true;
    for (std::size_t k = 0; k < n_dof; ++k) {
        const DofAxisRecord& rec = records[k];
        if (rec.active && !rec.exact_frame)
            ok = ok && rec.z(0) != 0.0 && rec.z(1) != 0.0 && rec.z(2) != 0.0;
    }
    return ok;
}

// Writes all 6 x n_dof entries; entry (r, k) goes to out[r * row_stride + k * col_stride].
inline void write_jacobian(const DofAxisRecord* records, std::ptrdiff_t n_dof, const Pose& T_end,
                           double* out, std::ptrdiff_t row_stride, std::ptrdiff_t col_stride) {
    const double pe[3] = {T_end(0, 3), T_end(1, 3), T_end(2, 3)};
    for (std::ptrdiff_t k = 0; k < n_dof; ++k) {
        double col[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        const DofAxisRecord& rec = records[k];
        if (rec.active && rec.kind == revolute) {
            const Eigen::Vector3d& z = rec.z;
            const double dx = pe[0] - rec.p(0), dy = pe[1] - rec.p(1), dz = pe[2] - rec.p(2);
            col[0] = z(1) * dz - z(2) * dy;
            col[1] = z(2) * dx - z(0) * dz;
            col[2] = z(0) * dy - z(1) * dx;
            col[3] = z(0);
            col[4] = z(1);
            col[5] = z(2);
        } else if (rec.active) {
            col[0] = rec.z(0);
            col[1] = rec.z(1);
            col[2] = rec.z(2);
        }
        for (int r = 0; r < 6; ++r) out[r * row_stride + k * col_stride] = col[r];
    }
}

// Reusable per-dof scratch: one set serves every joint vector of a batch or solver run, and lives
// no longer than the call. Small joint vectors keep their records inline, so a single call
// allocates nothing for them.
class DofRecords {
public:
    explicit DofRecords(std::ptrdiff_t n_dof) : n_(static_cast<std::size_t>(n_dof > 0 ? n_dof : 0)) {
        if (n_ > inline_capacity) heap_.resize(n_);
        data_ = n_ > inline_capacity ? heap_.data() : local_;
    }
    DofRecords(const DofRecords&) = delete;
    DofRecords& operator=(const DofRecords&) = delete;

    // End pose and Jacobian of one joint vector; entry (r, k) at out[r * row_stride + k * col_stride].
    Pose jacobian(const ChainModel& m, const double* q, std::int32_t end_joint_index, double* out,
                  std::ptrdiff_t row_stride, std::ptrdiff_t col_stride) {
        const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(n_);
        clear_records();
        if (m.affine && !walk_ends_in_prefix(m, end_joint_index) && exact_frames_ <= 2) {
            const Pose T = walk_skipping_zero_terms(m, q, end_joint_index);
            if (affine_part_finite_nonzero(T) && records_exact(data_, n_)) {
                write_jacobian(data_, n, T, out, row_stride, col_stride);
                misses_ = 0;
                return T;
            }
            if (++misses_ == 2) {
                misses_ = 0;
                ++exact_frames_;
            }
            clear_records();
        }
        return exact_jacobian(m, q, end_joint_index, out, row_stride, col_stride);
    }

private:
    void clear_records() {
        for (std::size_t k = 0; k < n_; ++k) data_[k].active = 0;
    }

    // The walk by SkipZeroTerms from the constant prefix, recording the axes. With exact_frames_
    // 2, the first varying joint's motion and the next origin are AffineProducts, so that the
    // frames of the first two varying joints are exact and their axes, which next to the base
    // often have exact zeros, need no check.
    Pose walk_skipping_zero_terms(const ChainModel& m, const double* q,
                                  std::int32_t end_joint_index) {
        const std::size_t first = m.first_varying;
        if (exact_frames_ != 1)
            return walk_skipping_zero_terms_after_two_frames(m, q, end_joint_index);
        SkipZeroTerms skip;
        return walk_from(skip, m, q, end_joint_index, first, &m.prefix_A[first],
                         axis_recorder(m, data_, first));
    }

    KIN_NOINLINE Pose exact_jacobian(const ChainModel& m, const double* q,
                                     std::int32_t end_joint_index, double* out,
                                     std::ptrdiff_t row_stride, std::ptrdiff_t col_stride) {
        const Pose T = walk_recording_axes(m, q, end_joint_index, data_);
        write_jacobian(data_, static_cast<std::ptrdiff_t>(n_), T, out, row_stride, col_stride);
        return T;
    }

    KIN_NOINLINE Pose walk_skipping_zero_terms_after_two_frames(const ChainModel& m, const double* q,
                                                                std::int32_t end_joint_index) {
        const std::size_t first = m.first_varying;
        const Pose& A = m.prefix_A[first];
        const auto record = axis_recorder(m, data_, first + 1);
        record(first, A);
        Pose T;
        AffineProducts::motion(m, first, joint_value(q, m.q_idx[first]), A, T);
        if (stops_after(end_joint_index, first) || first + 1 == m.size()) {
            AffineProducts::finish(T);
            return T;
        }
        Pose A_next;
        AffineProducts::origin(T, m.T_origin[first + 1], m.steps[first + 1], A_next);
        SkipZeroTerms skip;
        return walk_from(skip, m, q, end_joint_index, first + 1, &A_next, record);
    }

    static constexpr std::size_t inline_capacity = 16;
    std::size_t n_;
    DofAxisRecord local_[inline_capacity];
    std::vector<DofAxisRecord> heap_;
    DofAxisRecord* data_;
    // How the walk without zero terms starts: with 1 or 2 exact frames, or (3) not at all. A chain
    // whose axes have exact zeros misses every time, so after two misses in a row the rest of the
    // call (a batch, a solver run) takes the next way; each miss is walked again exactly.
    int exact_frames_ = 1;
    int misses_ = 0;
};

}  // namespace kin
