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
    const auto it = slots_.find(key_view(name));
    if (it == slots_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tervane::query
