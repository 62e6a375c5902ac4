// The auto-tuner's default random search (budget 24, seed 0, the built-in space, the default
// composite metric) on the 1,797 handwritten digits: trials per second and where the time went,
// beside scikit-learn's PCA(3) of the same rows as the price of one trial a user might pay
// instead. Then a space whose every draw shares one projection, to show the cache: 24 trials,
// one fit.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bench/reference.hpp"
#include "tuning/quality/quality_metric.hpp"
#include "tuning/search/auto_tune.hpp"
#include "tuning/search/cache_key.hpp"

namespace {

using namespace zelvorin;
using Rows = std::vector<std::vector<double>>;

constexpr const char* kDigits = "/usr/lib/python3/dist-packages/sklearn/datasets/data/digits.csv.gz";
constexpr std::uint64_t kBudget = 24;

struct Digits {
  std::vector<std::string> labels;  // "digit-<class>"
  Rows rows;                        // 64 pixel values each
};

// Each line: 64 comma-separated values, then the class.
Digits load_digits() {
  std::FILE* pipe = popen((std::string("gzip -dc ") + kDigits).c_str(), "r");
  if (!pipe) std::abort();
  Digits d;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::vector<double> values;
    for (char* at = line; *at != '\0' && *at != '\n';) {
      char* end = nullptr;
      values.push_back(std::strtod(at, &end));
      if (end == at) break;
      at = *end == ',' ? end + 1 : end;
    }
    if (values.size() != 65) continue;
    d.labels.push_back("digit-" + std::to_string(static_cast<int>(values.back())));
    values.pop_back();
    d.rows.push_back(std::move(values));
  }
  if (pclose(pipe) != 0 || d.rows.empty()) {
    std::fprintf(stderr, "bench_tune: cannot read %s (Debian's python3-sklearn)\n", kDigits);
    std::exit(1);
  }
  return d;
}

struct Timed {
  tuner::TuneReport report;
  double wall = 0;  // seconds, measured outside the tuner
};

Timed tune(const Digits& d, const tuner::SearchSpace& space) {
  const auto metric = quality_metric::default_composite();
  const tuner::RandomSearch strategy{std::nullopt, kBudget, 0};
  // One run: the built-in search takes tens of seconds, long enough to average out noise.
  std::optional<tuner::TuneReport> report;
  const double wall = bench::seconds([&] {
    report.emplace(*tuner::auto_tune(d.labels, d.rows, space, metric, strategy, pipeline::PipelineConfig{}));
  });
  return {std::move(*report), wall};
}

double in_seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// How many different projections the trials asked for: a fit more than this would be a repeat.
std::size_t distinct_projections(const tuner::TuneReport& r) {
  std::unordered_set<tuner::ProjectionCacheKey, tuner::ProjectionCacheKeyHash> keys;
  for (const auto& t : r.trials) keys.insert(tuner::ProjectionCacheKey::of(t.config));
  for (const auto& f : r.failures) keys.insert(tuner::ProjectionCacheKey::of(f.config));
  return keys.size();
}

void print_run(const char* what, const Timed& t) {
  const auto& r = t.report;
  const std::size_t attempted = r.trials.size() + r.failures.size();
  const auto& p = r.phase_times;
  const double total = in_seconds(p.total);
  const auto share = [&](std::chrono::steady_clock::duration d) { return 100.0 * in_seconds(d) / total; };
  std::printf("  %s: %zu trials, %zu failed, best %s %.4f\n", what, r.trials.size(), r.failures.size(),
              r.metric_name.c_str(), r.best_score);
  std::printf("  %-34s ours %s   %.1f trials per second\n", "the search", bench::time_text(t.wall).c_str(),
              static_cast<double>(attempted) / t.wall);
  std::printf("  %-34s fitting %.1f %%   assembly %.1f %%   scoring %.1f %%   other %.1f %%\n", "shares of its time",
              share(p.fitting), share(p.assembly), share(p.scoring),
              share(p.total - p.fitting - p.assembly - p.scoring));
  std::printf("  %-34s %zu fits for %zu trials asking for %zu distinct projections; fitting %s per trial\n",
              "projection cache", r.projections_fitted, attempted, distinct_projections(r),
              bench::time_text(in_seconds(p.fitting) / static_cast<double>(attempted)).c_str());
}

}  // namespace

int main() {
  const Digits digits = load_digits();
  std::printf("bench_tune: default random search (budget %llu, seed 0) on the digits, %zu rows of %zu values in 10 "
              "classes\n",
              static_cast<unsigned long long>(kBudget), digits.rows.size(), digits.rows.front().size());

  const Timed searched = tune(digits, tuner::SearchSpace::defaults());
  print_run("built-in space", searched);
  const double per_trial =
      searched.wall / static_cast<double>(searched.report.trials.size() + searched.report.failures.size());
  {
    const bench::RowsFile file(digits.rows);
    bench::print_ratio("one trial vs scikit-learn PCA(3)", per_trial, bench::reference_seconds("reference_pca.py", file),
                       "PCA(3)");
  }

  // Only Pca: every draw varies the routing and threshold knobs, none the fit's own fields.
  tuner::SearchSpace pca = tuner::SearchSpace::defaults();
  pca.projection_kinds = {pipeline::ProjectionKind::Pca};
  const Timed shared = tune(digits, pca);
  print_run("Pca-only space", shared);
  return 0;
}
