#include "python/bind/record_dict.hpp"

#include "support/format.hpp"

namespace zelvorin::bind::record_dict {
namespace {

[[noreturn]] void fail(std::string_view message) { throw ReadError(message); }
[[noreturn]] void fail(Ref message) { throw ReadError(std::move(message)); }

std::string not_instance_text(PyObject* object, std::string_view expected) {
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

// The value under `key` in the dict `values` as a new reference, or null (with an error set
// when the lookup itself failed).
PyObject* dict_item(PyObject* values, PyObject* key) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* value = nullptr;
  PyDict_GetItemRef(values, key, &value);
  return value;
#else
  PyObject* value = PyDict_GetItemWithError(values, key);
  Py_XINCREF(value);
  return value;
#endif
}

// A dataclass instance: keys from __dataclass_fields__, values from the instance's __dict__.
// The keys are taken as a list first: looking one up runs its __eq__, which may change
// __dataclass_fields__ and would free a key borrowed from it.
Entries dataclass_entries(PyObject* object, PyObject* fields) {
  if (!PyDict_Check(fields)) fail(not_instance_text(fields, "dict"));
  Ref keys = Ref::steal(PyDict_Keys(fields));
  Ref values = Ref::steal_or_null(PyObject_GetAttrString(object, "__dict__"));
  if (!values) fail(take_exception_text());
  if (!PyDict_Check(values.get())) fail(not_instance_text(values.get(), "dict"));
  Entries entries;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* key = PyList_GET_ITEM(keys.get(), i);  // the list is ours alone: it holds the key
    Ref value = Ref::steal_or_null(dict_item(values.get(), key));
    if (!value) {
      if (PyErr_Occurred()) fail(take_exception_text());
      Ref shown = repr_for_message(key);
      fail(Ref::steal(PyUnicode_FromFormat("dataclass instance has no value for field %U", shown.get())));
    }
    entries.emplace_back(Ref::borrow(key), std::move(value));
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

ReadError::ReadError(std::string_view utf8)
    : text_(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size()))) {
  if (text_ == nullptr) throw_python_error();
}

ReadError::ReadError(Ref text) : text_(text.release()) {}

Ref take_exception_text() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_python_error();  // not ours to swallow
  Ref exception = take_pending_exception();
  return str_for_message(exception.get());
}

Entries entries_of(PyObject* object) {
  Ref fields = Ref::steal_or_null(PyObject_GetAttrString(object, "__dataclass_fields__"));
  if (fields) return dataclass_entries(object, fields.get());
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) fail(take_exception_text());
  PyErr_Clear();
  if (!interpreter_conversion([&] { return is_mapping(object); })) fail(not_instance_text(object, "Mapping"));
  return mapping_entries(object);
}

std::optional<std::string_view> key_text(PyObject* key) {
  if (!PyUnicode_Check(key)) fail(not_instance_text(key, "str"));
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(key, &size);
  if (data == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw_python_error();
    PyErr_Clear();
    return std::nullopt;
  }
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
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) fail(take_exception_text());
  return std::string(data, static_cast<std::size_t>(size));
}

bool read_bool(PyObject* value) {
  if (!PyBool_Check(value)) fail(not_instance_text(value, "bool"));
  return value == Py_True;
}

// A variant name: a str, or a mapping with exactly one entry whose key is a str (its value is
// ignored).
Ref variant_name_of(PyObject* value) {
  if (PyUnicode_Check(value)) return Ref::borrow(value);
  if (!interpreter_conversion([&] { return is_mapping(value); })) {
    fail(text::format("expected a variant name or a mapping with one entry, got {}", not_instance_text(value, "str")));
  }
  Entries entries = mapping_entries(value);
  if (entries.size() != 1) {
    fail(text::format("expected a mapping with exactly one entry naming a variant, got {} entries", entries.size()));
  }
  PyObject* key = entries.front().first.get();
  if (!PyUnicode_Check(key)) fail(not_instance_text(key, "str"));
  return std::move(entries.front().first);
}

// The name goes into the message as the str it is, so one that UTF-8 cannot hold is shown too.
void unknown_variant(PyObject* name, const std::string_view* names, std::size_t count) {
  record::MessageAround around = record::unknown_variant_around(names, count);
  fail(Ref::steal(PyUnicode_FromFormat("%s%U%s", around.before.c_str(), name, around.after.c_str())));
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
