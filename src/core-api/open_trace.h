// Trace lines of open and migration: when the environment variable named at construction is
// set (to any text), point(label) writes "[VAR] label elapsed\n" to standard error, the
// elapsed time counted from construction. Nothing is written when it is unset.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tervane {

// A duration as a number with a unit suffix: "1.5s", "12.25ms", "3µs", "800ns".
std::string format_elapsed(std::chrono::steady_clock::duration elapsed);

// Writes "[VAR] text\n" to standard error when the environment variable `var` is set.
void trace_line(const char* var, std::string_view text);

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
