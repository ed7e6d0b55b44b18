/*
 * Validates UTF-8 in one pass. ASCII is skipped eight bytes at a time, and each multi-byte
 * sequence is checked against the well-formed byte ranges. The first bad sequence is reported as a
 * Utf8Error, whose to_string gives its text.
 */
#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace tervane {

std::string Utf8Error::to_string() const {
    if (error_len) {
        return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
               std::to_string(valid_up_to);
    }
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> validate_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII fast path, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            // The mask tests the top bit of each of the eight bytes; memcpy reads them without
            // needing an aligned load.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        const std::uint8_t b0 = s[i];
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t width;
        std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            width = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            width = 3;
            // The narrowed second-byte bounds reject overlong forms after E0 and F0, surrogates
            // after ED, and anything above U+10FFFF after F4.
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            width = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            // C0, C1, F5 to FF and stray continuation bytes are invalid on their own, so the error
            // length is 1.
            return Utf8Error{i, 1};
        }
        // Count the bytes that continue the sequence validly.
        std::size_t good = 1;
        for (; good < width; ++good) {
            if (i + good >= n) return Utf8Error{i, std::nullopt};
            const std::uint8_t b = s[i + good];
            const bool ok = good == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            // error_len counts the bytes that were valid before the bad one: E2 41 gives 1, E2 82
            // 41 gives 2. Running out of input inside the sequence gives an empty length instead.
            if (!ok) return Utf8Error{i, good};
        }
        i += width;
    }
    return std::nullopt;
}

}  // namespace tervane
