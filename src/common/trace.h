// Diagnostic trace lines on standard error, each kind switched on by its own environment
// variable: "[VAR] text\n". The variables are read at every call, so a test may set one
// between two calls. Nothing here is part of a result; the lines are for people timing an
// open or a migration.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tervane {

// Timings of open: the steps of GraphDb::open and each checked section of a mapped snapshot.
inline constexpr const char* kTraceOpenVar = "TERVANE_TRACE_OPEN";
// Timings of the migration of an older snapshot at open.
inline constexpr const char* kTraceMigrateVar = "TERVANE_TRACE_MIGRATE";

// Whether `var` is set, to any value.
[[nodiscard]] bool trace_enabled(const char* var);
// Whether `var` is set to valid UTF-8 (the section timings of a mapped snapshot have always
// stayed off for any other value).
[[nodiscard]] bool trace_enabled_text(const char* var);

// A duration as a number with a unit suffix, in the largest unit not above it, with the
// exact decimal fraction and its trailing zeros cut: "950ns", "12.3µs", "4.05ms", "1.5s".
// A negative duration reads as "0ns".
[[nodiscard]] std::string format_elapsed(std::chrono::nanoseconds elapsed);

// Writes "[VAR] text\n" to standard error when `var` is set.
void trace_line(const char* var, std::string_view text);

}  // namespace tervane
