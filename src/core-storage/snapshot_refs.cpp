/*
 * Each of the three overloads of first_dangling_ref scans one kind of store decoded from a
 * snapshot file and describes the first reference beyond the id slots or the interned symbols, or
 * returns nullopt when all of them resolve. The overloads share no state. The caller passes the
 * bounds from the decoded IdMap and Interner, so those must be decoded before any check runs. The
 * result is meant to become a Corrupt error, so the text names the offending id and the bound it
 * broke.
 */
#include "core-storage/snapshot_refs.h"

#include <algorithm>
#include <vector>

namespace tervane {

std::optional<std::string> first_dangling_ref(const AdjacencyByType& by_type,
                                              std::uint64_t node_count,
                                              std::uint64_t symbol_count) {
    // Edge types are copied out and sorted so that the reference reported does not depend on the
    // map's iteration order. For example, with types {9, 2} and symbol_count 5, type 2's lists are
    // checked in full before type 9 is reported.
    std::vector<std::uint32_t> etypes;
    etypes.reserve(by_type.size());
    for (const auto& entry : by_type) etypes.push_back(entry.first);
    std::sort(etypes.begin(), etypes.end());
    for (const std::uint32_t etype : etypes) {
        // Symbols are numbered from zero, so with symbol_count 5 an etype of 5 already fails; the
        // type is checked before any of its lists.
        if (etype >= symbol_count) {
            return "edge type " + std::to_string(etype) + " is not an interned symbol (" +
                   std::to_string(symbol_count) + ")";
        }
        const TypedAdjacency& typed = by_type.at(etype);
        // Both the outgoing and the incoming map are checked, their keys as well as every
        // neighbour, since either side may name a node the other does not.
        for (const auto* side : {&typed.out, &typed.in}) {
            for (const auto& [node, list] : *side) {
                if (node >= node_count) {
                    return "node " + std::to_string(node) + " of edge type " +
                           std::to_string(etype) + " has no id slot (" +
                           std::to_string(node_count) + ")";
                }
                const NeighborList others = list.ids();
                for (const std::uint32_t other : others.ids()) {
                    // With node_count 10, valid ids run from 0 to 9, so a neighbour 10 fails here.
                    if (other >= node_count) {
                        return "neighbour " + std::to_string(other) + " of node " +
                               std::to_string(node) + " has no id slot (" +
                               std::to_string(node_count) + ")";
                    }
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> first_dangling_ref(const ColumnStore& columns,
                                              std::uint64_t node_count) {
    std::optional<std::string> found;
    for (const auto& [field, column] : columns.columns()) {
        // for_each gives no way to stop early, so the callback keeps only the first hit through
        // `!found`. The outer loop then stops after the column where the hit was found.
        column.for_each([&](NodeId node, const Value&) {
            if (!found && node >= node_count) {
                found = "node " + std::to_string(node) + " of property '" + field +
                        "' has no id slot (" + std::to_string(node_count) + ")";
            }
        });
        if (found) break;
    }
    return found;
}

std::optional<std::string> first_dangling_ref(const mapped_snapshot::ProvenanceMap& provenance,
                                              std::uint64_t node_count,
                                              std::uint64_t symbol_count) {
    for (const auto& [rule, triples] : provenance) {
        for (const mapped_snapshot::EdgeTriple& edge : triples) {
            // A derived edge fails if any one of its type, source or destination is out of range;
            // the message gives all three numbers and both bounds.
            if (edge.etype >= symbol_count || edge.src >= node_count || edge.dst >= node_count) {
                return "edge (" + std::to_string(edge.etype) + ", " + std::to_string(edge.src) +
                       ", " + std::to_string(edge.dst) + ") of rule '" + rule +
                       "' does not resolve (" + std::to_string(symbol_count) + " symbols, " +
                       std::to_string(node_count) + " id slots)";
            }
        }
    }
    return std::nullopt;
}

}  // namespace tervane
