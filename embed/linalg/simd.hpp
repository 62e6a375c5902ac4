#pragma once
// The vector of eight doubles the hot kernels work in: one register in the AVX-512 clone, two or
// four in the others (simd_clones.hpp). Lane-wise sums and products round like the scalar ones,
// so a kernel that keeps each sum in its own lane and order gives the scalar loop's bits.

#include <cstddef>
#include <cstring>

namespace zelvorin::embed::linalg {

inline constexpr std::size_t kLanes = 8;
using V8 = double __attribute__((vector_size(kLanes * sizeof(double))));

// Unaligned loads and stores; by reference, so no vector crosses a call boundary by value. A
// scalar operand broadcasts in one instruction, where a braced vector of eight copies compiles
// to a chain of lane inserts.
inline void load8(V8& v, const double* p) { std::memcpy(&v, p, sizeof v); }
inline void store8(double* p, const V8& v) { std::memcpy(p, &v, sizeof v); }

}  // namespace zelvorin::embed::linalg
