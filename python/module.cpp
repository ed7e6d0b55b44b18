// The extension module `tervane`. It defines the module object; the database class is
// registered here as it becomes available.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyModuleDef tervane_module = {
    PyModuleDef_HEAD_INIT,
    "tervane",
    "Embedded property-graph database with derived-edge rules.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_tervane() { return PyModule_Create(&tervane_module); }
