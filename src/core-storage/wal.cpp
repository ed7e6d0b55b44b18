/*
 * Encodes and decodes write-ahead log records and the frames that carry them. The payload layout
 * of each record kind is given once by a fields overload returning a tuple of references; put
 * walks that tuple into a SizeCounter or ByteWriter, and get walks it to fill a record, with
 * kDecoders mapping a tag to the decoder of that variant index. append_record_frame sizes the
 * payload, writes it after a header slot, then fills in length and CRC; decode_frames walks frames
 * until the first incomplete, CRC-mismatching or undecodable one and reports how many bytes were
 * good.
 */
#include "core-storage/wal.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/crc32.h"
#include "core-storage/value_codec.h"
#include "core-storage/wal_format.h"

namespace tervane {
namespace {

// The fields of each record in payload order, as a tuple of references. The encoder and the
// decoder both walk these, so the layout of a record is stated once.
template <typename R, typename T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// RecordOf accepts const and non-const records alike, so one overload serves the encoder and the
// decoder. The tie order is the byte order of the payload; reordering it changes the format.
auto fields(RecordOf<wal::InsertNode> auto& r) { return std::tie(r.label, r.key, r.props); }
auto fields(RecordOf<wal::InsertEdge> auto& r) {
    return std::tie(r.edge_type, r.src_key, r.dst_key);
}
auto fields(RecordOf<wal::SetProp> auto& r) { return std::tie(r.key, r.field, r.value); }
auto fields(RecordOf<wal::CreateRule> auto& r) { return std::tie(r.def_bytes); }
auto fields(RecordOf<wal::DeleteRule> auto& r) { return std::tie(r.name); }
auto fields(RecordOf<wal::RemoveProp> auto& r) { return std::tie(r.key, r.field); }
auto fields(RecordOf<wal::DeleteEdge> auto& r) {
    return std::tie(r.edge_type, r.src_key, r.dst_key);
}
auto fields(RecordOf<wal::DeleteNode> auto& r) { return std::tie(r.key); }
auto fields(RecordOf<wal::Batch> auto& r) { return std::tie(r.records); }
auto fields(RecordOf<wal::RebuildRule> auto& r) { return std::tie(r.name); }
auto fields(RecordOf<wal::CreateView> auto& r) { return std::tie(r.def_bytes); }
auto fields(RecordOf<wal::DeleteView> auto& r) { return std::tie(r.name); }
auto fields(RecordOf<wal::EnableFulltext> auto& r) { return std::tie(r.label, r.field); }
auto fields(RecordOf<wal::DisableFulltext> auto& r) { return std::tie(r.label, r.field); }
auto fields(RecordOf<wal::InsertNodeId> auto& r) { return std::tie(r.label, r.key, r.props); }
auto fields(RecordOf<wal::SetPropId> auto& r) { return std::tie(r.node, r.field, r.value); }
auto fields(RecordOf<wal::InsertEdgeId> auto& r) { return std::tie(r.edge_type, r.src, r.dst); }
auto fields(RecordOf<wal::Intern> auto& r) { return std::tie(r.id, r.name); }
auto fields(RecordOf<wal::DerivedEdgeAdded> auto& r) {
    return std::tie(r.rule, r.edge_type, r.src_key, r.dst_key);
}
auto fields(RecordOf<wal::DerivedEdgeRetracted> auto& r) {
    return std::tie(r.rule, r.edge_type, r.src_key, r.dst_key);
}
auto fields(RecordOf<wal::RenameNode> auto& r) { return std::tie(r.old_key, r.new_key); }

// ---- Encoding. Sink is SizeCounter or ByteWriter.

template <typename Sink>
void put(Sink& sink, const WalRecord& record);

// Overload resolution on each field's type picks the encoding: u32 as is, strings and Bytes with a
// u64 length, Values through the value codec, pairs as two fields and vectors as a u64 count
// followed by their elements.
template <typename Sink>
void put(Sink& sink, std::uint32_t v) { sink.u32(v); }
template <typename Sink>
void put(Sink& sink, const std::string& s) { sink.str64(s); }
template <typename Sink>
void put(Sink& sink, const Bytes& b) {
    sink.u64(b.size());
    sink.bytes(ByteSpan(b));
}
template <typename Sink>
void put(Sink& sink, const Value& v) { encode_value(sink, v); }
template <typename Sink, typename A, typename B>
void put(Sink& sink, const std::pair<A, B>& p) {
    put(sink, p.first);
    put(sink, p.second);
}
template <typename Sink, typename T>
void put(Sink& sink, const std::vector<T>& list) {
    sink.u64(list.size());
    for (const T& element : list) put(sink, element);
}

template <typename Sink>
void put(Sink& sink, const WalRecord& record) {
    // The tag is the variant index, so the order of alternatives in WalRecord::Storage is part of
    // the format; the fold then writes the fields in tie order.
    sink.u32(static_cast<std::uint32_t>(record.data.index()));
    std::visit(
        [&sink](const auto& r) {
            std::apply([&sink](const auto&... field) { (put(sink, field), ...); }, fields(r));
        },
        record.data);
}

// ---- Decoding.

using Step = Decoded<void>;

Decoded<WalRecord> decode_at(ByteReader& reader, bool inside_batch);

// Each get mirrors the put overload for the same type and assigns `out` only after its read
// succeeded.
Step get(ByteReader& reader, std::uint32_t& out) {
    auto v = reader.u32();
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
}
Step get(ByteReader& reader, std::string& out) {
    auto v = reader.str64();
    if (!v) return std::unexpected(v.error());
    out.assign(*v);
    return {};
}
Step get(ByteReader& reader, Bytes& out) {
    auto v = reader.bytes64();
    if (!v) return std::unexpected(v.error());
    out.assign(v->begin(), v->end());
    return {};
}
Step get(ByteReader& reader, Value& out) {
    auto v = decode_value(reader);
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
}
template <typename A, typename B>
Step get(ByteReader& reader, std::pair<A, B>& out) {
    if (auto s = get(reader, out.first); !s) return s;
    return get(reader, out.second);
}
// Inner records of a Batch: a Batch among them is refused here, which also bounds recursion.
Step get(ByteReader& reader, WalRecord& out) {
    auto v = decode_at(reader, true);
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
}

// Smallest encoding of an element, to bound what a hostile count may reserve.
template <typename T>
constexpr std::size_t min_size() {
    // A pair sums its halves recursively: pair<uint32_t, string> needs 4 + 8 = 12 bytes.
    if constexpr (std::is_same_v<T, std::uint32_t>) return 4;
    else if constexpr (std::is_same_v<T, std::string>) return 8;
    else if constexpr (std::is_same_v<T, Value>) return 5;     // a Bool
    else if constexpr (std::is_same_v<T, WalRecord>) return 12;  // tag and one empty string
    else return min_size<typename T::first_type>() + min_size<typename T::second_type>();
}

template <typename T>
Step get(ByteReader& reader, std::vector<T>& out) {
    auto count = reader.u64();
    if (!count) return std::unexpected(count.error());
    // The check runs before resize, which would otherwise construct every element. With 40 bytes
    // left, a vector of strings may claim at most 5; a count of 6 is refused as an early end.
    if (*count > reader.remaining() / min_size<T>()) return std::unexpected(DecodeError::eof());
    out.resize(static_cast<std::size_t>(*count));
    for (T& element : out) {
        if (auto s = get(reader, element); !s) return s;
    }
    return {};
}

template <std::size_t I>
Decoded<WalRecord> decode_alternative(ByteReader& reader) {
    WalRecord record{WalRecord::Storage(std::in_place_index<I>)};
    Step step = std::apply(
        [&reader](auto&... field) {
            Step s;
            // Stops at the first failing field.
            (void)((s = get(reader, field), s.has_value()) && ...);
            return s;
        },
        fields(std::get<I>(record.data)));
    if (!step) return std::unexpected(std::move(step.error()));
    return record;
}

// One decoder per variant index, built at compile time; the assertion below ties the table size to
// kWalTagCount so a tag in range always has an entry.
template <std::size_t... I>
constexpr auto make_decoders(std::index_sequence<I...>) {
    return std::array<Decoded<WalRecord> (*)(ByteReader&), sizeof...(I)>{
        &decode_alternative<I>...};
}

constexpr auto kDecoders =
    make_decoders(std::make_index_sequence<std::variant_size_v<WalRecord::Storage>>());
static_assert(kDecoders.size() == kWalTagCount);

Decoded<WalRecord> decode_tagged(ByteReader& reader, bool inside_batch) {
    auto tag = reader.u32();
    if (!tag) return std::unexpected(tag.error());
    // Checked before indexing kDecoders, which holds exactly kWalTagCount entries.
    if (*tag >= kWalTagCount) {
        return std::unexpected(DecodeError::invalid(invalid_variant_message(*tag, kWalTagCount)));
    }
    if (inside_batch && *tag == static_cast<std::uint32_t>(WalRecordKind::Batch)) {
        return std::unexpected(DecodeError::invalid("a Batch record inside a Batch"));
    }
    return kDecoders[*tag](reader);
}

// A failed decode leaves the reader where it was, as ByteReader's own reads do.
Decoded<WalRecord> decode_at(ByteReader& reader, bool inside_batch) {
    // The reader is rebuilt at the saved position, since a decode that fails midway may already
    // have consumed some fields.
    const std::size_t start = reader.pos();
    auto record = decode_tagged(reader, inside_batch);
    if (!record) reader = ByteReader(reader.data(), start);
    return record;
}

// memcpy reads the header fields without any alignment requirement, in host byte order; store_u32
// writes them the same way.
std::uint32_t load_u32(const std::byte* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store_u32(std::byte* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

// Payload size only; the frame header is not included.
std::size_t encoded_record_size(const WalRecord& record) {
    SizeCounter counter;
    put(counter, record);
    return counter.size();
}

void append_record_frame(Bytes& out, const WalRecord& record) {
    const std::size_t payload_len = encoded_record_size(record);
    // The length field is a u32, and a record over kMaxFramePayload is treated as fatal rather
    // than returned as an error.
    if (payload_len > kMaxFramePayload) {
        std::fprintf(stderr, "tervane: a %zu-byte log record cannot be framed\n", payload_len);
        std::abort();
    }
    const std::size_t frame_start = out.size();
    const std::size_t frame_end = frame_start + kFrameHeaderSize + payload_len;
    // Growing to at least double amortizes repeated appends: capacity 100 and a frame ending at
    // 130 reserve 200.
    if (frame_end > out.capacity()) out.reserve(std::max(frame_end, 2 * out.capacity()));
    // The header bytes are reserved as a placeholder; the writer appends the payload after them,
    // and the assert checks that the counted and written sizes agree.
    out.resize(frame_start + kFrameHeaderSize);
    ByteWriter writer(out);
    put(writer, record);
    assert(out.size() == frame_end);

    // The header pointer is taken only after all writes, since any growth of `out` would move its
    // storage.
    std::byte* header = out.data() + frame_start;
    // The CRC covers the payload alone, not the length field.
    const std::uint32_t crc = crc32(ByteSpan(header + kFrameHeaderSize, payload_len));
    store_u32(header + kFrameLengthOffset, static_cast<std::uint32_t>(payload_len));
    store_u32(header + kFrameCrcOffset, crc);
}

Bytes encode_record(const WalRecord& record) {
    Bytes frame;
    append_record_frame(frame, record);
    return frame;
}

// Top-level records may be Batches; only records inside a Batch may not.
Decoded<WalRecord> decode_record(ByteReader& reader) { return decode_at(reader, false); }

std::size_t decode_frames(ByteSpan bytes,
                          absl::FunctionRef<bool(WalRecord&&, std::size_t)> on_record) {
    std::size_t pos = 0;
    // Fewer leftover bytes than a header are treated as a torn tail and left out of the returned
    // length.
    while (bytes.size() - pos >= kFrameHeaderSize) {
        const std::byte* header = bytes.data() + pos;
        const std::uint32_t payload_len = load_u32(header + kFrameLengthOffset);
        const std::uint32_t stored_crc = load_u32(header + kFrameCrcOffset);
        // A torn tail: the writer died mid-frame.
        if (bytes.size() - pos - kFrameHeaderSize < payload_len) break;
        const ByteSpan payload = bytes.subspan(pos + kFrameHeaderSize, payload_len);
        // A CRC mismatch ends the walk; any later frames, valid or not, are not read.
        if (crc32(payload) != stored_crc) break;
        ByteReader reader(payload);
        auto record = decode_record(reader);
        if (!record) break;
        // pos advances before the callback, so the callback receives the end offset of this frame,
        // and a false return stops with this frame counted.
        pos += kFrameHeaderSize + payload_len;
        if (!on_record(std::move(*record), pos)) break;
    }
    // The end of the last accepted frame: two good frames of 20 and 30 bytes followed by 5 stray
    // bytes give 50.
    return pos;
}

// Collects every record decode_frames accepts; valid_len marks the end of the last one.
WalDecodeResult decode_all(ByteSpan bytes) {
    WalDecodeResult result;
    result.valid_len = decode_frames(bytes, [&](WalRecord&& record, std::size_t) {
        result.records.push_back(std::move(record));
        return true;
    });
    return result;
}

}  // namespace tervane
