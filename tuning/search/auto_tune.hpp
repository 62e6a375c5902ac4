#pragma once
// The auto-tuner: runs trials over a search space, one pipeline per candidate configuration,
// scores each with a quality metric and keeps the best.
//
// Two caches let trials share work: a projection is fitted once per cache key (the fields the
// fit reads) and a UMAP neighbour graph is built once per neighbour count; later trials take
// copies. Everything but the best pipeline is dropped as soon as its trial is scored.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "pipeline/pipeline.hpp"
#include "tuning/quality/quality_metric.hpp"
#include "tuning/search/search_space.hpp"
#include "tuning/search/strategy.hpp"

namespace zelvorin::tuner {

using pipeline::Pipeline;
using pipeline::PipelineError;
using pipeline::TuneFailure;
using quality_metric::QualityComponent;
using quality_metric::QualityMetric;

struct TuneTrial {
  PipelineConfig config;
  double score = 0;
  std::vector<QualityComponent> components;  // the metric's breakdown; empty for a single metric
  std::uint64_t elapsed_ms = 0;              // assembly and scoring; the projection fit is not timed
};

// Where a run's time went, each phase summed over its trials. Diagnostics only: nothing the
// search decides reads them.
struct TunePhaseTimes {
  using Duration = std::chrono::steady_clock::duration;
  Duration fitting{};   // each trial's projection: fresh fits (neighbour graphs too) and cache copies
  Duration assembly{};  // Pipeline::assemble around the projection
  Duration scoring{};   // the metric's evaluation
  Duration total{};     // the whole run, validation through the report; the phases fit inside it
};

struct TuneReport {
  Pipeline best_pipeline;
  PipelineConfig best_config;  // the configuration the best pipeline keeps
  double best_score = 0;
  std::string metric_name;
  std::vector<TuneTrial> trials;      // completed, in evaluation order
  std::vector<TuneFailure> failures;  // failed, in evaluation order
  std::size_t umap_graphs_built = 0;
  std::size_t projections_fitted = 0;  // successful fits; each distinct cache key fits once
  TunePhaseTimes phase_times;

  // The arithmetic mean of the trials' scores, summed in order; 0 without trials.
  double mean_score() const;
};

// Whether a newly scored pipeline replaces the kept best: unless the kept score is strictly
// greater, so ties go to the later trial. A NaN score never replaces a number, since a broken
// score must not hide a measured one; a number does replace a kept NaN.
bool replaces_best(double kept, double candidate);

// Validates the space against the strategy, then runs its trials:
// - Grid: every grid position in order; the base configuration is not a trial.
// - Random: the base configuration, then random configurations, `budget` trials in all.
// - Bayesian: the base configuration, random warm-up draws up to max(2, min(warmup, budget))
//   trials, then proposals up to `budget`; draws and proposals share one generator.
// Failed trials count against the budget. With a time limit, Random and Bayesian stop after the
// first trial at which the whole seconds elapsed reach it.
// Errors: `InvalidSearchSpace` from validation (nothing is fitted), `NoSuccessfulTrials` with
// the failures when no trial completed.
std::expected<TuneReport, PipelineError> auto_tune(std::vector<std::string> categories,
                                                   std::vector<std::vector<double>> embeddings,
                                                   const SearchSpace& space, const QualityMetric& metric,
                                                   const SearchStrategy& strategy, const PipelineConfig& base);

}  // namespace zelvorin::tuner
