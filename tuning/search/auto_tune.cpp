/*
 * Runs one tuning search from start to end. auto_tune validates the search, builds a Run that
 * holds the inputs, both caches and the results, and hands it to run_grid, run_random or
 * run_bayesian by strategy. Each of those calls evaluate_trial once per configuration, which takes
 * a projection from the cache by key or fits one (fit_projection builds a UMAP neighbour graph
 * once per neighbour count), then assembles and scores a pipeline. Each trial adds to the Run's
 * trials or failures, its phase times and possibly its best pipeline. At the end the report takes
 * the best pipeline and the trial records out of the Run.
 */
#include "tuning/search/auto_tune.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

#include "embed/umap_graph.hpp"
#include "pipeline/setup/any_projection.hpp"
#include "support/contract.hpp"
#include "support/rng.hpp"
#include "tuning/search/cache_key.hpp"
#include "tuning/search/grid.hpp"
#include "tuning/search/proposal.hpp"
#include "tuning/search/sample.hpp"
#include "tuning/search/validate.hpp"

namespace zelvorin::tuner {

namespace {

using Clock = std::chrono::steady_clock;
using pipeline::AnyProjection;

// The state of one run; nothing of it outlives the call but what the report takes.
struct Run {
  // The metric is held by reference, so it must outlive the Run; auto_tune keeps both within one
  // call.
  Run(std::vector<std::string> c, std::vector<std::vector<double>> e, const QualityMetric& m)
      : categories(std::move(c)), embeddings(std::move(e)), metric(m) {}

  std::vector<std::string> categories;
  std::vector<std::vector<double>> embeddings;
  const QualityMetric& metric;
  ProjectionCache projections;
  // One graph serves every UMAP trial with this neighbour count, whatever its epochs, weight or
  // minimum distance.
  std::unordered_map<std::size_t, embed::UmapGraph> graphs;  // by neighbour count
  std::vector<TuneTrial> trials;
  std::vector<TuneFailure> failures;
  std::size_t graphs_built = 0;
  std::size_t fits = 0;
  // Empty until the first trial is scored; best_score means something only once this is set.
  std::optional<Pipeline> best;
  double best_score = 0;
  TunePhaseTimes phase_times;
  // Set when the Run is built, after validation, so time limits count from here and not from the
  // start of auto_tune.
  Clock::time_point start = Clock::now();

  // Failures count as attempts, which is how failed trials use up a Random or Bayesian budget.
  std::size_t attempted() const { return trials.size() + failures.size(); }

  // The elapsed time is cut to whole seconds: a limit of 1 holds until a full second has passed,
  // and a limit of 0 is reached at the first check.
  bool out_of_time(const std::optional<std::uint64_t>& limit) const {
    if (!limit) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    return static_cast<std::uint64_t>(seconds) >= *limit;
  }

  // The pointers point into `trials`, so a later push_back can leave them dangling; run_bayesian
  // takes a fresh copy before each proposal.
  std::vector<ScoredTrial> scored() const {
    std::vector<ScoredTrial> out;
    out.reserve(trials.size());
    for (const auto& t : trials) out.push_back({&t.config, t.score});
    return out;
  }
};

// A fresh fit for the configuration's key: the UMAP layout over its cached neighbour graph, any
// other kind through the projection's own fit.
std::expected<AnyProjection, embed::ProjectionError> fit_projection(Run& run, const PipelineConfig& c) {
  if (c.projection_kind != ProjectionKind::UmapSphere) {
    return AnyProjection::fit(run.embeddings, run.categories, c);
  }
  auto graph = run.graphs.find(c.umap.n_neighbors);
  if (graph == run.graphs.end()) {
    auto built = embed::UmapGraph::build(run.embeddings, c.umap.n_neighbors);
    // A failed build is not stored, so the next UMAP trial with this neighbour count builds it
    // again.
    if (!built) return std::unexpected(std::move(built.error()));
    graph = run.graphs.emplace(c.umap.n_neighbors, std::move(*built)).first;
    ++run.graphs_built;
  }
  return pipeline::fit_umap_layout(graph->second, run.categories, c);
}

// The seconds and the rest in nanoseconds are converted apart and then added; for 2.5 s that is 2
// × 1000 + 500,000,000 / 1,000,000 = 2500 ms, and anything under a millisecond is dropped.
std::uint64_t whole_ms(Clock::duration elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

// Adds one entry to either `trials` or `failures`, and adds the time it took to the phase totals.
void evaluate_trial(Run& run, const PipelineConfig& c) {
  const auto fit_start = Clock::now();
  const ProjectionCacheKey key = ProjectionCacheKey::of(c);
  std::optional<AnyProjection> projection;
  if (auto cached = run.projections.find(key); cached != run.projections.end()) {
    // The cache keeps its own copy, so each trial gets a clone that assembly can take.
    projection.emplace(cached->second.clone());
  } else {
    auto fitted = fit_projection(run, c);
    if (!fitted) {
      run.phase_times.fitting += Clock::now() - fit_start;
      // Nothing is cached, so a later trial with the same key tries again.
      run.failures.push_back({c, fitted.error().message()});
      return;
    }
    ++run.fits;
    // A clone goes into the cache and the fitted original goes to this trial.
    run.projections.emplace(key, fitted->clone());
    projection.emplace(std::move(*fitted));
  }

  const auto trial_start = Clock::now();
  // Fitting time covers cache copies as well as fresh fits.
  run.phase_times.fitting += trial_start - fit_start;
  auto assembled = Pipeline::assemble(run.categories, run.embeddings, std::move(*projection), c);
  const auto score_start = Clock::now();
  run.phase_times.assembly += score_start - trial_start;
  // The projection has already been moved into assemble, and a failure here still counts its
  // assembly time.
  if (!assembled) {
    run.failures.push_back({c, assembled.error().message()});
    return;
  }
  auto breakdown = run.metric.evaluate(*assembled);
  const auto trial_end = Clock::now();
  run.phase_times.scoring += trial_end - score_start;
  // The recorded time runs from the start of assembly to the end of scoring, so the projection fit
  // is left out.
  run.trials.push_back({c, breakdown.score, std::move(breakdown.components), whole_ms(trial_end - trial_start)});

  // The first scored trial always becomes the best, even with a NaN score; after that
  // replaces_best decides, and the replaced pipeline is dropped.
  if (!run.best || replaces_best(run.best_score, breakdown.score)) {
    run.best.emplace(std::move(*assembled));
    run.best_score = breakdown.score;
  }
}

void run_grid(Run& run, const SearchSpace& space, const PipelineConfig& base) {
  const auto size = grid_size(space);
  require(size.has_value(), "a validated grid has a 64-bit size");
  // Every position is visited in index order, whatever the time; the base configuration is never
  // tried.
  for (std::uint64_t index = 0; index < *size; ++index) {
    auto config = config_at(space, index, base);
    require(config.has_value(), "every index below the grid size names a configuration");
    evaluate_trial(run, *config);
  }
}

void run_random(Run& run, const SearchSpace& space, const RandomSearch& s, const PipelineConfig& base) {
  SplitMix64 rng(s.seed);
  // The base trial always runs and counts toward the budget, so a budget of 1 runs only the base,
  // and a time limit of 0 stops right after it.
  evaluate_trial(run, base);
  if (run.out_of_time(s.time_limit)) return;
  while (run.attempted() < s.budget) {
    evaluate_trial(run, sample_config(space, rng, base));
    if (run.out_of_time(s.time_limit)) return;
  }
}

void run_bayesian(Run& run, const SearchSpace& space, const BayesianSearch& s, const PipelineConfig& base) {
  require(s.budget >= 2, "a Bayesian search needs a budget of at least 2");
  SplitMix64 rng(s.seed);
  const double gamma = proposal_gamma(s.gamma);
  evaluate_trial(run, base);
  if (run.out_of_time(s.time_limit)) return;
  // The warm-up count includes the base trial: a warmup of 10 with a budget of 5 gives 5, leaving
  // no proposals, and a warmup of 0 or 1 gives 2.
  const std::uint64_t warmup = s.warmup < 2 ? 2 : std::min(s.warmup, s.budget);
  while (run.attempted() < warmup) {
    evaluate_trial(run, sample_config(space, rng, base));
    if (run.out_of_time(s.time_limit)) return;
  }
  while (run.attempted() < s.budget) {
    // The snapshot is taken again for each proposal because the trial just added may have moved
    // the vector.
    const auto scored = run.scored();
    evaluate_trial(run, propose_bayesian(space, base, scored, gamma, rng));
    if (run.out_of_time(s.time_limit)) return;
  }
}

}  // namespace

double TuneReport::mean_score() const {
  if (trials.empty()) return 0.0;
  double sum = 0.0;
  for (const auto& t : trials) sum += t.score;
  return sum / static_cast<double>(trials.size());
}

// A kept 0.1 with a NaN candidate gives false; a kept NaN with 0.1 gives !(NaN > 0.1), which is
// true; two NaNs give true, so an all-NaN run keeps the last trial; equal scores give true.
bool replaces_best(double kept, double candidate) {
  if (std::isnan(candidate) && !std::isnan(kept)) return false;
  return !(kept > candidate);
}

std::expected<TuneReport, PipelineError> auto_tune(std::vector<std::string> categories,
                                                   std::vector<std::vector<double>> embeddings,
                                                   const SearchSpace& space, const QualityMetric& metric,
                                                   const SearchStrategy& strategy, const PipelineConfig& base) {
  // Taken before validation, so the total covers validation too.
  const auto start = Clock::now();
  if (auto valid = validate_search(space, strategy); !valid) return std::unexpected(std::move(valid.error()));

  Run run(std::move(categories), std::move(embeddings), metric);
  // Any alternative that is neither GridSearch nor RandomSearch runs as a Bayesian search.
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, GridSearch>) {
          run_grid(run, space, base);
        } else if constexpr (std::is_same_v<S, RandomSearch>) {
          run_random(run, space, s, base);
        } else {
          run_bayesian(run, space, s, base);
        }
      },
      strategy);

  // The failures go into the error, since no report is made.
  if (run.trials.empty()) return std::unexpected(PipelineError::no_successful_trials(std::move(run.failures)));
  require(run.best.has_value(), "non-empty trials imply a kept best pipeline");
  // Copied before the best pipeline is moved into the report, whose first member is built first
  // and would leave this read from a moved-from object.
  PipelineConfig best_config = run.best->config();
  TuneReport report{std::move(*run.best),   std::move(best_config),    run.best_score, std::string(metric.name()),
                    std::move(run.trials), std::move(run.failures), run.graphs_built, run.fits,
                    run.phase_times};
  // Set once the report is built, so it includes moving the results out.
  report.phase_times.total = Clock::now() - start;
  return report;
}

}  // namespace zelvorin::tuner
