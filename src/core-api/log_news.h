// What a read-only handle finds when it looks at its directory's files again (LogFollower).
#pragma once

#include <cstdint>

namespace tervane {

enum class LogNews : std::uint8_t {
    // Nothing a writer did since the last look is left to read.
    None,
    // The log has bytes past what was applied.
    Grown,
    // The handle must be built again from the files.
    Replaced,
};

}  // namespace tervane
