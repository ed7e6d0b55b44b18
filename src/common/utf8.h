// UTF-8 validation with the position and length of the first invalid sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tervane {

struct Utf8Error {
    std::size_t valid_up_to = 0;
    // Length of the invalid sequence; empty when the input ends inside a sequence.
    std::optional<std::size_t> error_len;

    // "invalid utf-8 sequence of N bytes from index I" or
    // "incomplete utf-8 byte sequence from index I".
    std::string to_string() const;
};

// Empty when `bytes` is valid UTF-8.
std::optional<Utf8Error> validate_utf8(std::string_view bytes);

}  // namespace tervane
