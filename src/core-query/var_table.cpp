#include "core-query/var_table.h"

#include "absl/strings/string_view.h"

namespace tervane::query {

namespace {

// The map's transparent lookup takes absl::string_view.
absl::string_view key_view(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace

Slot VarTable::intern(std::string_view name) {
    if (const auto existing = slot(name)) return *existing;
    const auto added = static_cast<Slot>(names_.size());
    names_.emplace_back(name);
    // Plans mention few names; the hash index exists only once comparing them all gets slow.
    if (names_.size() > kLinearLookupMax) {
        if (slots_.empty()) {
            for (std::size_t idx = 0; idx < names_.size(); ++idx) {
                slots_.emplace(names_[idx], static_cast<Slot>(idx));
            }
        } else {
            slots_.emplace(names_.back(), added);
        }
    }
    return added;
}

std::optional<Slot> VarTable::slot(std::string_view name) const {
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
