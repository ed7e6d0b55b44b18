// SideIndexFile: the candidate indexes of a snapshot's rules, kept in "snapshot.sides"
// (FileKind::SideIndexes) beside "snapshot.bin", so that the first change after an open
// restores them instead of filing every live node again. Per plain rule it holds what
// filing the nodes makes: both sides' postings and approximate members and, for a ranked
// rule, its ranked groups. Vectors are not held: a rule with a side that keeps vector
// columns or IVF cells is left out, and builds its indexes as without the file.
//
// The file names the snapshot it indexes by that file's head (snapshot_head.h) and is used
// only beside that exact file. Layout, little-endian:
//
//   0    magic "TVSIDES1"
//   8    u32 head length H (at most kSnapshotHeadLen)
//   12   u32 rule count R
//   16   kSnapshotHeadLen bytes: the snapshot's first H bytes, then zeros
//   272  R entries, names ascending: str64 rule name, u32 CRC of the rule's encoded
//        definition (rule_codec.h), u64 block offset, u64 block length, u32 block CRC
//   ..   u32 CRC of every byte before it
//   ..   the R blocks, one per rule:
//          the source side, then the destination side, each
//            u64 key count K; K times, keys ascending: key, u64 id count N, N u32 ids
//            u64 approximate member count M, M u32 ids
//          u8 0, or u8 1 then the ranked groups: u64 group count G; G times, keys
//          ascending: key, u64 member count N; N times, in group order: str64 node key,
//          u32 id
//        ids ascending; a key is a u8 kind then its value: 0 i64, 1 u64 (the bits of a
//        float), 2 str64, 3 u8 (a bool, 0 or 1)
//
// The header is checked when the file is opened (its CRC, the head, every block's bounds);
// a rule's block is checked by its CRC and decoded when the engine restores that rule. A
// block that fails, or that was written for another definition of the rule, leaves the rule
// to build its indexes from the live nodes: a damaged file costs time, never answers.
//
// Immutable once made: safe to share between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "core-rules/engine/rule_index.h"
#include "core-rules/rule_def.h"

namespace tervane {

class SideIndexFile {
public:
    using RuleMap = std::map<std::string, RuleDef, std::less<>>;
    using IndexMap = std::map<std::string, RuleIndex, std::less<>>;

    // The file's bytes for the indexes of `rules` (those it can hold), for the snapshot
    // whose file begins with `snapshot_head` (at least its first kSnapshotHeadLen bytes, or
    // the whole file).
    [[nodiscard]] static Bytes encode(const RuleMap& rules, const IndexMap& indexes,
                                      ByteSpan snapshot_head);
    // The file over `file` (`owner` keeps the bytes alive), or null when the bytes are not a
    // whole file of the snapshot that begins with `snapshot_head`.
    [[nodiscard]] static std::shared_ptr<const SideIndexFile> over_file(
        ByteSpan file, std::shared_ptr<const void> owner, ByteSpan snapshot_head);

    // The same blocks under the head of another snapshot, one of the same nodes and rules.
    [[nodiscard]] Bytes retied(ByteSpan snapshot_head) const;

    // Fills `index`, as make_rule_index(rule) made it, with the stored indexes of `rule`.
    // False, leaving `index` as it was, when the file holds none for this definition of the
    // rule, or its block fails its CRC or does not decode.
    [[nodiscard]] bool restore(const RuleDef& rule, RuleIndex& index) const;

    [[nodiscard]] bool holds(std::string_view rule) const { return entries_.contains(rule); }

private:
    struct Entry {
        std::uint32_t def_crc = 0;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::uint32_t block_crc = 0;
    };
    using Entries = std::map<std::string, Entry, std::less<>>;

    // The bytes up to the first block: the fixed part, the entries and their CRC.
    static Bytes header(ByteSpan snapshot_head, const Entries& entries);

    // Constant after construction.
    ByteSpan file_;
    std::shared_ptr<const void> owner_;
    Entries entries_;
    // Where the blocks begin.
    std::size_t blocks_at_ = 0;
};

}  // namespace tervane
