// require_shape: the check of an array argument's rank and extents, with the caller's message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>

#include "array_view.hpp"

namespace kin {

// The expected extent of one dimension: a number, or any extent at all (`any_extent`), for a free
// dimension such as a batch. No number matches every extent, a negative one none.
class Extent {
public:
    constexpr Extent(std::int64_t n) : n_(n), any_(false) {}  // implicit, so {n, 16} reads as dims
    static constexpr Extent any() { return Extent(); }
    constexpr bool admits(std::ptrdiff_t d) const { return any_ || d == n_; }

private:
    constexpr Extent() : n_(0), any_(true) {}
    std::int64_t n_;
    bool any_;
};

inline constexpr Extent any_extent = Extent::any();

// Throws message unless v has exactly dims.size() dimensions, each admitted by its Extent; no
// extent is read beyond the view's rank.
template <class T>
void require_shape(const ArrayView<T>& v, std::initializer_list<Extent> dims, const char* message) {
    if (v.ndim != static_cast<int>(dims.size())) throw std::runtime_error(message);
    int i = 0;
    for (const Extent& d : dims)
        if (!d.admits(v.dim(i++))) throw std::runtime_error(message);
}

}  // namespace kin
