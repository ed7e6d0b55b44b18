// Interner: the one symbol table shared by labels, property field names and edge types.
// Symbol ids are dense u32s handed out 0, 1, 2, ... in order of first use; `names()[id]` is
// the name of symbol `id`, and `lookup()` holds exactly the pairs (names()[i], i). The empty
// string is an ordinary symbol. Owns its strings. Not synchronized: the database handle
// serialises access.
//
// The symbol space holds 2^32 names. Interning a new name beyond that is a program fault
// that aborts the process: an id is never handed out twice. (Reaching it would take far
// more memory than the names themselves allow, so callers are not burdened with an error.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core-storage/graph_error.h"

namespace tervane {

using SymbolId = std::uint32_t;

class Interner {
public:
    // Number of ids the symbol space holds (ids 0 to 4294967295).
    static constexpr std::uint64_t kCapacity = std::uint64_t{1} << 32;

    Interner() = default;

    // Rebuilds an interner from its names in id order, as stored in snapshots. Fails with
    // Corrupt when a name occurs twice or there are more names than ids.
    [[nodiscard]] static Result<Interner> from_names(std::vector<std::string> names);

    // The id of `name`, assigning the next one when the name is new.
    SymbolId intern(std::string_view name);

    [[nodiscard]] std::optional<SymbolId> get(std::string_view name) const;

    // Forgets every symbol whose id is `n` or larger; nothing happens unless n < size().
    void truncate(std::size_t n);

    [[nodiscard]] std::size_t size() const { return names_.size(); }
    [[nodiscard]] const std::vector<std::string>& names() const { return names_; }
    [[nodiscard]] const absl::flat_hash_map<std::string, SymbolId>& lookup() const {
        return lookup_;
    }

private:
    absl::flat_hash_map<std::string, SymbolId> lookup_;
    std::vector<std::string> names_;
};

}  // namespace tervane
