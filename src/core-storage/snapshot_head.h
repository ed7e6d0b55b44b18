// The head of a snapshot file: its header and section table, whose CRCs cover every section,
// so that the head names the file. A file written beside a snapshot to save an open some
// work keeps a copy of the head and counts only beside the snapshot that begins with it.
#pragma once

#include <algorithm>
#include <cstddef>

#include "common/bytes.h"

namespace tervane {

// How much of a snapshot names it: its header and section table, with room to spare.
inline constexpr std::size_t kSnapshotHeadLen = 256;

// The first kSnapshotHeadLen bytes of a snapshot file, or the whole of a shorter one.
inline ByteSpan snapshot_head(ByteSpan snapshot) {
    return snapshot.first(std::min(snapshot.size(), kSnapshotHeadLen));
}

}  // namespace tervane
