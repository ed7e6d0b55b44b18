/*
 * Writes one trace line with the label and the time since construction, only when tracing is
 * enabled.
 */
#include "core-api/open_trace.h"

#include <fmt/format.h>

namespace tervane {

void OpenTrace::point(std::string_view label) const {
    if (!trace_enabled(var_)) return;
    trace_line(var_, fmt::format("{} {}", label,
                                 format_elapsed(std::chrono::steady_clock::now() - start_)));
}

}  // namespace tervane
