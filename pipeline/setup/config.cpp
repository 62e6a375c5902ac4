/*
 * Names each projection kind three ways (the written variant name, a short display name, and the
 * reverse lookup from a variant name) and writes a configuration as a named member of an enclosing
 * JSON object.
 */
#include "pipeline/setup/config.hpp"

#include "support/contract.hpp"
#include "support/json/record_json.hpp"

namespace zelvorin::pipeline {
namespace {

using namespace std::string_view_literals;
constexpr std::array kShortNames = {"pca"sv, "kernel_pca"sv, "laplacian_eigenmap"sv, "umap_sphere"sv};
static_assert(kShortNames.size() == kProjectionKinds.size(), "one short name per projection kind");

}  // namespace

std::string_view variant_name(ProjectionKind kind) { return record::variant_name(kind); }

std::string_view short_name(ProjectionKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // A kind cast from a value outside 0 to 3 fails the contract rather than reading past the table.
  require(index < kShortNames.size(), "ProjectionKind out of range");
  return kShortNames[index];
}

std::expected<ProjectionKind, std::string> variant_index(std::string_view name) {
  return record::variant_from_name<ProjectionKind>(name);
}

void PipelineConfig::write_json(json::Writer& out, std::string_view member, const PipelineConfig& config) {
  out.key(member);
  json::write(out, config);
}

}  // namespace zelvorin::pipeline
