/*
 * Assigns dense symbol ids to names, keeping names_ (id to name) and lookup_ (name to id) as
 * mirror images. Each method that changes one changes the other in step. from_names rebuilds both
 * from stored names and rejects duplicates. truncate drops the highest ids from both.
 */
#include "core-storage/interner.h"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "common/text_format.h"

namespace tervane {
namespace {

// The hash maps are keyed by std::string; their transparent lookup takes absl::string_view.
absl::string_view key_view(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace

Result<Interner> Interner::from_names(std::vector<std::string> names) {
    if (names.size() > kCapacity) {
        return std::unexpected(GraphError::corrupt(
            fmt::format("interner: {} names exceed the symbol space", names.size())));
    }
    Interner interner;
    interner.lookup_.reserve(names.size());
    for (std::size_t id = 0; id < names.size(); ++id) {
        // try_emplace fails on a repeated name. For {"a", "b", "a"} the error names ids 0 and 2.
        auto [it, inserted] = interner.lookup_.try_emplace(names[id], static_cast<SymbolId>(id));
        if (!inserted) {
            return std::unexpected(GraphError::corrupt(fmt::format(
                "interner: name {} has ids {} and {}", quoted(names[id]), it->second, id)));
        }
    }
    // The keys in lookup_ are their own strings, so the vector can be moved in after the loop.
    interner.names_ = std::move(names);
    return interner;
}

SymbolId Interner::intern(std::string_view name) {
    if (auto it = lookup_.find(key_view(name)); it != lookup_.end()) return it->second;
    // Past this point the cast below would wrap and hand out an id already in use.
    if (names_.size() >= kCapacity) std::abort();
    const auto id = static_cast<SymbolId>(names_.size());
    names_.emplace_back(name);
    // The id is the old size, so names_[id] is the name just appended.
    lookup_.emplace(names_.back(), id);
    return id;
}

std::optional<SymbolId> Interner::get(std::string_view name) const {
    if (auto it = lookup_.find(key_view(name)); it != lookup_.end()) return it->second;
    return std::nullopt;
}

void Interner::truncate(std::size_t n) {
    if (n >= names_.size()) return;
    // Each name must be erased from lookup_ while names_ still holds it.
    for (std::size_t id = n; id < names_.size(); ++id) lookup_.erase(names_[id]);
    names_.resize(n);
}

}  // namespace tervane
