// Many small builds: the auto-tuner's random search (6,000 trials, seed 0, the built-in space, the
// default composite metric) on a 12-item corpus with 50 Monte-Carlo samples per spatial pass. Work
// this small should stay on the calling thread, so the run on every core is set beside the same
// run pinned to one core (the reference): CPU time and speed, as ratios all cores / pinned.
//
// Each run is a child process whose affinity is set before the thread pool first starts, so the
// pinned child's pool has one thread, as under `taskset -c 0`.

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "bench/corpus.hpp"
#include "bench/reference.hpp"
#include "support/rng.hpp"
#include "tuning/quality/quality_metric.hpp"
#include "tuning/search/auto_tune.hpp"

namespace {

using namespace zelvorin;

constexpr std::size_t kItems = 12;
constexpr std::size_t kCategories = 3;
constexpr std::size_t kDim = 32;
constexpr std::size_t kSamples = 50;
constexpr std::uint64_t kTrials = 6000;

struct Figures {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds over all the process's threads
  double best = 0;  // the best score, to show both runs did the same work
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

Figures search() {
  SplitMix64 rng(12);
  const bench::Corpus corpus = bench::chained_corpus(rng, kItems, kCategories, kDim);
  pipeline::PipelineConfig base;
  base.spatial = {kSamples, kSamples, kSamples};
  const auto metric = quality_metric::default_composite();
  const tuner::RandomSearch strategy{std::nullopt, kTrials, 0};
  Figures f;
  const double cpu_before = cpu_seconds();
  std::optional<tuner::TuneReport> report;
  f.wall = bench::seconds([&] {
    report.emplace(*tuner::auto_tune(corpus.labels, corpus.rows, tuner::SearchSpace::defaults(), metric, strategy, base));
  });
  f.cpu = cpu_seconds() - cpu_before;
  f.best = report->best_score;
  return f;
}

// The search in a child process, on CPU 0 alone when `pinned`.
Figures run_child(bool pinned) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(fds[0]);
    if (pinned) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(0, &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(1);
    }
    const Figures f = search();
    const bool written = write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  Figures f;
  const bool read_all = read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_small_tune: the %s run failed\n", pinned ? "pinned" : "all-core");
    std::exit(1);
  }
  return f;
}

}  // namespace

int main() {
  std::printf("bench_small_tune: random search, %llu trials, on %zu items in %zu categories (%zu dimensions), %zu "
              "samples per spatial pass; all %ld cores beside one; targets: CPU ratio at most 1.5, speed ratio at "
              "least 0.9\n",
              static_cast<unsigned long long>(kTrials), kItems, kCategories, kDim, kSamples, sysconf(_SC_NPROCESSORS_ONLN));
  const Figures pinned = run_child(true);
  const Figures all = run_child(false);
  if (all.best != pinned.best) std::printf("  the two runs found different best scores: %.17g vs %.17g\n", all.best, pinned.best);
  std::printf("  %-34s all %s   pinned %s   ratio all/pinned %.2f\n", "wall time", bench::time_text(all.wall).c_str(),
              bench::time_text(pinned.wall).c_str(), all.wall / pinned.wall);
  std::printf("  %-34s all %s   pinned %s   ratio all/pinned %.2f\n", "CPU time", bench::time_text(all.cpu).c_str(),
              bench::time_text(pinned.cpu).c_str(), all.cpu / pinned.cpu);
  std::printf("  %-34s ratio all/pinned %.2f\n", "speed (trials per second)", pinned.wall / all.wall);
  return 0;
}
