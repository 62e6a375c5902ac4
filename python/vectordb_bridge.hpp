#pragma once
// The Python VectorStoreBridge class: a library bridge over a store that an InMemoryStore
// object also holds, sharing that object's runtime. Builds replace the bridge's state, so they
// hold the object exclusively, the released interpreter lock included; everything else reads.

#include <memory>

#include "python/bind/types.hpp"
#include "python/vectordb_store.hpp"
#include "vectordb/bridge.hpp"
#include "vectordb/shared_store.hpp"

namespace zelvorin::python {

struct PyVectorStoreBridge {
  vectordb::VectorStoreBridge<vectordb::SharedStore> bridge;
  std::shared_ptr<const StoreRuntime> runtime;
};

extern const bind::ClassDef vector_store_bridge_class;

}  // namespace zelvorin::python

namespace zelvorin::bind {

template <>
struct Bound<python::PyVectorStoreBridge>
    : BoundClass<BorrowedObject<python::PyVectorStoreBridge>, python::vector_store_bridge_class> {};

}  // namespace zelvorin::bind
