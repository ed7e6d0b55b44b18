// IdMapModel: what an IdMap should hold after a run of inserts, removals, renames and
// lookups, kept as plain containers beside it: the key of every slot in id order, the ids
// removed, and the live key -> id map. step() applies one operation to both and checks the
// map's answer; matches() checks the whole map against the model.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core-storage/idmap.h"

namespace tervane {

struct IdMapModel {
    std::vector<std::string> slots;
    std::set<NodeId> dead;
    std::map<std::string, NodeId> live;

    // A model whose ids hold `keys` in order, every `dead_every`-th removed (from id 0).
    static IdMapModel over(std::vector<std::string> keys, NodeId dead_every) {
        IdMapModel model{std::move(keys), {}, {}};
        for (NodeId id = 0; id < model.slots.size(); id += dead_every) model.dead.insert(id);
        for (NodeId id = 0; id < model.slots.size(); ++id) {
            if (!model.dead.contains(id)) model.live[model.slots[id]] = id;
        }
        return model;
    }

    // Operation `op` (0 insert `a`, 1 remove `a`, 2 rename `a` to `b`, else look `a` up) on
    // the map and the model.
    void step(IdMap& map, unsigned op, const std::string& a, const std::string& b) {
        switch (op) {
            case 0: {
                auto id = map.try_insert(a);
                ASSERT_TRUE(id);
                if (auto it = live.find(a); it != live.end()) {
                    ASSERT_EQ(*id, it->second) << a;
                } else {
                    ASSERT_EQ(*id, slots.size()) << a;
                    slots.push_back(a);
                    live[a] = *id;
                }
                break;
            }
            case 1: {
                auto it = live.find(a);
                const auto removed = map.remove(a);
                ASSERT_EQ(removed.has_value(), it != live.end()) << a;
                if (removed) {
                    ASSERT_EQ(*removed, it->second);
                    dead.insert(it->second);
                    live.erase(it);
                }
                break;
            }
            case 2: {
                auto renamed = map.rename(a, b);
                const bool can = !live.contains(b) && live.contains(a);
                ASSERT_EQ(renamed.has_value(), can) << a << " -> " << b;
                if (can) {
                    const NodeId id = live[a];
                    live.erase(a);
                    live[b] = id;
                    slots[id] = b;
                }
                break;
            }
            default:
                ASSERT_EQ(map.get(a), id_of(a)) << a;
        }
    }

    [[nodiscard]] std::optional<NodeId> id_of(const std::string& key) const {
        auto it = live.find(key);
        return it == live.end() ? std::nullopt : std::optional<NodeId>(it->second);
    }

    // Counts, slot keys, tombstones and every live key.
    void matches(const IdMap& map) const {
        ASSERT_EQ(map.live_count(), live.size());
        ASSERT_EQ(map.slot_count(), slots.size());
        EXPECT_TRUE(std::ranges::equal(map.slot_keys(), slots));
        EXPECT_TRUE(std::ranges::equal(map.tombstones(), dead));
        for (const auto& [k, id] : live) ASSERT_EQ(map.get(k), id) << k;
    }
};

}  // namespace tervane
