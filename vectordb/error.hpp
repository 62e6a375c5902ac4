#pragma once
// The one error type of the store interface, shared by every store and by the bridge. Each
// variant has one fixed message; callers pass the value on, never re-word it.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "support/variant_queries.hpp"

namespace zelvorin::vectordb {

class VectorStoreError : public VariantQueries<VectorStoreError> {
 public:
  struct ConnectionFailed {
    std::string message;
  };
  struct CollectionNotFound {
    std::string name;
  };
  struct DimensionMismatch {
    std::size_t expected;
    std::size_t got;
  };
  struct RecordNotFound {
    std::string id;
  };
  struct Backend {
    std::string message;
  };
  struct Serialization {
    std::string message;
  };
  struct InvalidConfiguration {
    std::string message;
  };
  struct PipelineNotBuilt {};
  struct InsufficientData {
    std::string message;
  };
  struct RateLimited {
    std::optional<std::chrono::nanoseconds> retry_after;
  };
  struct ResponseTooLarge {
    std::size_t size;
    std::size_t cap;
  };
  using Detail = std::variant<ConnectionFailed, CollectionNotFound, DimensionMismatch, RecordNotFound, Backend,
                              Serialization, InvalidConfiguration, PipelineNotBuilt, InsufficientData, RateLimited,
                              ResponseTooLarge>;

  // From any variant, so a variant value converts where an error is expected.
  template <class V>
    requires std::constructible_from<Detail, V&&>
  VectorStoreError(V&& detail) : detail_(std::forward<V>(detail)) {}

  static VectorStoreError dimension_mismatch(std::size_t expected, std::size_t got) {
    return DimensionMismatch{expected, got};
  }
  static VectorStoreError invalid_configuration(std::string message) {
    return InvalidConfiguration{std::move(message)};
  }
  static VectorStoreError insufficient_data(std::string message) { return InsufficientData{std::move(message)}; }
  static VectorStoreError pipeline_not_built() { return PipelineNotBuilt{}; }

  const Detail& detail() const { return detail_; }

  // The fixed message, e.g. "dimension mismatch: expected 3, got 5".
  std::string message() const;

 private:
  Detail detail_;
};

// The outcome of every store and bridge operation.
template <class T>
using StoreResult = std::expected<T, VectorStoreError>;

}  // namespace zelvorin::vectordb
