#pragma once
// Domain groups: a coarse partition of the categories into groups whose caps sit next to or
// over one another, found by average-linkage merging of a cap affinity. Nearest queries of a
// weak projection route through them and each group gets an inner sphere of its own.

#include <cstddef>
#include <span>
#include <vector>

#include "pipeline/layer/category_layer.hpp"

namespace zelvorin::pipeline::domain_groups {

inline constexpr const char* kLogTarget = "zelvorin_embed::domain_groups";

// Affinity of categories i and j in [0, 1]: half for being Voronoi neighbours, half for the
// share of the smaller cap covered by the larger one. Symmetric, zero diagonal, row-major n × n.
std::vector<double> affinity_matrix(const SpatialQuality& quality, std::size_t n);

// Average-linkage merging of the row-major n × n affinity matrix down to `target` clusters (at
// least one): the pair of clusters with the strictly greatest mean affinity merges, the first in
// pair order among equals, the later cluster's members appended to the earlier's; a NaN linkage
// never wins, and with no linkage above −∞ the first two clusters merge. Clusters in order of
// their first member.
std::vector<std::vector<std::size_t>> merge_clusters(std::span<const double> affinity, std::size_t n,
                                                   std::size_t target);

// At most `requested` groups (at least one while there are categories), ordered by their
// smallest category index. Asking for more groups than there are categories logs a warning.
std::vector<DomainGroup> build_domain_groups(const CategoryLayer& layer, std::size_t requested);

// The group of `members` (category indices, kept in the given order): names, item total,
// centroid of the member directions and the spread around it.
DomainGroup summarize_group(const CategoryLayer& layer, std::vector<std::size_t> members);

}  // namespace zelvorin::pipeline::domain_groups
