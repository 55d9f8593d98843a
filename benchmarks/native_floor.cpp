// _benchfloor: timing floors measured in C++ for the benchmark script.
#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <chrono>
#include <limits>
#include <vector>

#include "binding/chain_arrays.hpp"
#include "binding/numpy_view.hpp"
#include "common/chain_model.hpp"
#include "common/chain_walk.hpp"
#include "common/jacobian_rule.hpp"

namespace py = pybind11;
using kin::ArrayArg;

namespace {

kin::ChainModel model_of(const ArrayArg<std::int32_t>& types, const ArrayArg<std::int32_t>& q_idx,
                         const ArrayArg<double>& T_origin, const ArrayArg<double>& axes) {
    return kin::chain_from_arrays(kin::view(types), kin::view(q_idx), kin::view(T_origin),
                                  kin::view(axes), "floor: invalid array ranks",
                                  "floor: inconsistent joint array shapes");
}

// Best per-sample time over `repeat` passes of fn(sample) over `batch` samples.
template <class Fn>
double best_per_sample(std::int64_t batch, int repeat, Fn&& fn) {
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < repeat; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::int64_t k = 0; k < batch; ++k) fn(k);
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        best = std::min(best, dt.count() / static_cast<double>(batch));
    }
    return best;
}

volatile double sink;

struct Idle {};

}  // namespace

PYBIND11_MODULE(_benchfloor, m) {
    // The parts of a single call besides the walk: a bound call with no argument, and the
    // creation of a new result array (timed here with no Python around it).
    m.def("no_argument", []() {});
    // The same on an object: what calling any bound method costs (a bound method object per call
    // and the conversion of self).
    py::class_<Idle>(m, "Idle").def(py::init<>()).def("no_argument", [](const Idle&) {});
    m.def("new_result_seconds", [](std::int64_t rows, std::int64_t cols, int repeat) {
        return best_per_sample(10'000, repeat, [&](std::int64_t) {
            py::array_t<double> out = kin::new_array<double>({1, rows, cols});
            sink = static_cast<double>(out.ndim());
        });
    });

    // The exact-order chain walk alone, writing each pose to a buffer as fk_end does.
    m.def("walk_seconds", [](const ArrayArg<std::int32_t>& types, const ArrayArg<std::int32_t>& q_idx,
                             const ArrayArg<double>& T_origin, const ArrayArg<double>& axes,
                             const ArrayArg<double>& q, int repeat) {
        const kin::ChainModel chain = model_of(types, q_idx, T_origin, axes);
        const std::int64_t batch = q.shape(0), n_dof = q.shape(1);
        std::vector<double> out(16 * static_cast<std::size_t>(batch));
        const double* v = q.data();
        const double t = best_per_sample(batch, repeat, [&](std::int64_t k) {
            const kin::Pose T = kin::walk_chain(chain, v + k * n_dof);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) out[16 * k + 4 * r + c] = T(r, c);
        });
        sink = out[0];
        return t;
    });

    // The analytic Jacobian walk alone, writing each 6 x n_dof Jacobian row-major as
    // jacobian_analytic does.
    m.def("jacobian_walk_seconds", [](const ArrayArg<std::int32_t>& types,
                                      const ArrayArg<std::int32_t>& q_idx,
                                      const ArrayArg<double>& T_origin,
                                      const ArrayArg<double>& axes, const ArrayArg<double>& q,
                                      int repeat) {
        const kin::ChainModel chain = model_of(types, q_idx, T_origin, axes);
        const std::int64_t batch = q.shape(0), n_dof = q.shape(1);
        kin::DofRecords records(n_dof);
        std::vector<double> out(6 * n_dof * static_cast<std::size_t>(batch));
        const double* v = q.data();
        const double t = best_per_sample(batch, repeat, [&](std::int64_t k) {
            records.jacobian(chain, v + k * n_dof, -1, out.data() + 6 * n_dof * k, n_dof, 1);
        });
        sink = out[0];
        return t;
    });

    // One pose-and-Jacobian walk plus one 6 x 6 damped factorisation and solve per sample.
    m.def("fk_jac_ldlt_seconds", [](const ArrayArg<std::int32_t>& types,
                                    const ArrayArg<std::int32_t>& q_idx,
                                    const ArrayArg<double>& T_origin, const ArrayArg<double>& axes,
                                    const ArrayArg<double>& q, int repeat) {
        const kin::ChainModel chain = model_of(types, q_idx, T_origin, axes);
        const std::int64_t batch = q.shape(0), n_dof = q.shape(1);
        kin::DofRecords records(n_dof);
        Eigen::MatrixXd J(6, n_dof);
        Eigen::LDLT<Eigen::Matrix<double, 6, 6>> ldlt;
        Eigen::Matrix<double, 6, 1> e = Eigen::Matrix<double, 6, 1>::Constant(0.01);
        const double* v = q.data();
        double acc = 0.0;
        const double t = best_per_sample(batch, repeat, [&](std::int64_t k) {
            const kin::Pose T = records.jacobian(chain, v + k * n_dof, -1, J.data(), 1, 6);
            Eigen::Matrix<double, 6, 6> A = J * J.transpose();
            A.diagonal().array() += 1e-4;
            ldlt.compute(A);
            acc += (J.transpose() * ldlt.solve(e))(0) + T(0, 3);
        });
        sink = acc;
        return t;
    });

    // K chain evaluations (pose and Jacobian) plus one 6K x 6K damped factorisation and solve.
    m.def("stacked_seconds", [](const ArrayArg<std::int32_t>& types,
                                const ArrayArg<std::int32_t>& q_idx,
                                const ArrayArg<double>& T_origin, const ArrayArg<double>& axes,
                                int K, const ArrayArg<double>& q, int repeat) {
        const kin::ChainModel chain = model_of(types, q_idx, T_origin, axes);
        const std::int64_t batch = q.shape(0), nq = q.shape(1), m6 = 6 * K;
        kin::DofRecords records(nq);
        Eigen::MatrixXd J(m6, nq), A(m6, m6);
        Eigen::LDLT<Eigen::MatrixXd> ldlt(m6);
        Eigen::VectorXd e = Eigen::VectorXd::Constant(m6, 0.01), x(m6), dq(nq);
        const double* v = q.data();
        double acc = 0.0;
        const double t = best_per_sample(batch, repeat, [&](std::int64_t k) {
            for (int c = 0; c < K; ++c)
                acc += records.jacobian(chain, v + k * nq, -1, J.data() + 6 * c, 1, m6)(0, 3);
            A.noalias() = J * J.transpose();
            A.diagonal().array() += 1e-6;
            ldlt.compute(A);
            x = ldlt.solve(e);
            dq.noalias() = J.transpose() * x;
            acc += dq(0);
        });
        sink = acc;
        return t;
    });
}
