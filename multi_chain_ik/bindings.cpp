// Module _taskstack: registers solve_multichain_dls.
#include "../binding/numpy_view.hpp"
#include "taskstack_args.hpp"

namespace py = pybind11;
using kin::ArrayArg;

static py::dict solve_multichain_dls(
    const ArrayArg<double>& q0, const ArrayArg<double>& targets,
    const ArrayArg<std::int32_t>& joint_counts, const ArrayArg<std::int32_t>& types_flat,
    const ArrayArg<std::int32_t>& q_idx_flat, const ArrayArg<double>& T_origin_flat,
    const ArrayArg<double>& axes_flat, std::int32_t nq, std::int32_t max_iters, double pos_tol,
    double ori_tol, double damping, double step_limit, const ArrayArg<double>& q_lo,
    const ArrayArg<double>& q_hi, const ArrayArg<std::int32_t>& has_lo,
    const ArrayArg<std::int32_t>& has_hi) {
    // MultichainOptions is built by aggregate initialisation, so these five values land by field
    // order (max_iters, pos_tol, ori_tol, damping, step_limit); reordering the struct fields would
    // silently swap them.
    const kin::StackedResult r = kin::solve_multichain_from_arrays(
        kin::view(q0), kin::view(targets), kin::view(joint_counts), kin::view(types_flat),
        kin::view(q_idx_flat), kin::view(T_origin_flat), kin::view(axes_flat), nq,
        kin::MultichainOptions{max_iters, pos_tol, ori_tol, damping, step_limit}, kin::view(q_lo),
        kin::view(q_hi), kin::view(has_lo), kin::view(has_hi));
    // The solution is returned as a Python list of floats, one per entry of the unified q, not as
    // an array.
    py::list q(r.q.size());
    for (Eigen::Index i = 0; i < r.q.size(); ++i) q[i] = py::float_(r.q(i));
    // The result dict always has the same five keys: q, success, iters, pos_err and ori_err.
    py::dict out;
    out["q"] = q;
    out["success"] = py::bool_(r.success);
    out["iters"] = py::int_(r.iters);
    out["pos_err"] = py::float_(r.pos_err);
    out["ori_err"] = py::float_(r.ori_err);
    return out;
}

PYBIND11_MODULE(_taskstack, m) {
    m.doc() = "Multi-chain DLS IK in unified q (stacked tasks), Eigen.";
    // max_iters through step_limit have defaults; q_lo, q_hi, has_lo and has_hi have none, so
    // every call must supply the limit arrays.
    m.def("solve_multichain_dls", &solve_multichain_dls, py::arg("q0"), py::arg("targets"),
          py::arg("joint_counts"), py::arg("types_flat"), py::arg("q_idx_flat"),
          py::arg("T_origin_flat"), py::arg("axes_flat"), py::arg("nq"),
          py::arg("max_iters") = 200, py::arg("pos_tol") = 0.001, py::arg("ori_tol") = 0.001,
          py::arg("damping") = 0.001, py::arg("step_limit") = 0.2, py::arg("q_lo"),
          py::arg("q_hi"), py::arg("has_lo"), py::arg("has_hi"));
}
