#pragma once
// Records read from and written to Python dicts, derived from the same field lists as their
// JSON forms (support/record.hpp).
//
// Reading accepts a dict, any collections.abc.Mapping, or a dataclass instance; keys must be
// str; unknown keys are ignored unread; a field given twice is "duplicate field `x`"; a missing
// required field is "missing field `x`". A value of the wrong kind or range fails with the
// interpreter's own complaint as text. Every failure is one message text, which the callers
// put into messages of their own ("invalid PipelineConfig dict: {}").
//
// Every failure text is a Python str: a complaint of the interpreter's, or a key or name
// found in the input, goes into it whole, lone surrogates and NULs included.
//
// Writing makes a new dict with the keys in declaration order.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/bind/convert.hpp"
#include "support/format.hpp"
#include "support/record.hpp"

namespace zelvorin::bind {

namespace record_dict {

// A read failure with its message text, a Python str. (An exception object must be copyable,
// so it holds its own reference rather than a Ref; it lives only while the lock is held.)
class ReadError {
 public:
  explicit ReadError(std::string_view utf8);  // a text of the reader's own
  explicit ReadError(Ref text);
  ReadError(const ReadError& other) : text_(other.text_) { Py_XINCREF(text_); }
  ReadError& operator=(const ReadError&) = delete;
  ~ReadError() { Py_XDECREF(text_); }

  PyObject* text() const { return text_; }

 private:
  PyObject* text_;
};

// Key-value pairs of a mapping or dataclass instance, in its own order; each pair is held
// here, whatever the object does to itself meanwhile.
using Entries = std::vector<std::pair<Ref, Ref>>;
Entries entries_of(PyObject* object);

// Takes the pending Exception and returns its text; anything that is not an Exception (an
// interrupt, an internal fault) is left pending and rethrown as PythonError.
Ref take_exception_text();

// Runs a conversion of the interpreter's; its Exception becomes a ReadError with its text.
// Anything that is not an Exception (an interrupt, an internal fault) passes unchanged.
template <class F>
auto interpreter_conversion(F&& convert) -> decltype(convert()) {
  try {
    return convert();
  } catch (const PythonError&) {
    throw ReadError(take_exception_text());
  }
}

// A key's UTF-8 form for matching field names, or nullopt for a str that UTF-8 cannot hold
// (a lone surrogate): such a key names no field. A key that is not a str fails.
std::optional<std::string_view> key_text(PyObject* key);
std::uint64_t read_u64(PyObject* value);
std::int64_t read_i64(PyObject* value);
double read_f64(PyObject* value);
std::string read_string(PyObject* value);
bool read_bool(PyObject* value);
// The str that names a variant: the value itself, or the one key of a one-entry mapping.
Ref variant_name_of(PyObject* value);
[[noreturn]] void unknown_variant(PyObject* name, const std::string_view* names, std::size_t count);
std::vector<Ref> sequence_items(PyObject* value);
[[noreturn]] void out_of_range();

template <class M>
M read_value(PyObject* value);

template <record::Enum E>
E read_variant(PyObject* value) {
  Ref name = variant_name_of(value);
  if (auto text = key_text(name.get())) {
    if (auto found = record::find_variant<E>(*text)) return *found;
  }
  constexpr auto& names = record::variants_of<E>.names;
  unknown_variant(name.get(), names.data(), names.size());
}

// A record from key-value pairs already taken from a mapping, in their order, a key met twice
// included.
template <record::Record T>
T read_entries(const Entries& entries) {
  record::Builder<T> builder;
  for (auto& [key, value] : entries) {
    auto text = key_text(key.get());
    if (!text) continue;  // a str that UTF-8 cannot hold names no field either
    auto slot = builder.accept(*text);
    if (!slot) throw ReadError(slot.error());
    if (!*slot) continue;  // names no field: its value is not examined
    record::visit_field<T>(**slot, [&](const auto& field) {
      using M = typename std::remove_cvref_t<decltype(field)>::value_type;
      field.get(builder.record()) = read_value<M>(value.get());
    });
  }
  auto done = std::move(builder).finish();
  if (!done) throw ReadError(done.error());
  return std::move(*done);
}

template <record::Record T>
T read_record(PyObject* object) {
  return read_entries<T>(entries_of(object));
}

template <class M>
M read_integer(PyObject* value) {
  if constexpr (std::is_same_v<M, std::uint64_t> || std::is_same_v<M, unsigned long> ||
                std::is_same_v<M, unsigned long long>) {
    return static_cast<M>(read_u64(value));
  } else {
    // Narrower fields take the interpreter's signed conversion, then their own range.
    std::int64_t wide = read_i64(value);
    if (wide < static_cast<std::int64_t>(std::numeric_limits<M>::min()) ||
        (wide > 0 && static_cast<std::uint64_t>(wide) > static_cast<std::uint64_t>(std::numeric_limits<M>::max()))) {
      out_of_range();
    }
    return static_cast<M>(wide);
  }
}

template <class M>
M read_value(PyObject* value) {
  constexpr record::Kind kind = record::kind_of<M>;
  if constexpr (kind == record::Kind::Bool) {
    return read_bool(value);
  } else if constexpr (kind == record::Kind::Integer) {
    return read_integer<M>(value);
  } else if constexpr (kind == record::Kind::Float) {
    return read_f64(value);
  } else if constexpr (kind == record::Kind::String) {
    return read_string(value);
  } else if constexpr (kind == record::Kind::Enum) {
    return read_variant<M>(value);
  } else if constexpr (kind == record::Kind::Record) {
    return read_record<M>(value);
  } else if constexpr (kind == record::Kind::Optional) {
    if (value == Py_None) return M{};
    return M{read_value<typename M::value_type>(value)};
  } else if constexpr (kind == record::Kind::List) {
    M out;
    for (const Ref& item : sequence_items(value)) out.push_back(read_value<typename M::value_type>(item.get()));
    return out;
  } else {
    static_assert(kind == record::Kind::Pair);
    std::vector<Ref> items = sequence_items(value);
    if (items.size() != 2) {
      throw ReadError(text::format("expected a sequence of 2 elements, got {}", items.size()));
    }
    return M{read_value<typename M::first_type>(items[0].get()), read_value<typename M::second_type>(items[1].get())};
  }
}

template <class M>
Ref write_value(const M& value);

template <record::Record T>
Ref write_record(const T& value) {
  Ref dict = Ref::steal(PyDict_New());
  record::for_each_field<T>([&](const auto& field) {
    Ref item = write_value(field.get(value));
    Ref key = to_py(field.name);
    if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) throw_python_error();
  });
  return dict;
}

template <class M>
Ref write_value(const M& value) {
  constexpr record::Kind kind = record::kind_of<M>;
  if constexpr (kind == record::Kind::Bool) {
    return to_py_bool(value);
  } else if constexpr (kind == record::Kind::Integer) {
    if constexpr (std::is_signed_v<M>) {
      return Ref::steal(PyLong_FromLongLong(value));
    } else {
      return to_py(static_cast<std::uint64_t>(value));
    }
  } else if constexpr (kind == record::Kind::Float) {
    return to_py(value);
  } else if constexpr (kind == record::Kind::String) {
    return to_py(std::string_view(value));
  } else if constexpr (kind == record::Kind::Enum) {
    return to_py(record::variant_name(value));
  } else if constexpr (kind == record::Kind::Record) {
    return write_record(value);
  } else if constexpr (kind == record::Kind::Optional) {
    if (!value) return Ref::borrow(Py_None);
    return write_value(*value);
  } else if constexpr (kind == record::Kind::List) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(value.size())));
    for (std::size_t i = 0; i < value.size(); ++i) {
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), write_value(value[i]).release());
    }
    return list;
  } else {
    static_assert(kind == record::Kind::Pair);
    Ref first = write_value(value.first);
    Ref second = write_value(value.second);
    return Ref::steal(PyTuple_Pack(2, first.get(), second.get()));
  }
}

}  // namespace record_dict

// Reads a record; the error is the message text of the first failure, a Python str (callers
// raise it with a prefix of their own through raise_with_text).
template <record::Record T>
std::expected<T, Ref> record_from_dict(PyObject* object) {
  try {
    return record_dict::read_record<T>(object);
  } catch (const record_dict::ReadError& e) {
    return std::unexpected(Ref::borrow(e.text()));
  }
}

// A new dict of the record's fields in declaration order (throws PythonError on failure).
template <record::Record T>
Ref record_to_dict(const T& value) {
  return record_dict::write_record(value);
}

// What `read` returns; a reader's failure becomes ValueError "<prefix><the reader's message>".
template <class Read>
auto read_or_raise(const char* prefix, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const record_dict::ReadError& e) {
    raise_with_text(PyExc_ValueError, prefix, e.text());
  }
}

// The record read, or ValueError "<prefix><the reader's message>".
template <record::Record T>
T record_from_dict_or_raise(PyObject* object, const char* prefix) {
  return read_or_raise(prefix, [&] { return record_dict::read_record<T>(object); });
}

// What `write` returns; an Exception raised while it writes becomes ValueError "<prefix><its
// text>". Anything else (an interrupt) passes through as it is.
template <class Write>
Ref written_or_raise(const char* prefix, Write&& write) {
  try {
    return write();
  } catch (const PythonError&) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
    Ref failure = take_pending_exception();
    raise_with_text(PyExc_ValueError, prefix, str_for_message(failure.get()).get());
  }
}

// The record's dict, or ValueError "<prefix><the failure's text>".
template <record::Record T>
Ref record_to_dict_or_raise(const T& value, const char* prefix) {
  return written_or_raise(prefix, [&] { return record_to_dict(value); });
}

}  // namespace zelvorin::bind
