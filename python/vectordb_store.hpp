#pragma once
// The Python InMemoryStore class, the runtime its operations are waited for in, and the
// conversions that the store and bridge classes share: record dicts in, JSON values out, store
// errors as exceptions.

#include <cstddef>
#include <expected>
#include <memory>
#include <utility>

#include "python/bind/gil.hpp"
#include "python/bind/types.hpp"
#include "vectordb/error.hpp"
#include "vectordb/in_memory_store.hpp"
#include "vectordb/record.hpp"
#include "vectordb/task.hpp"

namespace zelvorin::python {

// The context in which store and bridge operations are driven to completion. A task runs on
// the thread that waits for it, so the runtime holds no threads; it is shared like the store,
// and every holder of the store holds it too.
class StoreRuntime {
 public:
  // Runs the task to completion on the calling thread with the interpreter lock released; the
  // thread sleeps while the task waits (for the store's lock, say).
  template <class T>
  T block_on(vectordb::Task<T> task) const {
    return bind::without_gil([&] { return vectordb::wait(std::move(task)); });
  }
};

// The native value of an InMemoryStore object; nothing in it changes after construction.
struct PyInMemoryStore {
  std::shared_ptr<const vectordb::InMemoryStore> store;
  std::shared_ptr<const StoreRuntime> runtime;
};

extern const bind::ClassDef in_memory_store_class;

namespace store_conversions {

// A record dict ("id", "vector", optional "metadata") as a record for a store of `dimension`;
// raises on the first fault. A vector vastly longer than `dimension`
// (`embedding_args::read_in_full_limit`) is not read: the length it says comes back instead.
std::expected<vectordb::VectorRecord, std::size_t> record_from_dict(PyObject* dict, std::size_t dimension);

// A new Python object: objects become dicts with keys in the object's (byte) order.
bind::Ref json_value_to_py(const vectordb::JsonValue& value);

// A new dict of a record's metadata, keys in the map's own order.
bind::Ref metadata_to_py(const vectordb::Metadata& metadata);

// RuntimeError with the error's message.
[[noreturn]] void store_error_to_py(const vectordb::VectorStoreError& error);

// The value of a finished operation, or its error raised.
template <class T>
T value_or_raise(vectordb::StoreResult<T>&& result) {
  if (!result) store_error_to_py(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace store_conversions

}  // namespace zelvorin::python

namespace zelvorin::bind {

// Members only read the value, but they run with the interpreter lock released, and bridges
// borrow the object while they are made: the objects carry a borrow flag taken shared.
template <>
struct Bound<python::PyInMemoryStore>
    : BoundClass<BorrowedObject<python::PyInMemoryStore>, python::in_memory_store_class> {};

// A store error is a RuntimeError with the error's message.
template <>
struct ErrorOf<vectordb::VectorStoreError> {
  [[noreturn]] static void raise(const vectordb::VectorStoreError& e) { python::store_conversions::store_error_to_py(e); }
};

}  // namespace zelvorin::bind
