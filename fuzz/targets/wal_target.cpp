#include <fmt/format.h>

#include "core-storage/wal.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace tervane::fuzz {

void run_wal(ByteSpan input) {
    // Every accepted frame re-encodes to the very bytes it was read from: nothing is lost
    // or invented between disk and memory.
    const WalDecodeResult decoded = decode_all(input);
    require(decoded.valid_len <= input.size(), "valid_len inside the input");
    Bytes again;
    for (const WalRecord& record : decoded.records) append_record_frame(again, record);
    require(again.size() == decoded.valid_len &&
                std::equal(again.begin(), again.end(), input.begin()),
            "accepted frames re-encode to their bytes");

    // Replayed on its own and after the fixture's log.
    for (const bool after_fixture : {false, true}) {
        Files files = after_fixture ? fixture_files() : Files{};
        Bytes& wal = files["wal.bin"];
        wal.insert(wal.end(), input.begin(), input.end());
        auto fs = mem_dir(files);
        const MemFs& dir = *fs;
        auto opened = GraphDb::open_fs(std::move(fs), true);
        if (!opened) continue;
        check_durable(**opened, dir, after_fixture ? "fixture + wal" : "wal");
    }
}

}  // namespace tervane::fuzz
