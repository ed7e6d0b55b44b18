// GilReleased: lets other Python threads run for the scope's duration. The scope must not
// touch any Python object, and must not wait for anything that a thread holding the
// interpreter lock may hold: locks are taken inside the scope, never around it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tervane::py {

class GilReleased {
public:
    // REQUIRES: the calling thread holds the interpreter lock.
    GilReleased() : state_(PyEval_SaveThread()) {}
    ~GilReleased() { PyEval_RestoreThread(state_); }
    GilReleased(const GilReleased&) = delete;
    GilReleased& operator=(const GilReleased&) = delete;

private:
    PyThreadState* state_;
};

}  // namespace tervane::py
