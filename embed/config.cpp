/*
 * Converts projection kinds to their names and back, using two name tables indexed by the kind's
 * numeric code. Both forward lookups share one range check; the reverse search accepts only the
 * variant names and, on a miss, lists every accepted name.
 */
#include "embed/config.hpp"

#include "support/contract.hpp"

namespace zelvorin::embed {
namespace {

constexpr std::array<std::string_view, 4> kVariantNames = {"Pca", "KernelPca", "LaplacianEigenmap",
                                                           "UmapSphere"};
constexpr std::array<std::string_view, 4> kShortNames = {"pca", "kernel_pca", "laplacian_eigenmap",
                                                         "umap_sphere"};

// A kind cast from an out-of-range number fails the contract here instead of reading past either
// table.
std::size_t code(ProjectionKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  require(index < kVariantNames.size(), "ProjectionKind out of range");
  return index;
}

}  // namespace

std::string_view variant_name(ProjectionKind kind) { return kVariantNames[code(kind)]; }

std::string_view short_name(ProjectionKind kind) { return kShortNames[code(kind)]; }

std::expected<ProjectionKind, std::string> variant_index(std::string_view name) {
  for (std::size_t i = 0; i < kVariantNames.size(); ++i) {
    // This relies on position i of kVariantNames naming kProjectionKinds[i], so the tables must
    // stay in the same order.
    if (kVariantNames[i] == name) return kProjectionKinds[i];
  }
  std::string message = "unknown variant `";
  message.append(name);
  message += "`, expected one of ";
  for (std::size_t i = 0; i < kVariantNames.size(); ++i) {
    if (i > 0) message += ", ";
    message += '`';
    message.append(kVariantNames[i]);
    message += '`';
  }
  return std::unexpected(std::move(message));
}

}  // namespace zelvorin::embed
