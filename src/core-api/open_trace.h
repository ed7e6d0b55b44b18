// Trace lines of open and migration: when the environment variable named at construction is
// set (to any text), point(label) writes "[VAR] label elapsed\n" to standard error, the
// elapsed time counted from construction. Nothing is written when it is unset. The
// variables, the line form and the duration text live in common/trace.h.
#pragma once

#include <chrono>
#include <string_view>

#include "common/trace.h"

namespace tervane {

class OpenTrace {
public:
    explicit OpenTrace(const char* var)
        : var_(var), start_(std::chrono::steady_clock::now()) {}

    void point(std::string_view label) const;

private:
    const char* var_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace tervane
