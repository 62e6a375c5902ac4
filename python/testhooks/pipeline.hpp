#pragma once
// Test hooks that show a Pipeline's item positions, the ground truth of its queries.

#include "python/bind/table.hpp"

namespace zelvorin::testhooks {

// pipeline_points(labels, embeddings) -> list[tuple[str, list[float]]]: each item's id and its
// point on the sphere (x, y, z), in item order, for the pipeline built with default settings.
extern const bind::FunctionDef pipeline_points_function;

// similar_answer(labels, embeddings, query, min_cosine) -> list[tuple[str, str, float, float, float]]:
// the dispatcher's answer to a similarity question, each hit's id, category, distance, certainty
// and intensity in its order, for the pipeline built with default settings.
extern const bind::FunctionDef similar_answer_function;

}  // namespace zelvorin::testhooks
