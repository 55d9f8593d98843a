// Module _reachsolve: registers ChainIKDls, solve and solve_batch.
#include <algorithm>
#include <vector>

#include "../binding/bound_self.hpp"
#include "../binding/chain_class.hpp"
#include "../binding/numpy_view.hpp"
#include "reachsolve_args.hpp"

namespace py = pybind11;
using kin::ArrayArg;
using kin::ChainIKDls;
using kin::Self;
using kin::SolveOptions;

namespace {

// Brace-initialises SolveOptions by position, so the parameter order here must stay the same as
// the field order of SolveOptions; a swapped pair of doubles would compile and silently mix up
// tolerances or damping bounds.
SolveOptions options(std::int32_t max_iters, double pos_tol, double ori_tol, double min_damping,
                     double max_damping, double base_step, double pos_weight, double ori_weight,
                     bool adaptive_damping, bool adaptive_step, double max_step_norm) {
    return SolveOptions{max_iters,  pos_tol,          ori_tol,       min_damping,
                        max_damping, base_step,       pos_weight,    ori_weight,
                        adaptive_damping, adaptive_step, max_step_norm};
}

// Takes plain py::object values so that solve can pass Python scalars and a list while solve_batch
// passes arrays of length B; both methods return the same keys, plus the two fixed labels.
py::dict result_dict(py::object q, py::object success, py::object iters, py::object err_norm,
                     py::object pos_err, py::object ori_err) {
    py::dict d;
    d["q"] = std::move(q);
    d["success"] = std::move(success);
    d["iters"] = std::move(iters);
    d["err_norm"] = std::move(err_norm);
    d["pos_err"] = std::move(pos_err);
    d["ori_err"] = std::move(ori_err);
    d["method"] = py::str("dls");
    d["jacobian"] = py::str("analytic");
    return d;
}

// Copies values in order into a new array of the given shape; values must hold exactly the product
// of the extents, for example B times n_dof for q.
template <class T, std::size_t N>
py::array_t<T> array_from(const std::vector<T>& values, const std::ptrdiff_t (&shape)[N]) {
    py::array_t<T> out = kin::new_array<T>(shape);
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// The thirteen named arguments shared by solve and solve_batch.
#define KIN_SOLVE_ARGS(first, second)                                                         \
    py::arg(first), py::arg(second), py::arg("max_iters") = 200, py::arg("pos_tol") = 0.001, \
        py::arg("ori_tol") = 0.001, py::arg("min_damping") = 0.0001,                         \
        py::arg("max_damping") = 0.05, py::arg("base_step") = 1.0,                           \
        py::arg("pos_weight") = 1.0, py::arg("ori_weight") = 1.0,                            \
        py::arg("adaptive_damping") = true, py::arg("adaptive_step") = true,                 \
        py::arg("max_step_norm") = 0.5

}  // namespace

// Registers one class whose constructor checks the caller's arrays before any solver exists, so a
// bad shape raises instead of building a half-valid chain.
PYBIND11_MODULE(_reachsolve, m) {
    m.doc() =
        "DLS IK (analytic Jacobian), matches NumPy single-sample core (no limit Jacobian "
        "projection).";
    // The factory returns a unique_ptr built by chain_ik_from_arrays; its exceptions reach Python
    // unchanged.
    auto cls = kin::chain_class<ChainIKDls>(
        m, "ChainIKDls",
        py::init([](const ArrayArg<std::int32_t>& types, const ArrayArg<std::int32_t>& q_idx,
                     const ArrayArg<double>& T_origin, const ArrayArg<double>& axes,
                     std::int32_t n_dof, std::int32_t end_joint_index,
                     const ArrayArg<double>& q_limit_lo, const ArrayArg<double>& q_limit_hi,
                     const ArrayArg<std::int32_t>& has_limit_lo,
                     const ArrayArg<std::int32_t>& has_limit_hi) {
            return kin::chain_ik_from_arrays(kin::view(types), kin::view(q_idx),
                                             kin::view(T_origin), kin::view(axes), n_dof,
                                             end_joint_index, kin::view(q_limit_lo),
                                             kin::view(q_limit_hi), kin::view(has_limit_lo),
                                             kin::view(has_limit_hi));
        }));

    // The defaults in KIN_SOLVE_ARGS equal the member defaults of SolveOptions, so omitting an
    // argument behaves like a default-constructed SolveOptions.
    cls.def(
        "solve",
        [](Self<ChainIKDls> self, const ArrayArg<double>& target_pose, const ArrayArg<double>& q0,
           std::int32_t max_iters, double pos_tol, double ori_tol, double min_damping,
           double max_damping, double base_step, double pos_weight, double ori_weight,
           bool adaptive_damping, bool adaptive_step, double max_step_norm) {
            // Filled by solve_from_arrays, which resizes it to n_dof.
            std::vector<double> q;
            const kin::SolveSummary r = kin::solve_from_arrays(
                *self, kin::view(target_pose), kin::view(q0),
                options(max_iters, pos_tol, ori_tol, min_damping, max_damping, base_step,
                        pos_weight, ori_weight, adaptive_damping, adaptive_step, max_step_norm),
                q);
            // A single solve returns q as a Python list of floats, while solve_batch returns an
            // array.
            py::list q_list(q.size());
            for (std::size_t k = 0; k < q.size(); ++k) q_list[k] = py::float_(q[k]);
            // err_norm is the weighted error: at the converged iterate on success, or the best one
            // seen otherwise; pos_err and ori_err are unweighted and recomputed at the returned q.
            return result_dict(std::move(q_list), py::bool_(r.success), py::int_(r.iters),
                               py::float_(r.err_norm), py::float_(r.pos_err),
                               py::float_(r.ori_err));
        },
        KIN_SOLVE_ARGS("target_pose", "q0"));

    // Runs the samples one after another with one reused scratch, so the results match separate
    // solve calls on the same inputs.
    cls.def(
        "solve_batch",
        [](Self<ChainIKDls> self, const ArrayArg<double>& target_poses,
           const ArrayArg<double>& q0_batch, std::int32_t max_iters, double pos_tol,
           double ori_tol, double min_damping, double max_damping, double base_step,
           double pos_weight, double ori_weight, bool adaptive_damping, bool adaptive_step,
           double max_step_norm) {
            // Rejects mismatched or zero batch sizes and wrong per-sample shapes before any sample
            // is solved.
            const kin::BatchResults r = kin::solve_batch_from_arrays(
                *self, kin::view(target_poses), kin::view(q0_batch),
                options(max_iters, pos_tol, ori_tol, min_damping, max_damping, base_step,
                        pos_weight, ori_weight, adaptive_damping, adaptive_step, max_step_norm));
            const std::ptrdiff_t B = r.batch;
            // r.q is sample-major with n_dof values per sample, so its length is B times n_dof and
            // fits this shape.
            py::array q = array_from(r.q, {B, static_cast<std::ptrdiff_t>(self->n_dof)});
            // Built from uint8 storage, so success arrives as 0 or 1 integers rather than a
            // boolean array.
            py::array success = array_from(r.success, {B});
            py::array iters = array_from(r.iters, {B});
            py::array err_norm = array_from(r.err_norm, {B});
            py::array pos_err = array_from(r.pos_err, {B});
            py::array ori_err = array_from(r.ori_err, {B});
            return result_dict(std::move(q), std::move(success), std::move(iters),
                               std::move(err_norm), std::move(pos_err), std::move(ori_err));
        },
        KIN_SOLVE_ARGS("target_poses", "q0_batch"));
}
