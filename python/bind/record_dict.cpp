#include "python/bind/record_dict.hpp"

#include "support/format.hpp"

namespace zelvorin::bind::record_dict {
namespace {

[[noreturn]] void fail(std::string message) { throw ReadError{std::move(message)}; }

std::string not_instance_text(PyObject* object, std::string_view expected) {
  if (object == Py_None) return text::format("'None' is not an instance of '{}'", expected);
  return text::format("'{}' object is not an instance of '{}'", type_name(object), expected);
}

bool is_mapping(PyObject* object) {
  if (PyDict_Check(object)) return true;
  Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
  Ref mapping = Ref::steal(PyObject_GetAttrString(abc.get(), "Mapping"));
  int found = PyObject_IsInstance(object, mapping.get());
  if (found < 0) throw_python_error();
  return found == 1;
}

// A dataclass instance: keys from __dataclass_fields__, values from the instance's __dict__.
Entries dataclass_entries(PyObject* object, PyObject* fields) {
  if (!PyDict_Check(fields)) fail(not_instance_text(fields, "dict"));
  Ref values = Ref::steal_or_null(PyObject_GetAttrString(object, "__dict__"));
  if (!values) fail(take_exception_text());
  if (!PyDict_Check(values.get())) fail(not_instance_text(values.get(), "dict"));
  Entries entries;
  PyObject* key;
  PyObject* unused;
  Py_ssize_t pos = 0;
  while (PyDict_Next(fields, &pos, &key, &unused)) {
    PyObject* value = PyDict_GetItemWithError(values.get(), key);
    if (value == nullptr) {
      if (PyErr_Occurred()) fail(take_exception_text());
      Ref shown = Ref::steal(PyObject_Repr(key));
      fail(text::format("dataclass instance has no value for field {}", std::string_view(PyUnicode_AsUTF8(shown.get()))));
    }
    entries.emplace_back(Ref::borrow(key), Ref::borrow(value));
  }
  return entries;
}

// A mapping: asked once each for its keys, its values and its length. A mapping whose
// length disagrees with its lists is refused rather than read past them.
Entries mapping_entries(PyObject* object) {
  Ref keys, values;
  Py_ssize_t length;
  try {
    keys = Ref::steal(PyMapping_Keys(object));  // lists, whatever the mapping's views are
    values = Ref::steal(PyMapping_Values(object));
    length = PyObject_Size(object);
    if (length < 0) throw_python_error();
  } catch (const PythonError&) {
    fail(take_exception_text());
  }
  Py_ssize_t key_count = PyList_GET_SIZE(keys.get());
  Py_ssize_t value_count = PyList_GET_SIZE(values.get());
  if (length != key_count || length != value_count) {
    fail(text::format("mapping reports length {} but has {} keys and {} values", length, key_count, value_count));
  }
  Entries entries;
  entries.reserve(static_cast<std::size_t>(length));
  for (Py_ssize_t i = 0; i < length; ++i) {
    entries.emplace_back(Ref::borrow(PyList_GET_ITEM(keys.get(), i)), Ref::borrow(PyList_GET_ITEM(values.get(), i)));
  }
  return entries;
}

}  // namespace

std::string take_exception_text() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_python_error();  // not ours to swallow
  Ref exception = take_pending_exception();
  return text_of(exception.get());
}

Entries entries_of(PyObject* object) {
  Ref fields = Ref::steal_or_null(PyObject_GetAttrString(object, "__dataclass_fields__"));
  if (fields) return dataclass_entries(object, fields.get());
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) fail(take_exception_text());
  PyErr_Clear();
  if (!interpreter_conversion([&] { return is_mapping(object); })) fail(not_instance_text(object, "Mapping"));
  return mapping_entries(object);
}

std::string_view key_text(PyObject* key) {
  if (!PyUnicode_Check(key)) fail(not_instance_text(key, "str"));
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(key, &size);
  if (data == nullptr) fail(take_exception_text());
  return std::string_view(data, static_cast<std::size_t>(size));
}

std::uint64_t read_u64(PyObject* value) {
  return interpreter_conversion([&] { return to_u64(value); });
}

std::int64_t read_i64(PyObject* value) {
  return interpreter_conversion([&] {
    Ref index = PyLong_CheckExact(value) ? Ref::borrow(value) : Ref::steal(PyNumber_Index(value));
    long long wide = PyLong_AsLongLong(index.get());
    if (wide == -1 && PyErr_Occurred()) throw_python_error();
    return static_cast<std::int64_t>(wide);
  });
}

double read_f64(PyObject* value) {
  return interpreter_conversion([&] { return to_f64(value); });
}

std::string read_string(PyObject* value) {
  if (!PyUnicode_Check(value)) fail(not_instance_text(value, "str"));
  return std::string(key_text(value));
}

bool read_bool(PyObject* value) {
  if (!PyBool_Check(value)) fail(not_instance_text(value, "bool"));
  return value == Py_True;
}

// A variant name: a str, or a mapping with exactly one entry whose key is a str (its value is
// ignored).
std::string variant_text(PyObject* value) {
  if (PyUnicode_Check(value)) return std::string(key_text(value));
  if (!interpreter_conversion([&] { return is_mapping(value); })) {
    fail(text::format("expected a variant name or a mapping with one entry, got {}", not_instance_text(value, "str")));
  }
  Entries entries = mapping_entries(value);
  if (entries.size() != 1) {
    fail(text::format("expected a mapping with exactly one entry naming a variant, got {} entries", entries.size()));
  }
  return std::string(key_text(entries.front().first.get()));
}

std::vector<Ref> sequence_items(PyObject* value) {
  if (PyUnicode_Check(value) || !PySequence_Check(value)) fail(not_instance_text(value, "Sequence"));
  Ref list = interpreter_conversion([&] { return Ref::steal(PySequence_List(value)); });
  std::vector<Ref> items;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) items.push_back(Ref::borrow(PyList_GET_ITEM(list.get(), i)));
  return items;
}

void out_of_range() { fail("out of range integral type conversion attempted"); }

}  // namespace zelvorin::bind::record_dict
