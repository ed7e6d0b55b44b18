#include "core-api/open_trace.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace tervane {

std::string format_elapsed(std::chrono::steady_clock::duration elapsed) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    if (ns >= 1'000'000'000) return fmt::format("{}s", static_cast<double>(ns) / 1e9);
    if (ns >= 1'000'000) return fmt::format("{}ms", static_cast<double>(ns) / 1e6);
    if (ns >= 1'000) return fmt::format("{}µs", static_cast<double>(ns) / 1e3);
    return fmt::format("{}ns", ns);
}

void trace_line(const char* var, std::string_view text) {
    if (std::getenv(var) == nullptr) return;
    const std::string line = fmt::format("[{}] {}\n", var, text);
    std::fputs(line.c_str(), stderr);
}

void OpenTrace::point(std::string_view label) const {
    if (std::getenv(var_) == nullptr) return;
    trace_line(var_, fmt::format("{} {}", label,
                                 format_elapsed(std::chrono::steady_clock::now() - start_)));
}

}  // namespace tervane
