/*
 * Decodes the binary value form recursively with a depth counter and sizes an encoding by running
 * the shared encode_value template against a counting sink. Reader errors are passed through
 * unchanged; only the tag, the bool byte and the nesting depth are checked here.
 */
#include "core-storage/value_codec.h"

namespace tervane {

// Shared with the log decoder in wal.cpp, which reports its own out-of-range record tags with it.
std::string invalid_variant_message(std::uint32_t tag, std::uint32_t count) {
    return "invalid value: integer `" + std::to_string(tag) + "`, expected variant index 0 <= i < " +
           std::to_string(count);
}

// SizeCounter receives the same calls a ByteWriter would, so the size matches the written bytes
// exactly.
std::size_t encoded_value_size(const Value& value) {
    SizeCounter counter;
    encode_value(counter, value);
    return counter.size();
}

namespace {

// Nesting beyond this depth is refused rather than risking the stack on hostile input.
constexpr int kMaxDecodeDepth = 512;

Decoded<Value> decode_at_depth(ByteReader& reader, int depth) {
    // decode_value starts at depth 0 and each list element or map value adds one, so depth 513 is
    // the first refused.
    if (depth > kMaxDecodeDepth) {
        return std::unexpected(DecodeError::invalid("value nesting exceeds 512 levels"));
    }
    auto tag = reader.u32();
    if (!tag) return std::unexpected(tag.error());
    switch (*tag) {
        case 0: {
            auto v = reader.i64();
            if (!v) return std::unexpected(v.error());
            return Value::Int(*v);
        }
        case 1: {
            auto v = reader.f64();
            if (!v) return std::unexpected(v.error());
            return Value::Float(*v);
        }
        case 2: {
            auto v = reader.str64();
            if (!v) return std::unexpected(v.error());
            return Value::Str(*v);
        }
        case 3: {
            auto v = reader.u8();
            if (!v) return std::unexpected(v.error());
            // Only 0 and 1 are accepted; reading 2 as true would make re-encoding yield different
            // bytes.
            if (*v > 1) {
                return std::unexpected(DecodeError::invalid(
                    "invalid value: integer `" + std::to_string(*v) + "`, expected a boolean"));
            }
            return Value::Bool(*v == 1);
        }
        case 4: {
            auto count = reader.u64();
            if (!count) return std::unexpected(count.error());
            ValueList list;
            // Every element takes at least 5 bytes, which bounds a hostile count.
            if (*count <= reader.remaining() / 5) list.reserve(static_cast<std::size_t>(*count));
            for (std::uint64_t i = 0; i < *count; ++i) {
                auto element = decode_at_depth(reader, depth + 1);
                if (!element) return std::unexpected(std::move(element.error()));
                list.push_back(std::move(*element));
            }
            return Value::List(std::move(list));
        }
        case 5: {
            auto count = reader.u64();
            if (!count) return std::unexpected(count.error());
            ValueMap map;
            for (std::uint64_t i = 0; i < *count; ++i) {
                auto key = reader.str64();
                if (!key) return std::unexpected(key.error());
                auto element = decode_at_depth(reader, depth + 1);
                if (!element) return std::unexpected(std::move(element.error()));
                // Keys arriving out of order are still sorted by the map, and a repeated key keeps
                // its later value.
                map.insert_or_assign(std::string(*key), std::move(*element));
            }
            return Value::Map(std::move(map));
        }
        // Tags 6 and above; the count in the message comes from kValueVariantCount.
        default:
            return std::unexpected(
                DecodeError::invalid(invalid_variant_message(*tag, kValueVariantCount)));
    }
}

}  // namespace

Decoded<Value> decode_value(ByteReader& reader) { return decode_at_depth(reader, 0); }

}  // namespace tervane
