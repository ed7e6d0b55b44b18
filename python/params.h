// Query parameters from Python: the `params` argument of query, query_with_params and
// query_write turned into query::Params (name without `$` -> Value; a name given twice
// keeps the later value). Needs the interpreter lock; on failure a Python exception is set
// and the result is empty.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "core-query/eval_env.h"

namespace tervane::py {

// query(): NULL or None (no parameters), a dict with str keys, or a list of (name, value)
// tuples.
[[nodiscard]] std::optional<query::Params> params_from_any(PyObject* params);

// query_with_params() and query_write(): REQUIRES params is a list; its items must be
// (name, value) tuples.
[[nodiscard]] std::optional<query::Params> params_from_tuple_list(PyObject* params);

}  // namespace tervane::py
