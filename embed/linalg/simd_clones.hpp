#pragma once
// Hot loops are compiled for AVX-512, AVX and plain x86-64, and the loader picks one. Without
// FMA every clone rounds each product, sum and quotient alike, so all give the same bits.

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define ZELVORIN_SIMD_CLONES __attribute__((target_clones("avx512f", "avx", "default")))
#else
#define ZELVORIN_SIMD_CLONES
#endif
