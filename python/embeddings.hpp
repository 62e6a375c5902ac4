#pragma once
// Reading embeddings, query embeddings and the `radial` argument from Python objects. Each
// conversion runs with the interpreter lock held and hands back native values the caller owns,
// so the caller can release the lock before it calls into the library. Failures set a Python
// exception and throw PythonError; their messages carry no argument name.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "embed/projection.hpp"
#include "python/bind/python.hpp"
#include "python/bind/ref.hpp"

namespace zelvorin::python::embedding_args {

// One embedding: a one-dimensional float64 or float32 NumPy array, or a sequence of numbers.
std::vector<double> extract_embedding(PyObject* object);

// The items of a sequence (a bare str refused as an embedding is), each held.
std::vector<bind::Ref> extract_items(PyObject* object);

// A batch: a two-dimensional float64 or float32 NumPy array (either memory order), or a
// sequence of rows. Rows keep their own lengths; a ragged batch comes back as given.
std::vector<std::vector<double>> extract_embedding_batch(PyObject* object);

// The shape of a batch, put to a check once its values are known to be good: the row count and
// the width (an array's, or a sequence's first row's; 0 without rows). An array's rows are not
// built yet, so a zero-width array of very many rows is refused at no cost; whatever the check
// refuses still comes after every reading error, as it would once the rows were built.
using ShapeCheck = std::function<void(std::size_t rows, std::size_t width)>;

// A batch read as `extract_embedding_batch` reads it, its shape put to `check` first.
std::vector<std::vector<double>> extract_embedding_batch(PyObject* object, const ShapeCheck& check);

// A batch with one row per category label: a row count other than `labels` is refused
// (`check_category_count`) as a `ShapeCheck` refuses.
std::vector<std::vector<double>> extract_labelled_batch(PyObject* object, std::size_t labels);

// One embedding by the general sequence conversion only: any sequence of numbers, a NumPy
// array read element by element as one (whatever its memory layout); no finiteness check.
std::vector<double> extract_sequence(PyObject* object);

// Rows of numbers by the general sequence conversion only: any sequence of sequences, a NumPy
// array read row by row as one; no finiteness check.
std::vector<std::vector<double>> extract_rows(PyObject* object);

// A sequence of texts (labels): a bare str is refused as an embedding is, and every item must
// be a str.
std::vector<std::string> extract_texts(PyObject* object);

// ValueError naming the first NaN or infinity and its position.
void check_finite(std::span<const double> values);
// The same for a batch of rows, naming the first offender by row and column.
void check_finite_rows(std::span<const std::vector<double>> rows);

// "magnitude", or anything the interpreter reads as a float (used as the fixed radius).
embed::RadialStrategy parse_radial(PyObject* object);

// ValueError unless a query embedding has the pipeline's dimension.
void check_query_dimension(std::size_t expected, std::size_t got);

// ValueError unless there is one embedding per category label.
void check_category_count(std::size_t categories, std::size_t embeddings);

}  // namespace zelvorin::python::embedding_args
