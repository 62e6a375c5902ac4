#pragma once
// Reading embeddings, query embeddings and the `radial` argument from Python objects. Each
// conversion runs with the interpreter lock held and hands back native values the caller owns,
// so the caller can release the lock before it calls into the library. Failures set a Python
// exception and throw PythonError; their messages carry no argument name.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "embed/projection.hpp"
#include "python/bind/python.hpp"
#include "python/bind/ref.hpp"

namespace zelvorin::python::embedding_args {

// The length an input is due, and the check that refuses any other length with its own error.
struct Due {
  std::size_t length;
  void (*check)(std::size_t expected, std::size_t got);
};

// The longest input that is still read in full before its length is put to the check of what it
// is due (twice that, and 64 more), so that its conversion errors come first as they always did:
// reading it costs about what reading one of the due length costs. A longer input is refused by the length it says (its shape,
// or its len()) once it is seen to hold more than this, before anything more of it is read.
std::size_t read_in_full_limit(std::size_t due);

// One embedding: a one-dimensional float64 or float32 NumPy array, or a sequence of numbers. With
// a `due` length, an input vastly longer is refused unread (`read_in_full_limit`), and one that
// was read is put to the check after its values passed the finiteness test.
std::vector<double> extract_embedding(PyObject* object, const std::optional<Due>& due = std::nullopt);

// The items of a sequence (a bare str refused as an embedding is), each held once `check` has
// passed it: the first item it refuses ends the reading.
std::vector<bind::Ref> extract_items(PyObject* object, void (*check)(PyObject* item));

// A batch: a two-dimensional float64 or float32 NumPy array (either memory order), or a
// sequence of rows. Rows keep their own lengths; a ragged batch comes back as given.
std::vector<std::vector<double>> extract_embedding_batch(PyObject* object);

// The shape of a batch, put to a check once its values are known to be good: the row count and
// the width (an array's, or a sequence's first row's; 0 without rows). An array's rows are not
// built yet, so a zero-width array of very many rows is refused at no cost; whatever the check
// refuses still comes after every reading error, as it would once the rows were built.
using ShapeCheck = std::function<void(std::size_t rows, std::size_t width)>;

// What a batch is due, where it is due anything: its row count, the width of every row. A batch
// vastly off either is refused unread as `extract_embedding` refuses; the rest stays with the
// `ShapeCheck`.
struct BatchDue {
  std::optional<Due> rows = std::nullopt;
  std::optional<Due> width = std::nullopt;
};

// A batch read as `extract_embedding_batch` reads it, its shape put to `check` first.
std::vector<std::vector<double>> extract_embedding_batch(PyObject* object, const ShapeCheck& check,
                                                         const BatchDue& due = {});

// A batch with one row per category label: a row count other than `labels` is refused
// (`check_category_count`) as a `ShapeCheck` refuses. Rows due a `width` are refused unread when
// vastly wider; the width check itself stays with the caller.
std::vector<std::vector<double>> extract_labelled_batch(PyObject* object, std::size_t labels,
                                                        const std::optional<Due>& width = std::nullopt);

// One embedding by the general sequence conversion only: any sequence of numbers, a NumPy
// array read element by element as one (whatever its memory layout); no finiteness check. One
// that says it holds more than `limit` values and does is read no further: the length it says
// comes back instead.
std::expected<std::vector<double>, std::size_t> extract_sequence(PyObject* object, std::size_t limit);

// An argument whose length can be put to what it is due only once the call's body knows that
// (the bridge's dimension, the number of category labels). It is read in its turn, its type
// errors named as the argument's, unless it says it holds more than `kArgumentItems` items and
// does: then it is kept unread, with the length it says, for `take`.
template <class T>
struct PendingArgument {
  std::vector<T> values;
  bind::Ref unread;
  std::size_t stated = 0;
};
inline constexpr std::size_t kArgumentItems = 4096;

// One embedding as an argument, by the general sequence conversion as `extract_sequence` reads it.
PendingArgument<double> pending_sequence(PyObject* object);

// Rows of numbers as an argument, by the general sequence conversion only: any sequence of
// sequences, a NumPy array read row by row as one; no finiteness check.
PendingArgument<std::vector<double>> pending_rows(PyObject* object);

// The values of a pending argument. One kept unread is refused by `due.check` when vastly longer
// than due (`read_in_full_limit`), and otherwise read now, a TypeError naming the argument `name`.
std::vector<double> take(PendingArgument<double>&& argument, const Due& due, const char* name);
std::vector<std::vector<double>> take(PendingArgument<std::vector<double>>&& argument, const Due& due,
                                      const char* name);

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
