// Module _twistrate: registers ChainJacobian, jacobian_analytic and jacobian_numeric.
#include "../binding/bound_self.hpp"
#include "../binding/chain_class.hpp"
#include "../binding/numpy_view.hpp"
#include "twistrate_args.hpp"

namespace py = pybind11;
using kin::ArrayArg;
using kin::ChainJacobian;
using kin::Self;

static void bind_jacobian_analytic(py::class_<ChainJacobian>& cls) {
    cls.def("jacobian_analytic", [](Self<ChainJacobian> self, const ArrayArg<double>& q) {
        // Each joint vector yields a 6 x n_dof Jacobian, rows linear then angular, n_dof columns.
        return kin::batch_result(q, self->n_dof, 6, self->n_dof,
                                 [&](const double* v, std::int64_t b, double* out) {
                                     self->jacobian_analytic_batch(v, b, out);
                                 });
    });
}

static void bind_jacobian_numeric(py::class_<ChainJacobian>& cls) {
    cls.def(
        "jacobian_numeric",
        [](Self<ChainJacobian> self, const ArrayArg<double>& q, double epsilon,
           bool use_central_diff) {
            // With both a bad epsilon and a bad q, the epsilon error is the one raised.
            kin::require_valid_epsilon(epsilon);  // before q is looked at
            return kin::batch_result(q, self->n_dof, 6, self->n_dof,
                                     [&](const double* v, std::int64_t b, double* out) {
                                         // Central differences divide by 2 epsilon, forward ones
                                         // by epsilon; with the default 5e-05, a central column is
                                         // (T(q + 5e-05) - T(q - 5e-05)) / 1e-4 for position rows.
                                         self->jacobian_numeric_batch(v, b, use_central_diff,
                                                                     epsilon, out);
                                     });
        },
        py::arg("q"), py::arg("epsilon") = 5e-05, py::arg("use_central_diff") = true);
}

PYBIND11_MODULE(_twistrate, m) {
    m.doc() = "Geometric Jacobian 6xn (world frame), analytic + numeric FD (matches VazozuviVederuRivId).";
    // end_joint_index is passed through unchanged; ChainJacobian stops each walk after that joint,
    // so the Jacobian is of that joint's frame rather than the chain's end.
    auto cls = kin::chain_class<ChainJacobian>(
        m, "ChainJacobian",
        py::init([](const ArrayArg<std::int32_t>& types, const ArrayArg<std::int32_t>& q_idx,
                     const ArrayArg<double>& T_origin, const ArrayArg<double>& axes,
                     std::int32_t n_dof, std::int32_t end_joint_index) {
            return kin::chain_jacobian_from_arrays(kin::view(types), kin::view(q_idx),
                                                   kin::view(T_origin), kin::view(axes), n_dof,
                                                   end_joint_index);
        }));
    bind_jacobian_analytic(cls);
    // Both methods share the class and its chain; the numeric one keeps extra per-call work
    // buffers and reuses the unperturbed frames for each column.
    bind_jacobian_numeric(cls);
}
