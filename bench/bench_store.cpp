// Queries per second of InMemoryStore::search over 100,000 records of 384 values (k = 10), on
// all cores and on one thread, beside what a user would pick instead in the same run: NumPy on
// float64 rows normalised once up front (D @ q, argpartition) and an exact flat inner-product
// index on float32 normalised rows. Every side answers one query per call, as the store does;
// the flat index given all the queries at once is shown as well, for scale.

#include <cstdio>
#include <string>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "bench/reference.hpp"
#include "embed/random_projection.hpp"
#include "support/rng.hpp"
#include "vectordb/in_memory_store.hpp"

namespace {

using zelvorin::vectordb::InMemoryStore;
using zelvorin::vectordb::VectorRecord;
namespace bench = zelvorin::bench;

constexpr std::size_t kRecords = 100000;
constexpr std::size_t kDim = 384;
constexpr std::size_t kK = 10;
constexpr std::size_t kQueries = 40;

// Best of three passes over the queries, in seconds per query.
double per_query(const InMemoryStore& store, const std::vector<std::vector<double>>& queries) {
  double best = 1e300;
  for (int pass = 0; pass < 3; ++pass) {
    const double t = bench::seconds([&] {
      for (const auto& q : queries) {
        if (zelvorin::vectordb::wait(store.search(q, kK)).value().size() != kK) std::abort();
      }
    });
    best = std::min(best, t / static_cast<double>(queries.size()));
  }
  return best;
}

void line(const char* what, double seconds) {
  std::printf("  %-40s %9.1f queries/s  %s per query\n", what, seconds > 0 ? 1 / seconds : 0.0,
              bench::time_text(seconds).c_str());
}

void compare(const char* what, double ours, std::vector<double> theirs) {
  if (theirs.size() != 3) theirs = {-1, -1, -1};
  bench::print_ratio(what, ours, theirs[0], "NumPy float64");
  bench::print_ratio(what, ours, theirs[1], "flat IP float32");
  bench::print_ratio(what, ours, theirs[2], "flat IP batched");
}

}  // namespace

int main() {
  zelvorin::SplitMix64 rng(19);
  std::vector<std::vector<double>> rows(kRecords + kQueries);
  for (auto& r : rows) r = zelvorin::embed::gaussian_vector(rng, kDim);
  const std::vector<std::vector<double>> queries(rows.end() - kQueries, rows.end());

  InMemoryStore store("bench", kDim);
  std::vector<VectorRecord> batch;
  for (std::size_t i = 0; i < kRecords; ++i) {
    batch.push_back(VectorRecord{"r" + std::to_string(i), rows[i], {}});
    if (batch.size() == 1000 || i + 1 == kRecords) {
      if (!zelvorin::vectordb::wait(store.upsert(batch)).has_value()) std::abort();
      batch.clear();
    }
  }

  const double all_cores = per_query(store, queries);
  double one_thread = 0;
  {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    one_thread = per_query(store, queries);
  }

  const bench::RowsFile file(rows);
  const std::string args = std::to_string(kK) + " " + std::to_string(kQueries);
  const std::vector<double> ref_one = bench::reference_figures("reference_store.py", file, args + " 1");
  const std::vector<double> ref_all = bench::reference_figures("reference_store.py", file, args + " 0");

  std::printf("InMemoryStore::search, %zu records x %zu, k = %zu, one query per call\n", kRecords, kDim, kK);
  line("store, all cores", all_cores);
  line("store, one thread", one_thread);
  if (ref_all.size() == 3) {
    line("NumPy float64 D @ q, all cores", ref_all[0]);
    line("flat IP float32, all cores", ref_all[1]);
    line("flat IP float32 batched, all cores", ref_all[2]);
  }
  if (ref_one.size() == 3) {
    line("NumPy float64 D @ q, one thread", ref_one[0]);
    line("flat IP float32, one thread", ref_one[1]);
    line("flat IP float32 batched, one thread", ref_one[2]);
  }
  compare("search, all cores", all_cores, ref_all);
  compare("search, one thread", one_thread, ref_one);
  return 0;
}
