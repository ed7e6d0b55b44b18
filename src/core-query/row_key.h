// RowKey: a hashable tuple of optional ValueKeys, the identity of a row under DISTINCT and of
// a group under aggregation. An empty part (null, or a list or map) equals every other empty
// part.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "core-storage/value.h"

namespace tervane::query {

struct RowKey {
    std::vector<std::optional<ValueKey>> parts;

    bool operator==(const RowKey&) const = default;

    template <typename H>
    friend H AbslHashValue(H h, const RowKey& key) {
        for (const auto& part : key.parts) {
            h = H::combine(std::move(h), part.has_value());
            if (part) h = H::combine(std::move(h), *part);
        }
        return H::combine(std::move(h), key.parts.size());
    }
};

}  // namespace tervane::query
