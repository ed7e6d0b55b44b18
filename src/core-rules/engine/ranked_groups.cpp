/*
 * Files destination nodes into groups keyed by the key form of one field's value, each group
 * ordered by node key and then id, and keeps a reverse map from id to the group and key it was
 * filed under. refile and remove keep the two maps in step, so a node can be moved or dropped
 * without knowing its old value. restore rebuilds the reverse map from stored groups. Lookups go
 * by value or by id, and position_below walks a group from its front.
 */
#include "core-rules/engine/ranked_groups.h"

#include <cassert>

namespace tervane {

void RankedGroups::refile(std::uint32_t id, const EvalNode& node) {
    // Clearing first moves a node whose value or key changed out of its old group; when the node
    // has no value or no key form it ends up unfiled.
    remove(id);
    const PropValue value = node.get(field_);
    if (!value) return;
    std::optional<ValueKey> group = ValueKey::from_value(*value);
    if (!group) return;
    std::string key(node.key());
    groups_[*group].insert(Member{key, id});
    // The key and group are kept so remove can rebuild the exact Member to erase without reading
    // the node again.
    filed_.emplace(id, Filed{std::move(*group), std::move(key)});
}

void RankedGroups::remove(std::uint32_t id) {
    auto filed = filed_.find(id);
    if (filed == filed_.end()) return;
    auto group = groups_.find(filed->second.group);
    if (group != groups_.end()) {
        group->second.erase(Member{filed->second.key, id});
        // Emptied groups are dropped, so groups_ never holds an empty group; restore requires the
        // same of its input.
        if (group->second.empty()) groups_.erase(group);
    }
    filed_.erase(filed);
}

void RankedGroups::restore(Groups groups) {
    assert(groups_.empty() && filed_.empty());
    groups_ = std::move(groups);
    std::size_t filed = 0;
    for (const auto& [group, members] : groups_) filed += members.size();
    filed_.reserve(filed);
    for (const auto& [group, members] : groups_) {
        for (const Member& member : members) {
            // emplace keeps an existing entry, so an id found twice stays filed under the first
            // group visited.
            filed_.emplace(member.id, Filed{group, member.key});
        }
    }
}

const RankedGroups::Group* RankedGroups::group_of_value(const Value& value) const {
    const std::optional<ValueKey> key = ValueKey::from_value(value);
    if (!key) return nullptr;
    auto group = groups_.find(*key);
    return group == groups_.end() ? nullptr : &group->second;
}

const RankedGroups::Group* RankedGroups::group_of_node(std::uint32_t id,
                                                       const ValueKey** key) const {
    auto filed = filed_.find(id);
    if (filed == filed_.end()) return nullptr;
    auto group = groups_.find(filed->second.group);
    if (group == groups_.end()) return nullptr;
    if (key != nullptr) *key = &group->first;
    return &group->second;
}

std::uint64_t RankedGroups::position_below(std::uint32_t id, std::uint64_t limit) const {
    auto filed = filed_.find(id);
    assert(filed != filed_.end());
    const Group& group = groups_.at(filed->second.group);
    const Member wanted{filed->second.key, id};
    std::uint64_t position = 0;
    // The scan stops at `limit`: with limit 3 and the id at position 5, three members are checked
    // and 3 is returned.
    for (auto it = group.begin(); it != group.end() && position < limit; ++it, ++position) {
        if (*it == wanted) return position;
    }
    return limit;
}

}  // namespace tervane
