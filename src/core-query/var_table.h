// VarTable: the variable names of one execution in order of first mention; a name's
// position is its slot in every row. Names are compared byte for byte and added once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace tervane::query {

using Slot = std::uint32_t;

class VarTable {
public:
    // The slot of `name`, adding it at the end when new.
    Slot intern(std::string_view name);
    [[nodiscard]] std::optional<Slot> slot(std::string_view name) const;
    [[nodiscard]] std::size_t size() const { return names_.size(); }
    [[nodiscard]] const std::vector<std::string>& names() const { return names_; }

private:
    static constexpr std::size_t kLinearLookupMax = 16;

    std::vector<std::string> names_;
    absl::flat_hash_map<std::string, Slot> slots_;
};

}  // namespace tervane::query
