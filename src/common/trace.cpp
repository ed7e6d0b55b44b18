/*
 * Writes trace lines switched on by environment variables. Every call reads the variable afresh
 * with getenv. trace_line formats the whole line before writing it to standard error with one
 * fputs call, and format_elapsed renders the durations shown in those lines.
 */
#include "common/trace.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/utf8.h"

namespace tervane {

bool trace_enabled(const char* var) { return std::getenv(var) != nullptr; }

bool trace_enabled_text(const char* var) {
    const char* value = std::getenv(var);
    return value != nullptr && !validate_utf8(value).has_value();
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
    // Negative counts clamp to 0 and read as "0ns".
    const auto ns = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
    struct Unit {
        std::uint64_t scale;
        int digits;
        std::string_view suffix;
    };
    static constexpr Unit kUnits[] = {
        {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}};
    for (const Unit& unit : kUnits) {
        if (ns < unit.scale) continue;
        std::string text = fmt::format("{}", ns / unit.scale);
        // The remainder is zero-padded to the unit's width so its digits keep their place:
        // 4,050,000 ns in ms is 4 and "050000", cut to "05", giving "4.05ms".
        std::string frac = fmt::format("{:0{}}", ns % unit.scale, unit.digits);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        if (!frac.empty()) text += "." + frac;
        return text + std::string(unit.suffix);
    }
    return fmt::format("{}ns", ns);
}

void trace_line(const char* var, std::string_view text) {
    if (!trace_enabled(var)) return;
    const std::string line = fmt::format("[{}] {}\n", var, text);
    std::fputs(line.c_str(), stderr);
}

}  // namespace tervane
