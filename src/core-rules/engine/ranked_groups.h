// RankedGroups: the destination side of a budgeted FieldEqual rule, grouped by the key form
// of the compared field and, inside a group, in the order in which the per-source limit ranks
// equal scores: node key in byte order, then node id. Every pair of a group scores 1.0, so a
// source's best k destinations are the first k members of its group other than itself, read
// off the front instead of scoring the whole group.
//
// Each node sits in at most one group and remembers which, so re-filing after a change needs
// no previous value. Only nodes whose value has a key form are filed. Single writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/container/btree_map.h"
#include "absl/container/btree_set.h"
#include "absl/container/flat_hash_map.h"
#include "core-rules/eval_node.h"
#include "core-storage/value.h"

namespace tervane {

class RankedGroups {
public:
    struct Member {
        std::string key;
        std::uint32_t id = 0;

        auto operator<=>(const Member&) const = default;
        bool operator==(const Member&) const = default;
    };
    using Group = absl::btree_set<Member>;

    using Groups = absl::btree_map<ValueKey, Group>;

    explicit RankedGroups(std::string field) : field_(std::move(field)) {}

    [[nodiscard]] const std::string& field() const { return field_; }

    // Files `id` under its current value and key, replacing an earlier entry.
    void refile(std::uint32_t id, const EvalNode& node);
    void remove(std::uint32_t id);

    // The group a value falls in; null when no node is filed under its key form.
    [[nodiscard]] const Group* group_of_value(const Value& value) const;
    // The group `id` is filed in and its key form; null when not filed.
    [[nodiscard]] const Group* group_of_node(std::uint32_t id, const ValueKey** key) const;

    // Every group by its key form, the form side_index_file.h stores.
    [[nodiscard]] const Groups& groups() const { return groups_; }
    // Files every member of `groups` under its group; an id that is a member twice is
    // filed under the first. REQUIRES: nothing was filed yet and no group is empty.
    void restore(Groups groups);

    // The position of `id` inside its group when it is below `limit`, else `limit`.
    // REQUIRES: `id` is filed.
    [[nodiscard]] std::uint64_t position_below(std::uint32_t id, std::uint64_t limit) const;

private:
    struct Filed {
        ValueKey group;
        std::string key;
    };

    const std::string field_;
    Groups groups_;
    absl::flat_hash_map<std::uint32_t, Filed> filed_;
};

}  // namespace tervane
