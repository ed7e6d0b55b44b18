// The `ids` and `syms` sections: the node-key slots with their tombstones, and the symbol
// names. Both are small, CRC-checked and validated before use, so they are read straight
// into owned form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core-storage/bytes.h"
#include "core-storage/graph_error.h"
#include "core-storage/v8/archive_validate.h"

namespace tervane::v8 {

struct IdMapData {
    std::vector<std::string> keys;          // one per slot in id order, deleted slots included
    std::vector<std::uint32_t> tombstones;  // ascending
    bool operator==(const IdMapData&) const = default;
};

struct InternerData {
    std::vector<std::string> names;  // in symbol-id order
    bool operator==(const InternerData&) const = default;
};

[[nodiscard]] Result<Bytes> archive_idmap(const IdMapData& data);
[[nodiscard]] Result<Bytes> archive_interner(const InternerData& data);
// The same from borrowed parts, without copying the strings first.
[[nodiscard]] Result<Bytes> archive_idmap_parts(std::span<const std::string> keys,
                                                std::span<const std::uint32_t> tombstones);
[[nodiscard]] Result<Bytes> archive_interner_names(std::span<const std::string> names);

// Validate the section and copy it out; failures are the validator's reason.
[[nodiscard]] Checked<IdMapData> read_idmap_data(ByteSpan section);
[[nodiscard]] Checked<InternerData> read_interner_data(ByteSpan section);

}  // namespace tervane::v8
