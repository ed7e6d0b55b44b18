#include "core-storage/fulltext/word_chars.h"

#include <libstemmer.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cassert>
#include <memory>

#include "common/ascii.h"

namespace tervane::fulltext {

bool is_word_char(CodePoint c) {
    if (c < 0x80) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(CodePoint c) { return c >= 0 && u_isUWhiteSpace(c); }

void append_lower(std::string& out, CodePoint c) {
    if (c < 0x80) {
        out.push_back(ascii_lower(static_cast<char>(c)));
        return;
    }
    // One character at a time, so context rules (final sigma) never apply.
    UChar src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, c);
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = u_strToLower(lowered, 8, src, src_len, "", &status);
    assert(U_SUCCESS(status));
    for (int32_t idx = 0; idx < len;) {
        UChar32 lc;
        U16_NEXT_UNSAFE(lowered, idx, lc);
        char buf[4];
        int32_t buf_len = 0;
        U8_APPEND_UNSAFE(buf, buf_len, lc);
        out.append(buf, static_cast<std::size_t>(buf_len));
    }
}

namespace {

struct StemmerDeleter {
    void operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }
};

sb_stemmer& thread_stemmer() {
    thread_local const std::unique_ptr<sb_stemmer, StemmerDeleter> stemmer(
        sb_stemmer_new("english", "UTF_8"));
    assert(stemmer);
    return *stemmer;
}

}  // namespace

std::string stem_english(std::string_view word) {
    sb_stemmer& stemmer = thread_stemmer();
    const sb_symbol* stemmed = sb_stemmer_stem(
        &stemmer, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
    // Null only when the stemmer runs out of memory; the word itself is then the best answer.
    if (stemmed == nullptr) return std::string(word);
    return std::string(reinterpret_cast<const char*>(stemmed),
                       static_cast<std::size_t>(sb_stemmer_length(&stemmer)));
}

CodePoint next_code_point(std::string_view text, std::size_t& pos) {
    // Decoding from `pos` with at most one sequence's worth of bytes keeps the 32-bit offsets
    // ICU uses valid for texts of any length.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data()) + pos;
    const auto len = static_cast<int32_t>(std::min<std::size_t>(text.size() - pos, 4));
    int32_t idx = 0;
    UChar32 c;
    U8_NEXT(bytes, idx, len, c);
    pos += static_cast<std::size_t>(idx);
    return c;
}

}  // namespace tervane::fulltext
