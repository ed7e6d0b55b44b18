// The binary value form of a Value: u32 variant tag, then
//   Int: i64 | Float: IEEE bits (8) | Str: u64 length + UTF-8 | Bool: one byte 0/1 |
//   List: u64 count + elements | Map: u64 count + (u64 key length, key, value) in key order.
// All little-endian, no padding.
#pragma once

#include "common/bytes.h"
#include "core-storage/value.h"

namespace tervane {

inline constexpr std::uint32_t kValueVariantCount = 6;

// Sink is ByteWriter or SizeCounter.
template <typename Sink>
void encode_value(Sink& sink, const Value& value) {
    sink.u32(static_cast<std::uint32_t>(value.kind()));
    switch (value.kind()) {
        case ValueKind::Int: sink.i64(value.as_int()); break;
        case ValueKind::Float: sink.f64(value.as_float()); break;
        case ValueKind::Str: sink.str64(value.as_str()); break;
        case ValueKind::Bool: sink.u8(value.as_bool() ? 1 : 0); break;
        case ValueKind::List:
            sink.u64(value.as_list().size());
            for (const Value& element : value.as_list()) encode_value(sink, element);
            break;
        case ValueKind::Map:
            sink.u64(value.as_map().size());
            for (const auto& [key, element] : value.as_map()) {
                sink.str64(key);
                encode_value(sink, element);
            }
            break;
    }
}

std::size_t encoded_value_size(const Value& value);

// Decodes one value at the reader's position. Failures: an early end ("unexpected end of
// file"), invalid UTF-8, a bool byte other than 0 or 1, a tag of 6 or more
// ("invalid value: integer `N`, expected variant index 0 <= i < 6").
Decoded<Value> decode_value(ByteReader& reader);

// The message for a variant tag out of range: "invalid value: integer `N`, expected variant
// index 0 <= i < COUNT".
std::string invalid_variant_message(std::uint32_t tag, std::uint32_t count);

}  // namespace tervane
