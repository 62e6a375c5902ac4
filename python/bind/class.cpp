#include "python/bind/class.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "python/bind/method.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"

namespace zelvorin::bind {
namespace {

// What a type object points into for the rest of the process: its method and property
// arrays and its qualified name.
struct TypeStorage {
  std::string qualified_name;
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> properties;
  std::vector<PyType_Slot> slots;
};

// One cell per class; filled at most once, never freed or rebuilt. The mutex matters only
// for an interpreter without a global lock; it is never held while Python code runs.
struct Cells {
  std::mutex mutex;
  std::map<const ClassDef*, PyTypeObject*> types;
};

Cells& cells() {
  static auto* cells = new Cells();
  return *cells;
}

PyTypeObject* create_type_object(const ClassDef& def) {
  auto* storage = new TypeStorage();  // lives as long as the type: for the whole process
  storage->qualified_name = std::string("builtins.") + def.name;
  for (const MethodDef& m : def.methods) storage->methods.push_back(m.method);
  storage->methods.push_back({nullptr, nullptr, 0, nullptr});
  for (const PropertyDef& p : def.properties) {
    storage->properties.push_back({p.name, p.get, p.set, p.doc, nullptr});
  }
  storage->properties.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

  auto& slots = storage->slots;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(def.dealloc)});
  if (def.docstring != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(def.docstring)});
  if (def.constructor != nullptr) slots.push_back({Py_tp_new, reinterpret_cast<void*>(def.constructor)});
  if (def.repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(def.repr)});
  if (def.richcompare != nullptr) slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(def.richcompare)});
  if (def.length != nullptr) slots.push_back({Py_mp_length, reinterpret_cast<void*>(def.length)});
  if (def.boolean != nullptr) slots.push_back({Py_nb_bool, reinterpret_cast<void*>(def.boolean)});
  if (!def.methods.empty()) slots.push_back({Py_tp_methods, storage->methods.data()});
  if (!def.properties.empty()) slots.push_back({Py_tp_getset, storage->properties.data()});
  slots.push_back({0, nullptr});

  // Not subclassable (no BASETYPE), no __dict__ or weak references, neither a mapping nor a
  // sequence; a class without a constructor cannot be instantiated.
  unsigned int flags = Py_TPFLAGS_DEFAULT;
  if (def.constructor == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;

  PyType_Spec spec{storage->qualified_name.c_str(), static_cast<int>(def.basicsize), 0, flags, slots.data()};
  auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
  if (type != nullptr && !check_receivers_of_methods(type, def.name)) Py_CLEAR(type);
  return type;
}

}  // namespace

PyTypeObject* try_type_object(const ClassDef& def) {
  Cells& c = cells();
  {
    std::lock_guard lock(c.mutex);
    if (auto found = c.types.find(&def); found != c.types.end()) return found->second;
  }
  PyTypeObject* type = create_type_object(def);
  if (type == nullptr) return nullptr;
  std::lock_guard lock(c.mutex);
  auto [slot, inserted] = c.types.emplace(&def, type);
  if (!inserted) Py_DECREF(type);  // another thread filled the cell first; its type stands
  return slot->second;
}

PyTypeObject* type_object(const ClassDef& def) {
  PyTypeObject* type = try_type_object(def);
  if (type == nullptr) {
    PyErr_WriteUnraisable(nullptr);
    contract_failure(text::format("failed to create type object for `{}`", def.name));
  }
  return type;
}

}  // namespace zelvorin::bind
