// The `ids` and `syms` sections: the node-key slots with their tombstones, and the symbol
// names. Both are CRC-checked and validated before use. The symbol names are read into owned
// form; the node keys can also be read in place (`read_idmap_in_place`), as a database over a
// mapped snapshot does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "core-storage/graph_error.h"
#include "core-storage/idmap.h"
#include "core-storage/mapped_snapshot/archive_reader.h"
#include "core-storage/mapped_snapshot/archive_validate.h"

namespace tervane::mapped_snapshot {

struct IdMapData {
    std::vector<std::string> keys;          // one per slot in id order, deleted slots included
    std::vector<std::uint32_t> tombstones;  // ascending
    bool operator==(const IdMapData&) const = default;
};

// The `ids` section with its keys left in the section bytes.
struct IdMapInPlace {
    ArchivedStrings keys;
    std::vector<std::uint32_t> tombstones;  // as stored
};

struct InternerData {
    std::vector<std::string> names;  // in symbol-id order
    bool operator==(const InternerData&) const = default;
};

[[nodiscard]] Result<Bytes> archive_idmap(const IdMapData& data);
[[nodiscard]] Result<Bytes> archive_interner(const InternerData& data);
// The same straight from a map's slots, without copying the keys first.
[[nodiscard]] Result<Bytes> archive_idmap_slots(const IdMap& ids);
[[nodiscard]] Result<Bytes> archive_interner_names(std::span<const std::string> names);

// Validate the section and copy it out; failures are the validator's reason.
[[nodiscard]] Checked<IdMapData> read_idmap_data(ByteSpan section);
// Validate the section; the keys are read where they lie, valid while `section` is.
[[nodiscard]] Checked<IdMapInPlace> read_idmap_in_place(ByteSpan section);
// The two halves of it, for callers that run them side by side: the full check, and the
// keys and tombstones located with only their lists' bounds checked (their strings read as
// empty where they leave the section; nothing read is to be trusted before the check).
[[nodiscard]] Checked<void> validate_idmap(ByteSpan section);
[[nodiscard]] Checked<IdMapInPlace> locate_idmap(ByteSpan section);
[[nodiscard]] Checked<InternerData> read_interner_data(ByteSpan section);

}  // namespace tervane::mapped_snapshot
