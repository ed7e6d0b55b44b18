/*
 * Implements VectorColumn's storage. put finds or creates the group for the vector's length and
 * takes a free slot or appends a new one. It then overwrites the slot's values, norm, checkpoint
 * record and sketch. erase only marks the slot free and clears the id's place, leaving its numbers
 * for the next put of that length. places_ maps a node id to its group and slot, and size_ counts
 * the ids that have one.
 */
#include "core-index/vector_column.h"

#include <algorithm>
#include <cassert>

namespace tervane {

void VectorColumn::put(std::uint32_t id, std::span<const double> values) {
    assert(!values.empty());
    const std::size_t length = values.size();
    if (id >= places_.size()) places_.resize(static_cast<std::size_t>(id) + 1);
    Place& place = places_[id];
    // A new length moves the id. Its old slot is freed, and the branch below takes a slot in the
    // group of the new length.
    if (place.group != kFreeSlot && groups_[place.group].length_ != length) {
        erase(id);
    }
    if (place.group == kFreeSlot) {
        auto found = std::find_if(groups_.begin(), groups_.end(),
                                  [&](const Group& group) { return group.length_ == length; });
        if (found == groups_.end()) found = groups_.insert(groups_.end(), Group(length));
        Group& group = *found;
        std::uint32_t slot = 0;
        // Free slots are reused last-freed first.
        if (!group.free_slots_.empty()) {
            slot = group.free_slots_.back();
            group.free_slots_.pop_back();
        } else {
            // A new slot extends every per-slot array together, so slot s indexes all of them
            // alike.
            slot = static_cast<std::uint32_t>(group.ids_.size());
            group.ids_.push_back(kFreeSlot);
            group.values_.resize(group.values_.size() + length);
            group.codes_.resize(group.codes_.size() + length);
            group.sketches_.push_back({});
            group.norms_.push_back(0.0);
            group.checkpoints_.push_back({});
        }
        group.ids_[slot] = id;
        // size_ grows only when the id had no slot. Replacing a vector with one of the same length
        // reuses the slot and leaves the count unchanged.
        place = Place{static_cast<std::uint32_t>(found - groups_.begin()), slot};
        ++size_;
    }
    Group& group = groups_[place.group];
    std::copy(values.begin(), values.end(), group.values_.begin() + place.slot * length);
    const double norm = euclidean_norm(values);
    group.norms_[place.slot] = norm;
    group.checkpoints_[place.slot] = checkpoint_record(values);
    group.sketches_[place.slot] =
        make_sketch(values, norm, std::span(group.codes_.data() + place.slot * length, length));
}

bool VectorColumn::erase(std::uint32_t id) {
    if (id >= places_.size() || places_[id].group == kFreeSlot) return false;
    Place& place = places_[id];
    Group& group = groups_[place.group];
    group.ids_[place.slot] = kFreeSlot;
    group.free_slots_.push_back(place.slot);
    // places_ never shrinks. Place{} marks the id as having no slot.
    place = Place{};
    --size_;
    return true;
}

std::optional<NormedVector> VectorColumn::find(std::uint32_t id) const {
    if (id >= places_.size() || places_[id].group == kFreeSlot) return std::nullopt;
    const Place& place = places_[id];
    return groups_[place.group].at(place.slot);
}

const VectorColumn::Group* VectorColumn::group(std::size_t length) const {
    for (const Group& group : groups_) {
        if (group.length_ == length) return &group;
    }
    return nullptr;
}

bool VectorColumn::operator==(const VectorColumn& other) const {
    if (size_ != other.size_) return false;
    // Walking only this column's ids is enough. The sizes are equal and each id here is found in
    // other, so other cannot hold extra ids. ranges::equal also fails when lengths differ.
    for (std::uint32_t id = 0; id < places_.size(); ++id) {
        const std::optional<NormedVector> mine = find(id);
        if (!mine) continue;
        const std::optional<NormedVector> theirs = other.find(id);
        if (!theirs || !std::ranges::equal(mine->values, theirs->values)) return false;
    }
    return true;
}

}  // namespace tervane
