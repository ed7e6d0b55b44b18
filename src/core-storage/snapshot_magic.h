// The four bytes every snapshot file opens with, whatever its format version; the version
// number follows them.
#pragma once

#include <array>

namespace tervane {

inline constexpr std::array<char, 4> kSnapshotMagic = {'G', 'D', 'B', '1'};

}  // namespace tervane
