// CRC-32 (IEEE 802.3, reflected, initial value and final XOR all ones), as zlib's crc32.
#pragma once

#include <cstdint>
#include <span>

#include <libdeflate.h>

namespace tervane {

inline std::uint32_t crc32(std::span<const std::byte> bytes) {
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

}  // namespace tervane
