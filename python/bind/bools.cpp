#include "python/bind/bools.hpp"

#include <string_view>

namespace zelvorin::bind {

ExactBool to_exact_bool(PyObject* object) {
  if (!PyBool_Check(object)) raise_not_instance(object, "bool");
  return {object == Py_True};
}

BoolOrNumpyBool to_bool_or_numpy_bool(PyObject* object) {
  if (PyBool_Check(object)) return {object == Py_True};
  // NumPy is never imported here; its boolean scalar is known by its type name
  // ("numpy.bool_" before NumPy 2, "numpy.bool" since).
  std::string_view type = Py_TYPE(object)->tp_name;
  if (type == "numpy.bool_" || type == "numpy.bool") {
    int truth = PyObject_IsTrue(object);
    if (truth < 0) throw_python_error();
    return {truth == 1};
  }
  raise_not_instance(object, "bool");
}

}  // namespace zelvorin::bind
