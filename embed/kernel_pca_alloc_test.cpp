// A kernel matrix that cannot be allocated must surface as std::bad_alloc from the fit (the
// binding layer turns it into MemoryError) and leave nothing behind that breaks later fits.
// This binary replaces the global allocation functions so that one large request can be made
// to fail on purpose; it is kept apart from the other tests for that reason.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "embed/kernel_pca.hpp"

namespace {

// Requests above this many bytes fail; 0 lets everything through.
std::atomic<std::size_t> fail_above{0};

void* allocate(std::size_t size) {
  const std::size_t limit = fail_above.load(std::memory_order_relaxed);
  if (limit != 0 && size > limit) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace zelvorin::embed {
namespace {

std::vector<std::vector<double>> corpus(std::size_t n) {
  std::vector<std::vector<double>> x;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    x.push_back({1.0 + t, 2.0 * t, 3.0 - t, 0.5 * t * t});
  }
  return x;
}

TEST(KernelPcaAllocation, AFailedKernelAllocationPropagatesAndLaterFitsWork) {
  const auto x = corpus(300);  // kernel: 300 × 300 doubles = 720,000 bytes
  auto before = KernelPcaProjection::fit_median_sigma(x, RadialStrategy::magnitude());
  ASSERT_TRUE(before);

  // Everything the fit needs besides the kernel matrix is far below 100,000 bytes.
  fail_above = 100000;
  EXPECT_THROW((void)KernelPcaProjection::fit_median_sigma(x, RadialStrategy::magnitude()), std::bad_alloc);
  fail_above = 0;

  auto after = KernelPcaProjection::fit_median_sigma(x, RadialStrategy::magnitude());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->sigma(), before->sigma());
  EXPECT_EQ(after->eigenvalues(), before->eigenvalues());
  EXPECT_EQ(after->alphas(), before->alphas());
}

}  // namespace
}  // namespace zelvorin::embed
