// A kernel matrix that cannot be allocated must surface as std::bad_alloc from the fit (the
// binding layer turns it into MemoryError) and leave nothing behind that breaks later fits.
// This binary replaces the global allocation functions so that one large request can be made
// to fail on purpose; it is kept apart from the other tests for that reason.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "embed/kernel_pca.hpp"
#include "embed/linalg/panel_matrix.hpp"
#include "support/contract.hpp"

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

// An allocation failure is the caller's to handle (the binding turns it into MemoryError);
// it must never surface as a contract failure, which says the caller broke a rule.
template <class Make>
void expect_allocation_failure(Make make, const char* what) {
  try {
    make();
    ADD_FAILURE() << what << ": nothing thrown";
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const ContractFailure& e) {
    ADD_FAILURE() << what << ": contract failure " << e.what();
  } catch (...) {
    ADD_FAILURE() << what << ": some other exception";
  }
}

TEST(KernelMatrixAllocation, SizesThatOverflowOrCannotBeHeldThrowBeforeAnyWork) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* what;
    std::size_t rows;
    std::size_t cols;
  };
  const Case cases[] = {
      {"square wraps to zero", std::size_t{1} << 32, std::size_t{1} << 32},
      {"square fits size_t, not a vector", std::size_t{1} << 31, std::size_t{1} << 31},
      {"rounding rows up to a whole panel would wrap", kMax, 1},
      {"rows near the top, no columns", kMax - 5, 0},
      {"one panel of too many columns", 1, kMax / 16},
  };
  for (const Case& c : cases) {
    expect_allocation_failure([&] { linalg::PanelMatrix m(c.rows, c.cols); }, c.what);
  }
  // A size that passes every check but that the allocator refuses (2^57 bytes; refused here
  // by the test's allocator, since a sanitizer build would stop at the real request).
  fail_above = std::size_t{1} << 30;
  expect_allocation_failure([] { linalg::PanelMatrix m(std::size_t{1} << 27, std::size_t{1} << 27); },
                            "representable but unobtainable");
  fail_above = 0;
  for (std::size_t n : {std::size_t{1} << 32, std::size_t{1} << 31, kMax}) {
    expect_allocation_failure([&] { (void)kernel_pca::matrix_cells(n); }, "matrix_cells");
  }
}

}  // namespace
}  // namespace zelvorin::embed
