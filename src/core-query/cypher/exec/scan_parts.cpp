#include "core-query/cypher/exec/scan_parts.h"

#include <algorithm>

#include "core-storage/column_scan.h"

namespace tervane::query::exec {

namespace {

// Below this many ids per part a thread's start and join cost more than the part saves
// (a block scan reads about a million ids per millisecond per core).
constexpr std::size_t kMinPartIds = std::size_t{1} << 17;
constexpr std::size_t kMaxParts = 8;

}  // namespace

std::vector<ScanPart> scan_parts(std::size_t bound) {
    constexpr std::size_t kBlock = ColumnScan::kBlock;
    const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    const std::size_t parts =
        std::clamp<std::size_t>(bound / kMinPartIds, 1, std::min(cores, kMaxParts));
    const std::size_t blocks = (bound + kBlock - 1) / kBlock;
    std::vector<ScanPart> out;
    out.reserve(parts);
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t first = blocks * p / parts * kBlock;
        const std::size_t end = std::min(bound, blocks * (p + 1) / parts * kBlock);
        out.push_back(ScanPart{first, end});
    }
    return out;
}

}  // namespace tervane::query::exec
