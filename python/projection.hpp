#pragma once
// The projection classes: each object owns one fitted (or, for RandomProjection, drawn)
// projection and never changes it. Every member borrows shared, so several threads may project
// through the same object at once, also while a batch runs without the interpreter lock.

#include <cstddef>

#include "embed/kernel_pca.hpp"
#include "embed/laplacian.hpp"
#include "embed/pca.hpp"
#include "embed/projection.hpp"
#include "embed/random_projection.hpp"
#include "python/bind/types.hpp"

namespace zelvorin::python {

extern const bind::ClassDef pca_projection_class;
extern const bind::ClassDef random_projection_class;
extern const bind::ClassDef kernel_pca_projection_class;
extern const bind::ClassDef laplacian_eigenmap_class;

namespace projection {

// ValueError "expected dimension {}, got {}": an embedding of another length than a fitted
// projection's is refused here, before it can reach the library's length contract.
void check_dimension(std::size_t expected, std::size_t got);

}  // namespace projection
}  // namespace zelvorin::python

namespace zelvorin::bind {

template <>
struct Bound<embed::PcaProjection> : BoundClass<BorrowedObject<embed::PcaProjection>, python::pca_projection_class> {};
template <>
struct Bound<embed::RandomProjection>
    : BoundClass<BorrowedObject<embed::RandomProjection>, python::random_projection_class> {};
template <>
struct Bound<embed::KernelPcaProjection>
    : BoundClass<BorrowedObject<embed::KernelPcaProjection>, python::kernel_pca_projection_class> {};
template <>
struct Bound<embed::LaplacianEigenmap>
    : BoundClass<BorrowedObject<embed::LaplacianEigenmap>, python::laplacian_eigenmap_class> {};

// A fit error is a ValueError with the error's own text, no prefix.
template <>
struct ErrorOf<embed::ProjectionError> {
  [[noreturn]] static void raise(const embed::ProjectionError& e) { raise_value_error(e.message()); }
};

}  // namespace zelvorin::bind
