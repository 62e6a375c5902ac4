#include "python/vectordb_store.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "python/bind/declare.hpp"
#include "python/embeddings.hpp"
#include "support/format.hpp"
#include "support/json/json_reader.hpp"

namespace zelvorin::python {
namespace store_conversions {
namespace {

using bind::Ref;

constexpr const char* kMetadataFault = "metadata value error: ";

[[noreturn]] void metadata_fault(std::string_view message) {
  bind::raise_value_error(text::format("{}{}", kMetadataFault, message));
}

// A str of the metadata, key or value, as UTF-8. One that UTF-8 cannot hold (a lone surrogate)
// has no JSON form: the codec's complaint, which shows the character escaped, is the fault.
std::string metadata_text(PyObject* value) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(value, &size)) return std::string(data, static_cast<std::size_t>(size));
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) bind::throw_python_error();
  Ref failure = bind::take_pending_exception();
  bind::raise_with_text(PyExc_ValueError, kMetadataFault, bind::str_for_message(failure.get()).get());
}

// A Python value as a JSON value. Containers are followed at most as deep as a JSON document
// may nest, and a container met again inside itself is refused, so neither a cycle nor a very
// deep value can exhaust the stack.
class MetadataReader {
 public:
  json::Value read(PyObject* value) {
    if (value == Py_None) return nullptr;
    if (PyBool_Check(value)) return value == Py_True;
    if (PyLong_Check(value)) return integer(value);
    if (PyFloat_Check(value)) return PyFloat_AS_DOUBLE(value);  // not finite: null
    if (PyUnicode_Check(value)) return metadata_text(value);
    if (open_.size() >= json::kMaxDepth) metadata_fault(text::format("nested deeper than {} levels", json::kMaxDepth));
    if (std::ranges::find(open_, value) != open_.end()) metadata_fault("a container holds itself");
    open_.push_back(value);
    json::Value read_value = container(value);
    open_.pop_back();
    return read_value;
  }

 private:
  static json::Value integer(PyObject* value) {
    int overflow = 0;
    const long long signed_value = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (signed_value == -1 && PyErr_Occurred()) bind::throw_python_error();
    if (overflow == 0) return static_cast<std::int64_t>(signed_value);  // non-negative: unsigned
    if (overflow > 0) {
      const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(value);
      if (!(unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
        return static_cast<std::uint64_t>(unsigned_value);
      }
      PyErr_Clear();
    }
    metadata_fault("int outside the 64-bit signed and unsigned range");
  }

  static bool is_mapping(PyObject* value) {
    if (PyDict_Check(value)) return true;
    Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
    Ref mapping = Ref::steal(PyObject_GetAttrString(abc.get(), "Mapping"));
    const int found = PyObject_IsInstance(value, mapping.get());
    if (found < 0) bind::throw_python_error();
    return found == 1;
  }

  json::Value container(PyObject* value) {
    if (PyList_Check(value) || PyTuple_Check(value) || PyAnySet_Check(value)) return array(value);
    if (is_mapping(value)) return object(value);
    if (PySequence_Check(value) && !PyUnicode_Check(value)) return array(value);
    metadata_fault(text::format("'{}' object has no JSON form", bind::type_name(value)));
  }

  json::Value array(PyObject* value) {
    json::Array out;
    Ref iterator = Ref::steal(PyObject_GetIter(value));
    while (Ref item = Ref::steal_or_null(PyIter_Next(iterator.get()))) out.push_back(read(item.get()));
    if (PyErr_Occurred()) bind::throw_python_error();
    return out;
  }

  // The entries are copied out first: reading a value may run code that changes the mapping.
  json::Value object(PyObject* value) {
    json::Object out;
    Ref items = Ref::steal(PyMapping_Items(value));
    Ref entries = Ref::steal(PySequence_Fast(items.get(), "mapping items are not a sequence"));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(entries.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* pair = PySequence_Fast_GET_ITEM(entries.get(), i);
      if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) metadata_fault("mapping items are not pairs");
      PyObject* key = PyTuple_GET_ITEM(pair, 0);
      if (!PyUnicode_Check(key)) metadata_fault(text::format("object key of type '{}' is not a str", bind::type_name(key)));
      out.insert_or_assign(metadata_text(key), read(PyTuple_GET_ITEM(pair, 1)));
    }
    return out;
  }

  std::vector<PyObject*> open_;  // the containers being read, outermost first
};

// The plain dictionary lookup (no __getitem__ or __missing__ of a subclass); held, or null.
Ref lookup(PyObject* dict, const char* key) {
  PyObject* found = PyDict_GetItemString(dict, key);  // borrowed
  return found == nullptr ? Ref() : Ref::borrow(found);
}

vectordb::Metadata metadata_of(PyObject* given) {
  vectordb::Metadata metadata;
  if (!PyDict_Check(given)) bind::raise_value_error("'metadata' must be a dict");
  // The stored entries, held: converting a value may run code that changes the dict.
  Ref entries = Ref::steal(PyDict_Items(given));
  const Py_ssize_t n = PyList_GET_SIZE(entries.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GET_ITEM(entries.get(), i);
    PyObject* given_key = PyTuple_GET_ITEM(pair, 0);
    if (!PyUnicode_Check(given_key)) bind::raise_not_instance(given_key, "str");
    std::string key = metadata_text(given_key);
    metadata.insert_or_assign(std::move(key), MetadataReader().read(PyTuple_GET_ITEM(pair, 1)));
  }
  return metadata;
}

}  // namespace

std::expected<vectordb::VectorRecord, std::size_t> record_from_dict(PyObject* dict, std::size_t dimension) {
  vectordb::VectorRecord record;
  Ref id = lookup(dict, "id");
  if (!id) bind::raise_value_error("record missing 'id'");
  record.id = bind::to_string(id.get());
  Ref vector = lookup(dict, "vector");
  if (!vector) bind::raise_value_error("record missing 'vector'");
  auto values = embedding_args::extract_sequence(vector.get(), embedding_args::read_in_full_limit(dimension));
  if (!values) return std::unexpected(values.error());
  record.vector = std::move(*values);
  if (Ref metadata = lookup(dict, "metadata")) record.metadata = metadata_of(metadata.get());
  return record;
}

namespace {

// A new dict of a map's entries, str keys and each value converted as a JSON value.
template <class Map>
Ref dict_of(const Map& entries) {
  Ref dict = Ref::steal(PyDict_New());
  for (const auto& [key, member] : entries) {
    Ref v = json_value_to_py(member);
    if (PyDict_SetItem(dict.get(), bind::to_py(std::string_view(key)).get(), v.get()) != 0) bind::throw_python_error();
  }
  return dict;
}

}  // namespace

bind::Ref json_value_to_py(const vectordb::JsonValue& value) {
  struct ToPy {
    Ref operator()(std::monostate) const { return Ref::borrow(Py_None); }
    Ref operator()(bool b) const { return bind::to_py_bool(b); }
    Ref operator()(std::uint64_t v) const { return bind::to_py(v); }
    Ref operator()(std::int64_t v) const { return Ref::steal(PyLong_FromLongLong(v)); }
    Ref operator()(double v) const { return bind::to_py(v); }
    Ref operator()(const std::string& s) const { return bind::to_py(std::string_view(s)); }
    Ref operator()(const json::Array& array) const {
      Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(array.size())));
      for (std::size_t i = 0; i < array.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), json_value_to_py(array[i]).release());
      }
      return list;
    }
    Ref operator()(const json::Object& object) const { return dict_of(object); }
  };
  return std::visit(ToPy{}, value.data());
}

bind::Ref metadata_to_py(const vectordb::Metadata& metadata) { return dict_of(metadata); }

void store_error_to_py(const vectordb::VectorStoreError& error) { bind::raise_runtime_error(error.message()); }

}  // namespace store_conversions

namespace {

using store_conversions::value_or_raise;

// The `records` argument: a sequence of dicts, checked as an argument; the dicts themselves
// are read by the body, whose faults carry no argument name.
struct RecordDicts {
  std::vector<bind::Ref> items;
};

}  // namespace
}  // namespace zelvorin::python

namespace zelvorin::bind {
template <>
struct Py<python::RecordDicts> {
  // Each item is refused as it is met, so a sequence of anything else fails at its first item.
  static python::RecordDicts from(PyObject* o) {
    return {python::embedding_args::extract_items(o, [](PyObject* item) {
      if (!PyDict_Check(item)) raise_not_instance(item, "dict");
    })};
  }
  static std::string annotation() { return "typing.Sequence[dict]"; }
};
}  // namespace zelvorin::bind

namespace zelvorin::python {
namespace {

PyInMemoryStore make_store(std::string collection, std::uint64_t dimension) {
  return {std::make_shared<const vectordb::InMemoryStore>(std::move(collection), dimension),
          std::make_shared<const StoreRuntime>()};
}

void upsert(const PyInMemoryStore& s, RecordDicts records) {
  const std::size_t dimension = s.store->dimension();
  std::vector<vectordb::VectorRecord> converted;
  converted.reserve(records.items.size());
  std::optional<std::size_t> unread;  // the length of a vector far too long to be read
  for (const bind::Ref& dict : records.items) {
    auto record = store_conversions::record_from_dict(dict.get(), dimension);
    if (!record) {
      unread = record.error();
      break;
    }
    converted.push_back(std::move(*record));
  }
  value_or_raise(s.runtime->block_on(s.store->upsert(converted)));
  // The records before that vector are stored and its length refused, as the store itself does
  // with a vector of the wrong length; the records after it are not looked at.
  if (unread) store_conversions::store_error_to_py(vectordb::VectorStoreError::dimension_mismatch(dimension, *unread));
}

std::uint64_t count(const PyInMemoryStore& s) { return value_or_raise(s.runtime->block_on(s.store->count())); }

std::string store_text(const PyInMemoryStore& s) {
  return text::format("InMemoryStore(collection={}, dimension={})", s.store->collection(), s.store->dimension());
}

}  // namespace

using bind::required;

const bind::ClassDef in_memory_store_class =
    bind::ClassBuilder<PyInMemoryStore>(
        "InMemoryStore",
        "In-memory vector store for testing and small datasets.\n\nUses brute-force cosine similarity \u2014 O(n) "
        "per query.\nPass this to VectorStoreBridge to build a zelvorin pipeline.")
        .constructor<&make_store>({required("collection"), required("dimension")},
                                  "Create an in-memory vector store.\n\nArgs:\n    collection: Name for this "
                                  "collection.\n    dimension: Dimensionality of stored vectors.")
        .method<&upsert>("upsert", {required("records")},
                         "Insert or update records.\n\nArgs:\n    records: List of dicts with keys 'id' (str), "
                         "'vector' (list[float]),\n        and optionally 'metadata' (dict).")
        .method<&count>("count", "Return the number of records in the store.")
        .length<&count>()
        .repr<&store_text>()
        .build();

}  // namespace zelvorin::python
