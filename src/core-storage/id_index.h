// IdIndex: the hash index behind IdMap, from a key to its live id, that holds no keys. Each
// slot holds a live id and a 32-bit tag taken from its key's hash; the key itself is read back
// through the caller's `key_of(id)` only when a tag matches, so the index costs 8 bytes a slot
// whatever the keys' lengths, and growing it reads no key while it has at most 2^32 slots.
//
// Open addressing with linear probing over any number of slots (positions by multiply-shift,
// not by mask), at most 4/5 full. Erasing shifts the following entries of the run back, so
// there are no deletion markers and every probe ends at the first empty slot. Tag 0 marks an
// empty slot: a hash whose top half is 0 gets tag 1.
//
// `hash` is fixed: the same key hashes the same in every process and build, so a table can
// be written to a file and probed in place later (key_index.h); changing it changes files.
//
// Every call that takes `key_of` needs it to return the key of each id in the index, and
// `hash` to be IdIndex::hash of that key. Not synchronized.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tervane {

class IdIndex {
public:
    using Id = std::uint32_t;

    // One slot of the table: 8 bytes, the tag then the id, in the host's (little-endian)
    // byte order, as key_index.h stores it.
    struct Slot {
        std::uint32_t tag = 0;  // 0: empty
        Id id = 0;
    };

    // Eight bytes at a time, each folded in by a 64x64->128-bit multiply; the length seeds it.
    static std::uint64_t hash(std::string_view key) {
        static_assert(std::endian::native == std::endian::little);
        constexpr std::uint64_t kSeed = 0xa0761d6478bd642fULL;
        constexpr std::uint64_t kStep = 0xe7037ed1a0b428dbULL;
        constexpr std::uint64_t kFinal = 0x8ebc6af09c88c6e3ULL;
        const auto fold = [](std::uint64_t a, std::uint64_t b) {
            const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
            return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
        };
        const char* p = key.data();
        std::size_t left = key.size();
        std::uint64_t h = kSeed ^ (static_cast<std::uint64_t>(left) * kStep);
        for (; left > 8; left -= 8, p += 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            h = fold(h ^ word, kStep);
        }
        std::uint64_t last = 0;
        if (left > 0) std::memcpy(&last, p, left);
        return fold(fold(h ^ last, kStep), kFinal);
    }

    // For probing a table held elsewhere, such as in a mapped file (key_index.h): where a
    // probe for hash `h` starts in a table of `slots` slots, and the tag it looks for.
    [[nodiscard]] static std::size_t home_slot(std::uint64_t h, std::size_t slots) {
        return home_in(h, slots);
    }
    [[nodiscard]] static std::uint32_t tag_of_hash(std::uint64_t h) { return tag_of(h); }

    // Takes the table out; the index is left empty.
    [[nodiscard]] std::vector<Slot> take_slots() && {
        size_ = 0;
        return std::move(slots_);
    }

    [[nodiscard]] std::size_t size() const { return size_; }

    // The `keys` argument of build() for the live ids of an id map: every id below `slots`
    // that `dead` (ascending) does not hold, with key_of(id) as its key.
    template <typename Dead, typename KeyOf>
    static auto live_ids(std::size_t slots, const Dead& dead, const KeyOf& key_of) {
        return [slots, &dead, &key_of](auto&& emit) {
            auto next_dead = std::begin(dead);
            for (std::size_t slot = 0; slot < slots; ++slot) {
                const auto id = static_cast<Id>(slot);
                if (next_dead != std::end(dead) && *next_dead == id) {
                    ++next_dead;
                    continue;
                }
                emit(key_of(id), id);
            }
        };
    }

    // Refills the index with `n` ids in one pass over the table.
    // keys(emit) calls emit(key, id) for each of them. The ids are hashed first, then grouped
    // by the part of the table they land in, so that the table is filled front to back rather
    // than at random. A key emitted twice is kept once; the result then names the pair of ids
    // whose later id is the lowest, as {earlier, later}.
    template <typename KeyOf, typename Keys>
    std::optional<std::pair<Id, Id>> build(std::size_t n, Keys&& keys, const KeyOf& key_of) {
        // Room for a quarter more ids: the first inserts after a restore grow nothing.
        slots_.assign(slots_for(n + n / 4), Slot{});
        size_ = 0;
        std::optional<std::pair<Id, Id>> twice;
        const auto note = [&](std::optional<Id> held, Id id) {
            if (held && (!twice || id < twice->second)) twice = std::pair(*held, id);
        };
        if (slots_.size() > kTagOnlySlots) {
            keys([&](std::string_view key, Id id) {
                note(insert_unique(key, hash(key), id, key_of), id);
            });
            return twice;
        }
        std::vector<Slot> hashed;
        hashed.reserve(n);
        keys([&](std::string_view key, Id id) { hashed.push_back(Slot{tag_of(hash(key)), id}); });
        // A counting sort on the tag's top bits: positions grow with the tag, so each group
        // lands in its own stretch of the table. The sort is stable, so a key's ids keep
        // their order.
        constexpr unsigned kGroupBits = 11;
        const auto group = [](const Slot& slot) { return slot.tag >> (32 - kGroupBits); };
        std::vector<std::size_t> first((std::size_t{1} << kGroupBits) + 1, 0);
        for (const Slot& slot : hashed) ++first[group(slot) + 1];
        for (std::size_t g = 1; g < first.size(); ++g) first[g] += first[g - 1];
        std::vector<Slot> grouped(hashed.size());
        for (const Slot& slot : hashed) grouped[first[group(slot)]++] = slot;
        hashed = {};
        for (const Slot& entry : grouped) {
            const std::size_t home_pos = home_of(entry, slots_.size(), key_of);
            bool placed = true;
            for (std::size_t pos = home_pos;; pos = next(pos)) {
                Slot& slot = slots_[pos];
                if (slot.tag == 0) {
                    slot = entry;
                    break;
                }
                if (slot.tag == entry.tag && key_of(slot.id) == key_of(entry.id)) {
                    note(slot.id, entry.id);
                    placed = false;
                    break;
                }
            }
            if (placed) ++size_;
        }
        return twice;
    }

    template <typename KeyOf>
    [[nodiscard]] std::optional<Id> find(std::string_view key, std::uint64_t h,
                                         const KeyOf& key_of) const {
        if (slots_.empty()) return std::nullopt;
        const std::uint32_t tag = tag_of(h);
        for (std::size_t pos = home(h);; pos = next(pos)) {
            const Slot& slot = slots_[pos];
            if (slot.tag == 0) return std::nullopt;
            if (slot.tag == tag && key_of(slot.id) == key) return slot.id;
        }
    }

    // The id of `key` when present (nothing changes); otherwise inserts `make_id()` for it when
    // that gives an id, and returns what it gave. make_id() -> std::optional<Id> or a type
    // convertible to bool that derefs to Id (such as Result<Id>); its failure is returned as is.
    // Returns {id or failure, inserted}.
    template <typename KeyOf, typename MakeId>
    auto find_or_insert(std::string_view key, std::uint64_t h, const KeyOf& key_of,
                        MakeId&& make_id) -> std::pair<decltype(make_id()), bool> {
        using Made = decltype(make_id());
        if (size_ + 1 > max_fill(slots_.size())) rehash(slots_for(size_ + 1), key_of);
        const std::uint32_t tag = tag_of(h);
        std::size_t pos = home(h);
        for (;; pos = next(pos)) {
            const Slot& slot = slots_[pos];
            if (slot.tag == 0) break;
            if (slot.tag == tag && key_of(slot.id) == key) return {Made(slot.id), false};
        }
        Made made = make_id();
        if (!made) return {std::move(made), false};
        slots_[pos] = Slot{tag, *made};
        ++size_;
        return {std::move(made), true};
    }

    // Inserts `id` for a key known to be absent. REQUIRES: room for one more entry.
    void insert_new(std::uint64_t h, Id id) {
        std::size_t pos = home(h);
        while (slots_[pos].tag != 0) pos = next(pos);
        slots_[pos] = Slot{tag_of(h), id};
        ++size_;
    }

    // The id already held for `key`, or inserts `id` for it and returns empty.
    // REQUIRES: the table has room for one more entry without growing.
    template <typename KeyOf>
    std::optional<Id> insert_unique(std::string_view key, std::uint64_t h, Id id,
                                    const KeyOf& key_of) {
        const std::uint32_t tag = tag_of(h);
        std::size_t pos = home(h);
        for (;; pos = next(pos)) {
            const Slot& slot = slots_[pos];
            if (slot.tag == 0) break;
            if (slot.tag == tag && key_of(slot.id) == key) return slot.id;
        }
        slots_[pos] = Slot{tag, id};
        ++size_;
        return std::nullopt;
    }

    // Removes `key` and returns its id, or empty (nothing changes) when absent.
    template <typename KeyOf>
    std::optional<Id> erase(std::string_view key, std::uint64_t h, const KeyOf& key_of) {
        if (slots_.empty()) return std::nullopt;
        const std::uint32_t tag = tag_of(h);
        for (std::size_t pos = home(h);; pos = next(pos)) {
            const Slot slot = slots_[pos];
            if (slot.tag == 0) return std::nullopt;
            if (slot.tag == tag && key_of(slot.id) == key) {
                erase_at(pos, key_of);
                return slot.id;
            }
        }
    }

private:
    static constexpr std::size_t kTagOnlySlots = std::size_t{1} << 32;

    static std::uint32_t tag_of(std::uint64_t h) {
        const auto top = static_cast<std::uint32_t>(h >> 32);
        return top == 0 ? 1 : top;
    }
    // The hash as positions in a table of more than 2^32 slots see it: the tag on top.
    static std::uint64_t position_bits(std::uint64_t h) {
        return (std::uint64_t{tag_of(h)} << 32) | (h & 0xFFFF'FFFFu);
    }
    static std::size_t max_fill(std::size_t slots) { return slots / 5 * 4 + (slots % 5) * 4 / 5; }
    static std::size_t slots_for(std::size_t n) {
        // At least 5/4 of the entries, and at least double the table when it grows.
        const std::size_t want = n + n / 4 + 1;
        return want < 16 ? 16 : want;
    }

    // Position of a hash in a table of `slots` slots: by the tag alone up to 2^32 slots (so
    // that growing needs no key), by all of the position bits beyond.
    static std::size_t home_in(std::uint64_t h, std::size_t slots) {
        if (slots <= kTagOnlySlots) {
            return static_cast<std::size_t>((std::uint64_t{tag_of(h)} * slots) >> 32);
        }
        return static_cast<std::size_t>(
            (static_cast<unsigned __int128>(position_bits(h)) * slots) >> 64);
    }
    std::size_t home(std::uint64_t h) const { return home_in(h, slots_.size()); }
    std::size_t next(std::size_t pos) const { return pos + 1 == slots_.size() ? 0 : pos + 1; }

    // Where the entry in `slot` belongs in a table of `slots` slots.
    template <typename KeyOf>
    static std::size_t home_of(const Slot& slot, std::size_t slots, const KeyOf& key_of) {
        if (slots <= kTagOnlySlots) {
            return static_cast<std::size_t>((std::uint64_t{slot.tag} * slots) >> 32);
        }
        return home_in(hash(key_of(slot.id)), slots);
    }

    template <typename KeyOf>
    void rehash(std::size_t slots, const KeyOf& key_of) {
        if (slots < 2 * slots_.size()) slots = 2 * slots_.size();
        std::vector<Slot> grown(slots);
        for (const Slot& slot : slots_) {
            if (slot.tag == 0) continue;
            std::size_t pos = home_of(slot, slots, key_of);
            while (grown[pos].tag != 0) pos = pos + 1 == slots ? 0 : pos + 1;
            grown[pos] = slot;
        }
        slots_ = std::move(grown);
    }

    // Empties `hole` and shifts back the entries after it that may not lie beyond it.
    template <typename KeyOf>
    void erase_at(std::size_t hole, const KeyOf& key_of) {
        const std::size_t n = slots_.size();
        for (std::size_t pos = next(hole);; pos = next(pos)) {
            const Slot& slot = slots_[pos];
            if (slot.tag == 0) break;
            const std::size_t want = home_of(slot, n, key_of);
            // The entry stays when its home lies cyclically in (hole, pos].
            const bool stays = hole <= pos ? (hole < want && want <= pos)
                                           : (hole < want || want <= pos);
            if (stays) continue;
            slots_[hole] = slot;
            hole = pos;
        }
        slots_[hole] = Slot{};
        --size_;
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace tervane
