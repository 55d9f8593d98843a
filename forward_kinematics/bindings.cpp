// Module _framewalk: registers ChainFK and fk_end.
#include "../binding/bound_self.hpp"
#include "../binding/chain_class.hpp"
#include "../binding/numpy_view.hpp"
#include "framewalk_args.hpp"

namespace py = pybind11;
using kin::ArrayArg;
using kin::ChainFK;
using kin::Self;

// batch_result gets n_dof entries per joint vector and a 4 x 4 result per vector; the callback
// receives the raw input, the batch count and the output buffer.
static void bind_fk_end(py::class_<ChainFK>& cls) {
    cls.def("fk_end", [](Self<ChainFK> self, const ArrayArg<double>& q) {
        return kin::batch_result(q, self->n_dof, 4, 4,
                                 [&](const double* v, std::int64_t b, double* out) {
                                     // fk_end_batch walks the whole chain once per joint vector
                                     // and writes each pose row-major, 16 values per vector.
                                     self->fk_end_batch(v, b, out);
                                 });
    });
}

PYBIND11_MODULE(_framewalk, m) {
    m.doc() = "Serial-chain FK (Eigen), Velmarin-compatible with VUZarudiVozAz batch path.";
    auto cls = kin::chain_class<ChainFK>(
        m, "ChainFK",
        py::init([](const ArrayArg<std::int32_t>& types, const ArrayArg<std::int32_t>& q_idx,
                     const ArrayArg<double>& T_origin, const ArrayArg<double>& axes,
                     std::int32_t n_dof) {
            // Construction goes through chain_fk_from_arrays, which checks the array ranks, the
            // joint shapes and the q_idx range before any ChainFK exists.
            return kin::chain_fk_from_arrays(kin::view(types), kin::view(q_idx),
                                             kin::view(T_origin), kin::view(axes), n_dof);
        }));
    bind_fk_end(cls);
}
