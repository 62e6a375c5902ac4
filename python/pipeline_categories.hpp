#pragma once
// The Pipeline's category and layer queries. The querying members read their arguments with
// the interpreter lock held, release it for the library call only, and copy the answer into
// value-class records; `domain_groups` and `projection_warnings` only copy what the build
// already holds.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/bind/python.hpp"
#include "python/pipeline.hpp"
#include "python/results.hpp"

namespace zelvorin::python::pipeline_categories {

inline constexpr const char* kHierarchicalNearestDoc =
    "Hierarchical nearest-neighbor search.\n"
    "\n"
    "Falls back to plain `nearest` when EVR is above `config.routing.low_evr_threshold`;\n"
    "otherwise routes the query to the nearest domain group and drills into its member categories.";
inline constexpr const char* kProjectionWarningsDoc =
    "Structured warnings when projection quality (EVR) is below the\n"
    "configured threshold. Empty when the projection is healthy.";

// The members, in the order of their Python parameters.
std::vector<DrillDownHit> drill_down(const PyPipeline& p, std::string category, PyObject* query, std::uint64_t k);
std::vector<NearestHit> hierarchical_nearest(const PyPipeline& p, PyObject* query, std::uint64_t k);
std::optional<CategoryPathResult> category_concept_path(const PyPipeline& p, std::string source_category,
                                                        std::string target_category);
std::vector<CategorySummaryInfo> category_neighbors(const PyPipeline& p, std::string category, std::uint64_t k);
std::pair<std::vector<CategorySummaryInfo>, std::vector<InnerSphereInfo>> category_stats(const PyPipeline& p);
std::vector<DomainGroupInfo> domain_groups(const PyPipeline& p);
std::vector<ProjectionWarningInfo> projection_warnings(const PyPipeline& p);

}  // namespace zelvorin::python::pipeline_categories
