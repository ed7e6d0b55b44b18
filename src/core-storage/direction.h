// Direction: which end of a directed edge a neighbour lookup starts from. The enumerator
// values are stored in view definitions, so they never change.
#pragma once

#include <cstdint>

namespace tervane {

enum class Direction : std::uint8_t { Out = 0, In = 1 };

}  // namespace tervane
