// The module entry: a static definition with multi-phase initialisation. Import creates the
// module and runs `module_exec`, which adds the classes and functions in their fixed order.
// Nothing here reads the environment, touches a file or starts a thread.

#include "python/registrations.hpp"

namespace zelvorin::python {
namespace {

int module_exec(PyObject* module) { return bind::exec_module(module, module_registrations()); }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
#if PY_VERSION_HEX >= 0x030D0000
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "zelvorin",  // m_name
    "",          // m_doc
    0,           // m_size: no per-module state
    nullptr,     // m_methods: functions are added by module_exec
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace zelvorin::python

PyMODINIT_FUNC PyInit_zelvorin(void) { return PyModuleDef_Init(&zelvorin::python::module_def); }
