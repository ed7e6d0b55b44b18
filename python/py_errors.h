// Raising Python exceptions for failed database calls. Each function sets the exception and
// returns NULL, so a method can `return raise_…(…)`. Needs the interpreter lock.
//
// A GraphError becomes RuntimeError with its display text, except a QueryError, whose
// message is its bare detail ("lex: …", "parse: …", "plan: …", "execute: …"). A closed
// object raises "GraphDb is closed", a poisoned one "GraphDb lock poisoned".
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "core-storage/graph_error.h"
#include "guarded_db.h"

namespace tervane::py {

PyObject* raise_graph_error(const GraphError& error);
PyObject* raise_call_error(const CallError& error);

}  // namespace tervane::py
