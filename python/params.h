// Query parameters from Python: the `params` argument of query, query_with_params,
// query_write and execute turned into lang::ValParams (name without `$` -> value; a name
// given twice keeps the later value). None is null, at any depth. Needs the interpreter
// lock; on failure a Python exception is set and the result is empty.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "core-query/lang/eval.h"

namespace tervane::py {

// NULL or None (no parameters), a dict with str keys, or a list of (name, value) tuples.
[[nodiscard]] std::optional<lang::ValParams> params_from_any(PyObject* params);

// REQUIRES params is a list; its items must be (name, value) tuples.
[[nodiscard]] std::optional<lang::ValParams> params_from_tuple_list(PyObject* params);

}  // namespace tervane::py
