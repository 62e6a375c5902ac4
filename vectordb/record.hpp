#pragma once
// The records that cross the store interface. Metadata values are JSON value trees: numbers
// keep their kind (unsigned, signed, float) and objects keep their keys in byte order, so a
// value reads back the way it was written.

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/json/json_value.hpp"

namespace zelvorin::vectordb {

using JsonValue = json::Value;

// Free attributes of a record. Nothing sorts it: a traversal sees the map's own order.
using Metadata = std::unordered_map<std::string, JsonValue>;

struct VectorRecord {
  std::string id;
  std::vector<double> vector;
  Metadata metadata;
};

struct SearchHit {
  std::string id;
  std::optional<std::vector<double>> vector;  // absent when the store does not return it
  Metadata metadata;
  double score = 0;  // larger is more similar
};

struct RecordPage {
  std::vector<VectorRecord> records;
  std::optional<std::string> next_cursor;  // absent on the last page
};

// The entries to set on the record with this id.
using MetadataUpdate = std::pair<std::string, Metadata>;

}  // namespace zelvorin::vectordb
