#include "core-storage/legacy/snapshot_decode.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace tervane::fuzz {

void run_snapshot_legacy(ByteSpan input) {
    (void)legacy::decode(input);

    // Migration rewrites the file as version 8; without it the old file is read as it is.
    for (const bool migrate : {true, false}) {
        Files files;
        files.emplace("snapshot.bin", Bytes(input.begin(), input.end()));
        auto fs = mem_dir(files);
        const MemFs& dir = *fs;
        auto opened = GraphDb::open_fs(std::move(fs), migrate);
        if (!opened) continue;
        check_durable(**opened, dir, migrate ? "migrated snapshot" : "old snapshot");
    }
}

}  // namespace tervane::fuzz
