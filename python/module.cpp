// The extension module `tervane`: no functions or constants of its own, one class,
// `GraphDb` (graph_db_type.cpp).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "graph_db_object.h"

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

PyMODINIT_FUNC PyInit_tervane() {
    PyTypeObject* type = tervane::py::graph_db_type();
    if (type == nullptr) return nullptr;
    PyObject* module = PyModule_Create(&tervane_module);
    if (module == nullptr) return nullptr;
    Py_INCREF(type);
    if (PyModule_AddObject(module, "GraphDb", reinterpret_cast<PyObject*>(type)) < 0) {
        Py_DECREF(type);
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
