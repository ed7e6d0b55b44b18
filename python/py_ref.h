// PyRef: owns one strong reference to a Python object (or none) and drops it when it goes
// out of scope. Move-only. REQUIRES: the interpreter lock is held whenever a PyRef that owns
// an object is destroyed, reset or assigned.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace tervane::py {

class PyRef {
public:
    PyRef() = default;
    // Takes over a new reference, as returned by most API calls; null stays empty.
    static PyRef steal(PyObject* obj) { return PyRef(obj); }
    // Adds a reference to a borrowed object.
    static PyRef borrow(PyObject* obj) {
        Py_XINCREF(obj);
        return PyRef(obj);
    }

    PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(obj_);
            obj_ = std::exchange(other.obj_, nullptr);
        }
        return *this;
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    ~PyRef() { Py_XDECREF(obj_); }

    [[nodiscard]] PyObject* get() const { return obj_; }
    // Hands the reference to the caller (e.g. as a method's result).
    [[nodiscard]] PyObject* release() { return std::exchange(obj_, nullptr); }
    explicit operator bool() const { return obj_ != nullptr; }

private:
    explicit PyRef(PyObject* obj) : obj_(obj) {}

    PyObject* obj_ = nullptr;
};

}  // namespace tervane::py
