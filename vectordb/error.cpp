/*
 * Renders each VectorStoreError variant as its fixed message by visiting the stored variant with
 * one Describe overload per alternative. std::visit needs an overload for every alternative, so a
 * new variant without a Describe case fails to compile.
 */
#include "vectordb/error.hpp"

#include <cstdint>

#include "support/format.hpp"

namespace zelvorin::vectordb {

namespace {

struct Describe {
  std::string operator()(const VectorStoreError::ConnectionFailed& e) const {
    return text::format("connection failed: {}", e.message);
  }
  std::string operator()(const VectorStoreError::CollectionNotFound& e) const {
    return text::format("collection not found: {}", e.name);
  }
  std::string operator()(const VectorStoreError::DimensionMismatch& e) const {
    return text::format("dimension mismatch: expected {}, got {}", e.expected, e.got);
  }
  std::string operator()(const VectorStoreError::RecordNotFound& e) const {
    return text::format("record not found: {}", e.id);
  }
  std::string operator()(const VectorStoreError::Backend& e) const {
    return text::format("backend error: {}", e.message);
  }
  std::string operator()(const VectorStoreError::Serialization& e) const {
    return text::format("serialization error: {}", e.message);
  }
  std::string operator()(const VectorStoreError::InvalidConfiguration& e) const {
    return text::format("invalid configuration: {}", e.message);
  }
  std::string operator()(const VectorStoreError::PipelineNotBuilt&) const {
    return "pipeline not built \u2014 call build_pipeline() first";
  }
  std::string operator()(const VectorStoreError::InsufficientData& e) const {
    return text::format("insufficient data: {}", e.message);
  }
  std::string operator()(const VectorStoreError::RateLimited& e) const {
    std::string out = "rate limited by backend";
    // Without a retry hint the message has no suffix.
    if (e.retry_after) {
      // Whole milliseconds, truncated; a duration is never negative here.
      const auto ms = static_cast<std::uint64_t>(e.retry_after->count()) / 1'000'000u;
      out += text::format(" (retry after {}ms)", ms);
    }
    return out;
  }
  std::string operator()(const VectorStoreError::ResponseTooLarge& e) const {
    return text::format("response size {} exceeds cap of {} bytes", e.size, e.cap);
  }
};

}  // namespace

// The message is built anew on each call, not stored.
std::string VectorStoreError::message() const { return std::visit(Describe{}, detail_); }

}  // namespace zelvorin::vectordb
