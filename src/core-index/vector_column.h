// VectorColumn: the vectors one side of a rule holds under one field, kept densely so that an
// exact scan streams through contiguous memory instead of walking a tree node by node.
//
// Vectors are grouped by length. A group keeps its vectors row by row at slots, with each
// slot's node id, norm and checkpoint record in arrays beside them; a node has at most one
// slot in the whole column, found through a table indexed by node id (ids are dense). Each
// slot also holds the vector's sketch (vector_sketch.h), for scans that look first and score
// later. A removed vector leaves its slot free for the next one of that length, so the slots
// of a group are in no particular id order: a scan must not depend on the order it meets
// nodes.
//
// Views handed out (NormedVector) stay valid until the next put or erase. Single writer;
// const methods may run concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core-index/vector_math.h"
#include "core-index/vector_sketch.h"

namespace tervane {

class VectorColumn {
public:
    // A slot holding no vector.
    static constexpr std::uint32_t kFreeSlot = std::numeric_limits<std::uint32_t>::max();

    // Every vector of one length. Slot s holds the node ids()[s] (kFreeSlot when free).
    class Group {
    public:
        explicit Group(std::size_t length) : length_(length) {}

        [[nodiscard]] std::size_t length() const { return length_; }
        // Slots, free ones included.
        [[nodiscard]] std::size_t slot_count() const { return ids_.size(); }
        [[nodiscard]] std::span<const std::uint32_t> ids() const { return ids_; }
        // REQUIRES: slot < slot_count() and the slot is not free.
        [[nodiscard]] NormedVector at(std::size_t slot) const {
            return NormedVector{std::span(values_.data() + slot * length_, length_), norms_[slot],
                                &checkpoints_[slot]};
        }

        // REQUIRES: as for at().
        [[nodiscard]] const std::int8_t* codes(std::size_t slot) const {
            return codes_.data() + slot * length_;
        }
        [[nodiscard]] SketchBound sketch(std::size_t slot) const { return sketches_[slot]; }

    private:
        friend class VectorColumn;

        std::size_t length_;
        std::vector<double> values_;
        std::vector<std::int8_t> codes_;
        std::vector<SketchBound> sketches_;
        std::vector<std::uint32_t> ids_;
        std::vector<double> norms_;
        std::vector<CheckpointRecord> checkpoints_;
        std::vector<std::uint32_t> free_slots_;
    };

    // Stores `values` as the vector of `id`, replacing the one it had.
    // REQUIRES: values is not empty.
    void put(std::uint32_t id, std::span<const double> values);
    // Drops the vector of `id`; false when it had none.
    bool erase(std::uint32_t id);

    [[nodiscard]] std::optional<NormedVector> find(std::uint32_t id) const;
    // The group of vectors of `length`; null when none was ever stored.
    [[nodiscard]] const Group* group(std::size_t length) const;
    [[nodiscard]] std::span<const Group> groups() const { return groups_; }
    // The number of nodes with a vector.
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    // The same nodes with the same vectors, wherever their slots are.
    bool operator==(const VectorColumn& other) const;

private:
    struct Place {
        std::uint32_t group = kFreeSlot;
        std::uint32_t slot = 0;
    };

    std::vector<Group> groups_;
    // Indexed by node id.
    std::vector<Place> places_;
    std::size_t size_ = 0;
};

}  // namespace tervane
