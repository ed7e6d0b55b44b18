#include <zstd.h>

#include "common/crc32.h"
#include "core-storage/streamed_snapshot/snapshot_decode.h"
#include "core-storage/streamed_snapshot/stream_format.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace tervane::fuzz {
namespace {

// The first input byte says how the rest becomes a file. Bodies behind a CRC (and zstd)
// are wrapped here, so that mutations reach the state decoders instead of the checksum.
enum class LegacyInput : std::uint8_t {
    File = 0,       // the rest is the whole file
    V5State = 1,    // the rest is a version-5 state: CRC-wrapped
    V6State = 2,    // the same state, CRC-wrapped and compressed
    V7Payload = 3,  // the rest is a version-7 payload: CRC-wrapped and compressed
};
inline constexpr std::uint8_t kLegacyInputCount = 4;

Bytes crc_wrapped(ByteSpan payload) {
    Bytes out;
    ByteWriter(out).u32(crc32(payload));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes compressed(ByteSpan input) {
    Bytes out(ZSTD_compressBound(input.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), input.data(), input.size(), 1);
    require(!ZSTD_isError(n), "zstd compresses");
    out.resize(n);
    return out;
}

Bytes with_prefix(std::uint16_t version, ByteSpan body) {
    Bytes out;
    for (const char c : kSnapshotMagic) out.push_back(static_cast<std::byte>(c));
    out.push_back(static_cast<std::byte>(version & 0xFF));
    out.push_back(static_cast<std::byte>(version >> 8));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes file_of(LegacyInput kind, ByteSpan rest) {
    switch (kind) {
        case LegacyInput::File: return Bytes(rest.begin(), rest.end());
        case LegacyInput::V5State:
            return with_prefix(streamed_snapshot::kVersion5, crc_wrapped(rest));
        case LegacyInput::V6State:
            return with_prefix(streamed_snapshot::kVersion6, compressed(crc_wrapped(rest)));
        case LegacyInput::V7Payload:
            return with_prefix(streamed_snapshot::kVersion7, compressed(crc_wrapped(rest)));
    }
    std::unreachable();
}

}  // namespace

void run_snapshot_legacy(ByteSpan input) {
    if (input.empty()) return;
    const auto kind = static_cast<LegacyInput>(static_cast<std::uint8_t>(input[0]) %
                                               kLegacyInputCount);
    const Bytes file = file_of(kind, input.subspan(1));
    (void)streamed_snapshot::decode(file);

    // Migration rewrites the file as version 8; without it the old file is read as it is.
    for (const bool migrate : {true, false}) {
        Files files;
        files.emplace("snapshot.bin", file);
        auto fs = mem_dir(files);
        const MemFs& dir = *fs;
        auto opened = GraphDb::open_fs(std::move(fs), migrate);
        if (!opened) continue;
        check_durable(**opened, dir, migrate ? "migrated snapshot" : "old snapshot");
    }
}

}  // namespace tervane::fuzz
