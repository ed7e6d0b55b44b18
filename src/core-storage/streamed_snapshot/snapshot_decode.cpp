/*
 * Dispatches a snapshot file to one loader per format, chosen by the u16 version after the magic,
 * then checks the decoded columns and provenance against the id slots and symbols. Version 5 is a
 * CRC-wrapped state stream, and version 6 is the same stream compressed with zstd. Version 7 is
 * decompressed and split into a length-prefixed packed topology, length-prefixed packed columns
 * and a meta stream. Version 8 goes through the mapped-snapshot decoder on a copy of the file.
 * Empty input means there is no snapshot, which gives nullopt rather than an error.
 */
#include "core-storage/streamed_snapshot/snapshot_decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "core-storage/column_store.h"
#include "core-storage/mapped_snapshot/decode.h"
#include "core-storage/mapped_snapshot/mapped_base.h"
#include "core-storage/pack.h"
#include "core-storage/snapshot_refs.h"
#include "core-storage/streamed_snapshot/crc_wrap.h"
#include "core-storage/streamed_snapshot/state_codec.h"
#include "core-storage/streamed_snapshot/stream_format.h"
#include "core-storage/streamed_snapshot/zstd_stream.h"
#include "core-storage/topology_unpack.h"

namespace tervane::streamed_snapshot {
namespace {

GraphError corrupt(std::string detail) { return GraphError::corrupt(std::move(detail)); }

GraphError state_error(const DecodeError& error) { return corrupt("snapshot: " + error.message); }

// Requires the whole kPrefixSize prefix, so that version_of can read past the magic without
// running off the buffer; only the four magic bytes are compared.
bool has_prefix(ByteSpan bytes) {
    return bytes.size() >= kPrefixSize &&
           std::equal(kSnapshotMagic.begin(), kSnapshotMagic.end(), reinterpret_cast<const char*>(bytes.data()));
}

// memcpy reads the u16 without needing the offset to be aligned. Callers must have passed
// has_prefix first.
std::uint16_t version_of(ByteSpan bytes) {
    std::uint16_t version;
    std::memcpy(&version, bytes.data() + kVersionOffset, sizeof version);
    return version;
}

std::string unsupported(std::uint16_t version) {
    std::string text = fmt::format("snapshot: unsupported version {}", version);
    // Only versions 3 and 4 get the explanation; any other unknown number gets the bare message.
    if (version == kVersion3 || version == kVersion4) {
        text += fmt::format(
            " \u2014 V{} snapshot is no longer supported; re-snapshot with a V8 binary", version);
    }
    return text;
}

// A u32 length at `cursor`, then a view of everything after it. Either missing is `missing`.
Result<std::pair<std::uint32_t, ByteSpan>> length_then_rest(ByteSpan payload, std::size_t& cursor,
                                                            std::string_view missing) {
    auto length = read_u32(payload, cursor);
    // A length larger than the bytes left after it is rejected here, so the caller's later `cursor
    // += length` stays inside the payload.
    if (!length || *length > payload.size() - cursor) {
        return std::unexpected(corrupt(std::string(missing)));
    }
    // The view runs to the end of the payload rather than stopping at the length. Each unpacker
    // reports how much it consumed, and that count is then checked against the length.
    return std::pair(*length, payload.subspan(cursor));
}

GraphError consumed_error(std::string_view what, std::size_t consumed, std::uint32_t length) {
    return corrupt(fmt::format("snapshot: {} pack consumed {} of {}", what, consumed, length));
}

Result<LegacySnapshotState> decode_v7(ByteSpan body) {
    auto inflated = zstd_decompress(body);
    if (!inflated) return std::unexpected(inflated.error());
    auto payload = strip_crc(*inflated);
    if (!payload) return std::unexpected(payload.error());
    LegacySnapshotState state;
    std::size_t cursor = 0;

    auto topo_part = length_then_rest(*payload, cursor, "snapshot: truncated packed topology");
    if (!topo_part) return std::unexpected(topo_part.error());
    const auto [topo_len, topo_rest] = *topo_part;
    auto topo = unpack_topology(topo_rest);
    if (!topo) return std::unexpected(topo.error());
    // Requiring consumed == topo_len catches a pack that ends early as well as one that reads into
    // the columns. For example, a length of 100 with 96 consumed gives "topology pack consumed 96
    // of 100".
    if (topo->consumed != topo_len) {
        return std::unexpected(consumed_error("topology", topo->consumed, topo_len));
    }
    cursor += topo_len;

    auto cols_part = length_then_rest(*payload, cursor, "snapshot: truncated packed columns");
    if (!cols_part) return std::unexpected(cols_part.error());
    const auto [cols_len, cols_rest] = *cols_part;
    auto cols = ColumnStore::unpack(cols_rest);
    if (!cols) return std::unexpected(cols.error());
    if (cols->consumed != cols_len) {
        return std::unexpected(consumed_error("columns", cols->consumed, cols_len));
    }
    state.props = std::move(cols->store);
    cursor += cols_len;

    // The meta stream is the rest of the payload and is read into the state that already holds the
    // columns. Its DecodeErrors become Corrupt with the "snapshot: " prefix.
    if (auto meta = decode_v7_meta(payload->subspan(cursor), state); !meta) {
        return std::unexpected(state_error(meta.error()));
    }
    // Adopted once the meta has given the id slots and symbols the lists may name.
    auto adopted = adopt_topology(std::move(topo->by_type), topo->edge_count,
                                  state.ids.slot_count(), state.syms.size());
    if (!adopted) return std::unexpected(state_error(adopted.error()));
    state.topo = std::move(*adopted);
    return state;
}

Result<LegacySnapshotState> decode_v8(ByteSpan file) {
    auto base = mapped_snapshot::MappedBase::from_bytes(Bytes(file.begin(), file.end()));
    if (!base) return std::unexpected(base.error());
    auto full = mapped_snapshot::decode_v8_from_mapped(*base);
    if (!full) return std::unexpected(full.error());
    // Each field of the full decode is moved across by name. A field added to both types must also
    // be added here, or it stays at its default.
    LegacySnapshotState state;
    state.ids = std::move(full->ids);
    state.syms = std::move(full->syms);
    state.topo = std::move(full->topology);
    state.props = std::move(full->columns);
    state.labels = std::move(full->labels);
    state.edge_props = std::move(full->edge_props);
    state.rule_defs = std::move(full->rules.defs);
    state.provenance = std::move(full->provenance);
    state.rule_tripped = std::move(full->rules.trips);
    state.rule_fires = std::move(full->rules.fires);
    state.ivf_state = std::move(full->ivf);
    state.view_defs = std::move(full->view_defs);
    state.wal_truncated = full->wal_truncated;
    state.hnsw = std::move(full->hnsw);
    state.last_change = std::move(full->last_change);
    return state;
}

}  // namespace

Result<std::optional<std::uint16_t>> peek_version(ByteSpan bytes) {
    // Any non-empty input shorter than the prefix fails, even when its first four bytes are the
    // magic.
    if (bytes.empty()) return std::nullopt;
    if (!has_prefix(bytes))
        return std::unexpected(corrupt("snapshot: bad magic or truncated header"));
    return version_of(bytes);
}

Result<LegacySnapshotState> decode_v5(ByteSpan body) {
    auto payload = strip_crc(body);
    if (!payload) return std::unexpected(payload.error());
    // Version 6 reaches this too, after decompression, so both versions share one CRC and state
    // path.
    auto state = decode_snapshot_state(*payload);
    if (!state) return std::unexpected(state_error(state.error()));
    return std::move(*state);
}

Result<std::optional<LegacySnapshotState>> decode(ByteSpan bytes) {
    if (bytes.empty()) return std::nullopt;
    if (!has_prefix(bytes)) return std::unexpected(corrupt("snapshot: bad magic"));
    const std::uint16_t version = version_of(bytes);
    const ByteSpan body = bytes.subspan(kPrefixSize);
    // The lambda gives every version one Result, so the reference checks below run once for all of
    // them.
    Result<LegacySnapshotState> state = [&]() -> Result<LegacySnapshotState> {
        switch (version) {
            case kVersion5:
                return decode_v5(body);
            case kVersion6: {
                auto inflated = zstd_decompress(body);
                if (!inflated) return std::unexpected(inflated.error());
                return decode_v5(*inflated);
            }
            case kVersion7:
                return decode_v7(body);
            case kVersion8:
                return decode_v8(bytes);
            default:
                return std::unexpected(corrupt(unsupported(version)));
        }
    }();
    if (!state) return std::unexpected(state.error());
    // Every edge and property must resolve (snapshot_refs.h); each version's loader has
    // checked the edges before adopting them.
    if (auto dangling = first_dangling_ref(state->props, state->ids.slot_count())) {
        return std::unexpected(corrupt("snapshot: columns " + *dangling));
    }
    // Provenance edges are bounded by both counts, the edge type by symbols and both ends by
    // slots.
    if (auto dangling = first_dangling_ref(state->provenance, state->ids.slot_count(),
                                           state->syms.size())) {
        return std::unexpected(corrupt("snapshot: provenance " + *dangling));
    }
    return std::optional<LegacySnapshotState>(std::move(*state));
}

}  // namespace tervane::streamed_snapshot
