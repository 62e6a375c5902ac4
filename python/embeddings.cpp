#include "python/embeddings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "python/bind/convert.hpp"
#include "python/bind/error.hpp"
#include "python/bind/ref.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"
#include "support/row_check.hpp"

namespace zelvorin::python::embedding_args {

namespace {

using bind::Ref;

// Sequences other than lists and tuples report a length they may not keep: it sizes the
// reservation only up to this many items, and the list grows past it as items arrive.
constexpr std::size_t kReserveBound = 4096;

// How much longer than due an input may be and still be read in full, at the least.
constexpr std::size_t kReadInFullSlack = 64;

// No limit on what is read.
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// A length other than due, refused by the due check.
[[noreturn]] void refuse(const Due& due, std::size_t got) {
  due.check(due.length, got);
  contract_failure(text::format("a length check let {} pass where {} is due", got, due.length));
}

std::size_t limit_of(const std::optional<Due>& due) { return due ? read_in_full_limit(due->length) : kUnlimited; }

enum class Element { F64, F32 };

// A read of a NumPy array's buffer, given back on every path out.
class ArrayView {
 public:
  ArrayView() = default;
  ArrayView(const ArrayView&) = delete;
  ArrayView& operator=(const ArrayView&) = delete;
  ~ArrayView() {
    if (held_) PyBuffer_Release(&view_);
  }

  // Whether `object` is an ndarray of `ndim` dimensions whose elements are native float64 or
  // float32, its buffer then held; every other object is left to the sequence path.
  bool open(PyObject* object, int ndim);
  // Whether `open` met an ndarray buffer of `ndim` dimensions, whatever its element type: its
  // extents can be read.
  bool shaped() const { return shaped_; }

  Element element() const { return element_; }
  std::size_t extent(int axis) const { return static_cast<std::size_t>(view_.shape[axis]); }
  std::size_t count() const {
    std::size_t n = 1;
    for (int axis = 0; axis < view_.ndim; ++axis) n *= extent(axis);
    return n;
  }
  // Whether the data is C-contiguous; anything else that passes `require_dense` is Fortran.
  bool row_major() const { return PyBuffer_IsContiguous(&view_, 'C') != 0; }
  void require_dense() const {
    auto address = reinterpret_cast<std::uintptr_t>(view_.buf);
    std::size_t align = element_ == Element::F64 ? alignof(double) : alignof(float);
    bool contiguous = PyBuffer_IsContiguous(&view_, 'C') != 0 || PyBuffer_IsContiguous(&view_, 'F') != 0;
    if (!contiguous || address % align != 0) bind::raise_type_error("The given array is not contiguous or is misaligned.");
  }
  template <class T>
  std::span<const T> values() const {
    return {static_cast<const T*>(view_.buf), count()};
  }

 private:
  Py_buffer view_{};
  bool held_ = false;
  bool shaped_ = false;
  Element element_ = Element::F64;
};

// Native byte order on this little-endian target: no prefix, '@', '=' or '<'.
std::optional<Element> element_of(const char* format, Py_ssize_t itemsize) {
  if (format == nullptr) return std::nullopt;
  std::string_view f(format);
  if (!f.empty() && (f[0] == '@' || f[0] == '=' || f[0] == '<')) f.remove_prefix(1);
  if (f == "d" && itemsize == sizeof(double)) return Element::F64;
  if (f == "f" && itemsize == sizeof(float)) return Element::F32;
  return std::nullopt;
}

// numpy.ndarray when NumPy is already loaded; NumPy is never imported here, since an array can
// only exist once something else has imported it.
bool is_ndarray(PyObject* object) {
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* numpy = PyDict_GetItemString(modules, "numpy");  // borrowed
  if (numpy == nullptr) return false;
  Ref ndarray = Ref::steal_or_null(PyObject_GetAttrString(numpy, "ndarray"));
  if (!ndarray) {
    PyErr_Clear();  // a half-initialised or stand-in module: treat the object as a plain sequence
    return false;
  }
  int found = PyObject_IsInstance(object, ndarray.get());
  if (found < 0) bind::throw_python_error();
  return found == 1;
}

bool ArrayView::open(PyObject* object, int ndim) {
  if (!is_ndarray(object)) return false;
  if (PyObject_GetBuffer(object, &view_, PyBUF_RECORDS_RO) != 0) {
    // Element types without a buffer form (datetimes, durations) are arrays of another element
    // type like any other: their items go through the sequence path.
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_BufferError)) {
      bind::throw_python_error();
    }
    PyErr_Clear();
    return false;
  }
  held_ = true;
  shaped_ = view_.ndim == ndim;
  std::optional<Element> element = element_of(view_.format, view_.itemsize);
  if (!shaped_ || !element) return false;
  element_ = *element;
  return true;
}

std::string value_text(double v) { return text::format("{}", v); }

[[noreturn]] void raise_str_given() { bind::raise_type_error("a 'str' cannot be read where a list is expected"); }

// A sequence (never a str) whose items `read` converts, in order. Lists and tuples know their
// length; any other sequence's reported length sizes the reservation only up to a bound. A
// sequence that reports more than `limit` items is read no further than that once it is seen to
// hold more: the length it reports comes back instead. One that reports more than it holds is
// read to its end, so a length alone never refuses it.
template <class T, class Read>
std::expected<std::vector<T>, std::size_t> read_items(PyObject* object, Read read, std::size_t limit) {
  if (PyUnicode_Check(object)) raise_str_given();
  if (!PySequence_Check(object)) {
    bind::raise_type_error(text::format("'{}' object is not an instance of 'Sequence'", bind::type_name(object)));
  }
  std::vector<T> out;
  Py_ssize_t size = PySequence_Size(object);
  if (size < 0) {
    PyErr_Clear();
    size = 0;
  }
  const auto reported = static_cast<std::size_t>(size);
  bool exact = PyList_CheckExact(object) || PyTuple_CheckExact(object);
  out.reserve(std::min(exact ? reported : std::min(reported, kReserveBound), limit));
  const std::size_t last = reported > limit ? limit : kUnlimited;
  Ref iterator = Ref::steal(PyObject_GetIter(object));
  while (Ref item = Ref::steal_or_null(PyIter_Next(iterator.get()))) {
    if (out.size() == last) return std::unexpected(reported);
    out.push_back(read(item.get()));
  }
  if (PyErr_Occurred()) bind::throw_python_error();
  return out;
}

template <class T, class Read>
std::vector<T> read_all_items(PyObject* object, Read read) {
  return *read_items<T>(object, read, kUnlimited);
}

// The items of a sequence, refused by `due` when they are vastly more than it.
template <class T, class Read>
std::vector<T> read_due_items(PyObject* object, Read read, const std::optional<Due>& due) {
  auto items = read_items<T>(object, read, limit_of(due));
  if (!items) refuse(*due, items.error());
  return std::move(*items);
}

// One embedding, or one row of a sequence batch, read item by item.
std::vector<double> read_sequence(PyObject* object) { return read_all_items<double>(object, bind::to_f64); }

// The same, refused by `due` when vastly longer than it.
std::vector<double> read_due_sequence(PyObject* object, const std::optional<Due>& due) {
  return read_due_items<double>(object, bind::to_f64, due);
}

// The array's values widened (float32) or gathered (Fortran order) into row-major order.
std::vector<double> row_major_copy(const ArrayView& array, std::size_t n, std::size_t d) {
  std::vector<double> out(n * d);
  bool row_major = array.row_major();
  auto gather = [&](auto values) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < d; ++j) out[i * d + j] = static_cast<double>(values[row_major ? i * d + j : j * n + i]);
    }
  };
  if (array.element() == Element::F64) {
    gather(array.values<double>());
  } else {
    gather(array.values<float>());
  }
  return out;
}

// n rows of d values cut from a row-major run of n * d values.
std::vector<std::vector<double>> rows_from_f64_array(std::span<const double> values, std::size_t n, std::size_t d) {
  std::vector<std::vector<double>> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto row = values.subspan(i * d, d);
    rows.emplace_back(row.begin(), row.end());
  }
  return rows;
}

// One embedding read without the finiteness check; one vastly longer than `due` is refused
// before a value is copied.
std::vector<double> read_embedding(PyObject* object, const std::optional<Due>& due) {
  if (ArrayView array; array.open(object, 1)) {
    std::vector<double> out;
    if (array.count() != 0) {
      array.require_dense();
      if (array.count() > limit_of(due)) refuse(*due, array.count());
      if (array.element() == Element::F64) {
        auto values = array.values<double>();
        out.assign(values.begin(), values.end());
      } else {
        auto values = array.values<float>();
        out.assign(values.begin(), values.end());
      }
    }
    return out;
  }
  return read_due_sequence(object, due);
}

// A pending argument's values, or the object kept unread with the length it says.
template <class T, class Read>
PendingArgument<T> read_pending(PyObject* object, Read read) {
  auto items = read_items<T>(object, read, kArgumentItems);
  if (items) return {std::move(*items), Ref(), 0};
  return {{}, Ref::borrow(object), items.error()};
}

// The values of a pending argument, the unread one put to `due` first.
template <class T, class Read>
std::vector<T> take_pending(PendingArgument<T>&& argument, const Due& due, const char* name, Read read) {
  if (!argument.unread) return std::move(argument.values);
  if (argument.stated > read_in_full_limit(due.length)) refuse(due, argument.stated);
  return bind::with_arg_name(name, [&] { return read_due_items<T>(argument.unread.get(), read, due); });
}

}  // namespace

std::size_t read_in_full_limit(std::size_t due) {
  // Twice what is due, and some slack for short inputs; a sum past the largest size means no limit.
  const std::size_t twice = due > kUnlimited / 2 ? kUnlimited : 2 * due;
  return twice > kUnlimited - kReadInFullSlack ? kUnlimited : twice + kReadInFullSlack;
}

void check_finite(std::span<const double> values) {
  if (const auto i = row_check::first_non_finite(values)) {
    bind::raise_value_error(text::format("embedding values must be finite (no NaN or Inf), found {} at index {}",
                                         value_text(values[*i]), *i));
  }
}

void check_finite_rows(std::span<const std::vector<double>> rows) {
  if (const auto cell = row_check::first_non_finite_cell(rows)) {
    bind::raise_value_error(text::format("embedding values must be finite (no NaN or Inf), found {} at [{}][{}]",
                                         value_text(rows[cell->row][cell->column]), cell->row, cell->column));
  }
}

std::expected<std::vector<double>, std::size_t> extract_sequence(PyObject* object, std::size_t limit) {
  return read_items<double>(object, bind::to_f64, limit);
}

PendingArgument<double> pending_sequence(PyObject* object) { return read_pending<double>(object, bind::to_f64); }

PendingArgument<std::vector<double>> pending_rows(PyObject* object) {
  return read_pending<std::vector<double>>(object, read_sequence);
}

std::vector<double> take(PendingArgument<double>&& argument, const Due& due, const char* name) {
  return take_pending(std::move(argument), due, name, bind::to_f64);
}

std::vector<std::vector<double>> take(PendingArgument<std::vector<double>>&& argument, const Due& due,
                                      const char* name) {
  return take_pending(std::move(argument), due, name, read_sequence);
}

std::vector<std::string> extract_texts(PyObject* object) {
  return read_all_items<std::string>(object, bind::to_string);
}

std::vector<double> extract_embedding(PyObject* object, const std::optional<Due>& due) {
  std::vector<double> out = read_embedding(object, due);
  check_finite(out);
  if (due) due->check(due->length, out.size());
  return out;
}

std::vector<Ref> extract_items(PyObject* object, void (*check)(PyObject* item)) {
  return read_all_items<Ref>(object, [&](PyObject* item) {
    check(item);
    return Ref::borrow(item);
  });
}

std::vector<std::vector<double>> extract_embedding_batch(PyObject* object, const ShapeCheck& check,
                                                         const BatchDue& due) {
  {  // the buffer is given back before any row is read item by item
    ArrayView array;
    const bool floats = array.open(object, 2);
    if (array.shaped() && (array.extent(0) == 0 || array.extent(1) == 0)) {
      // No values at all, however many rows it claims and whatever its element type: its shape
      // is all there is to check.
      check(array.extent(0), array.extent(1));
      return std::vector<std::vector<double>>(array.extent(0));
    }
    if (floats) {
      std::size_t n = array.extent(0);
      std::size_t d = array.extent(1);
      array.require_dense();
      if (n > limit_of(due.rows)) refuse(*due.rows, n);
      if (d > limit_of(due.width)) refuse(*due.width, d);
      // A row-major float64 array is read in place; every other layout is first put in that form.
      if (array.element() == Element::F64 && array.row_major()) {
        check_finite(array.values<double>());
        check(n, d);
        return rows_from_f64_array(array.values<double>(), n, d);
      }
      std::vector<double> values = row_major_copy(array, n, d);
      check_finite(values);
      check(n, d);
      return rows_from_f64_array(values, n, d);
    }
  }
  // Each row is put to the width it is due as it is met, the rows' count once it is seen to be
  // vastly more than due.
  std::vector<std::vector<double>> rows = read_due_items<std::vector<double>>(
      object, [&](PyObject* row) { return read_due_sequence(row, due.width); }, due.rows);
  // Every row is read before any value is tested, so a type error anywhere wins over a NaN.
  check_finite_rows(rows);
  check(rows.size(), rows.empty() ? 0 : rows[0].size());
  return rows;
}

std::vector<std::vector<double>> extract_embedding_batch(PyObject* object) {
  return extract_embedding_batch(object, [](std::size_t, std::size_t) {});
}

std::vector<std::vector<double>> extract_labelled_batch(PyObject* object, std::size_t labels,
                                                        const std::optional<Due>& width) {
  const Due rows{labels, check_category_count};
  return extract_embedding_batch(
      object, [&](std::size_t n, std::size_t) { rows.check(rows.length, n); }, {.rows = rows, .width = width});
}

embed::RadialStrategy parse_radial(PyObject* object) {
  if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 != nullptr) {
      std::string_view given(utf8, static_cast<std::size_t>(size));
      if (given == "magnitude") return embed::RadialStrategy::magnitude();
      bind::raise_value_error(text::format("unknown radial strategy '{}': expected 'magnitude' or a float", given));
    }
    PyErr_Clear();  // lone surrogates: not readable text, so read like any other non-number below
  }
  try {
    return embed::RadialStrategy::fixed(bind::to_f64(object));
  } catch (const bind::PythonError&) {
    PyErr_Clear();
    bind::raise_value_error("radial must be 'magnitude' or a float value");
  }
}

void check_query_dimension(std::size_t expected, std::size_t got) {
  if (expected != got) bind::raise_value_error(text::format("query dimension mismatch: expected {}, got {}", expected, got));
}

void check_category_count(std::size_t categories, std::size_t embeddings) {
  if (categories != embeddings) {
    bind::raise_value_error(text::format("categories length ({}) != embeddings length ({})", categories, embeddings));
  }
}

}  // namespace zelvorin::python::embedding_args
