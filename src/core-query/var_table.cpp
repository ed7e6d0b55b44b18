#include "core-query/var_table.h"

#include "absl/strings/string_view.h"

namespace tervane::query {

namespace {

// The map's transparent lookup takes absl::string_view.
absl::string_view key_view(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace

Slot VarTable::intern(std::string_view name) {
    const auto [it, inserted] = slots_.try_emplace(key_view(name), static_cast<Slot>(names_.size()));
    if (inserted) names_.emplace_back(name);
    return it->second;
}

std::optional<Slot> VarTable::slot(std::string_view name) const {
    // Plans mention few names; comparing them beats hashing the probe on every row.
    if (names_.size() <= kLinearLookupMax) {
        for (std::size_t idx = 0; idx < names_.size(); ++idx) {
            if (names_[idx] == name) return static_cast<Slot>(idx);
        }
        return std::nullopt;
    }
    const auto it = slots_.find(key_view(name));
    if (it == slots_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tervane::query
