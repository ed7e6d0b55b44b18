/*
 * Converts rule-related state (HNSW blob pairs, provenance edges, rule definitions, trip flags,
 * fire counts and view definitions) into section data structs, writes them as archives with
 * ArchiveWriter, and reads them back with ArchiveValidator into owned copies. Each writer emits
 * the strings, byte lists and inner struct lists before the struct list that points at them, and
 * it writes the root last. Readers first locate the root, then validate each list and string
 * against the position of its owner, and call claim on a list once its elements have been read.
 * ArchivedHnswSectionData reads the hnsw section without the validator and skips any entry it
 * cannot decode.
 */
#include "core-storage/mapped_snapshot/rule_sections.h"

#include "common/utf8.h"
#include "core-storage/mapped_snapshot/archive_writer.h"
#include "core-storage/mapped_snapshot/snapshot_format.h"

namespace tervane::mapped_snapshot {

namespace L = layout;

namespace {

// Each blob is written as its own byte list first, then a list of List-sized structs is written
// with each blob's reference at offset 0; any failure stops the loop and is returned.
Result<ListRef> archive_blob_list(ArchiveWriter& w, const std::vector<Bytes>& blobs) {
    std::vector<ListRef> refs;
    refs.reserve(blobs.size());
    for (const Bytes& blob : blobs) {
        auto ref = w.byte_list(blob);
        if (!ref) return std::unexpected(ref.error());
        refs.push_back(*ref);
    }
    return w.structs(
        L::List::kSize, L::List::kAlign, refs.size(),
        [&](std::size_t idx, StructSlot& slot) { return slot.put_list(0, refs[idx]); });
}

// Copies list.count bytes starting at list.pos out of the archive, so the result does not depend
// on the mapped bytes.
Bytes copy_bytes(const ArchiveView& view, const RawList& list) {
    auto span = view.bytes().subspan(list.pos, list.count);
    return Bytes(span.begin(), span.end());
}

// Dereferences each inner list without checking it, so `list` must already have passed
// byte_list_list validation.
std::vector<Bytes> copy_blob_list(const ArchiveView& view, const RawList& list) {
    std::vector<Bytes> out;
    out.reserve(list.count);
    for (std::uint32_t idx = 0; idx < list.count; ++idx) {
        out.push_back(copy_bytes(view, *view.list(list.at(idx, L::List::kSize), 1)));
    }
    return out;
}

// Element idx starts at list.at(idx, EdgeTriple::kSize); its etype, src and dst are loaded from
// their fixed offsets within the element.
std::vector<EdgeTriple> copy_triples(const ArchiveView& view, const RawList& list) {
    std::vector<EdgeTriple> out(list.count);
    for (std::uint32_t idx = 0; idx < list.count; ++idx) {
        const std::size_t at = list.at(idx, L::EdgeTriple::kSize);
        out[idx] = {view.load<std::uint32_t>(at + L::EdgeTriple::kEtype),
                    view.load<std::uint32_t>(at + L::EdgeTriple::kSrc),
                    view.load<std::uint32_t>(at + L::EdgeTriple::kDst)};
    }
    return out;
}

}  // namespace

HnswSectionData hnsw_to_data(const HnswState& state) {
    HnswSectionData data;
    data.entries.reserve(state.size());
    // The entries follow the iteration order of `state`.
    for (const auto& [rule, blobs] : state)
        data.entries.push_back({rule, blobs.first, blobs.second});
    return data;
}

ProvenanceSectionData provenance_to_data(const ProvenanceMap& provenance) {
    ProvenanceSectionData data;
    data.entries.reserve(provenance.size());
    for (const auto& [rule, edges] : provenance) {
        data.entries.push_back({rule, {edges.begin(), edges.end()}});
    }
    return data;
}

// The definitions are copied as given, while trips and fires follow the iteration order of their
// maps.
RulesMetaData rules_meta_to_data(const std::vector<Bytes>& defs, const TripMap& trips,
                                 const FireMap& fires) {
    RulesMetaData data;
    data.defs = defs;
    for (const auto& [rule, tripped] : trips) data.trips.push_back({rule, tripped});
    for (const auto& [rule, count] : fires) data.fires.push_back({rule, count});
    return data;
}

Result<Bytes> archive_hnsw(const HnswSectionData& data) {
    ArchiveWriter w;
    struct Refs {
        StrRef name;
        ListRef first, second;
    };
    std::vector<Refs> refs;
    // Every string and byte list is written before the entry structs, which only store references
    // to them.
    for (const HnswRuleEntry& e : data.entries) {
        auto name = w.string(e.rule);
        if (!name) return std::unexpected(name.error());
        auto first = w.byte_list(e.first);
        if (!first) return std::unexpected(first.error());
        auto second = w.byte_list(e.second);
        if (!second) return std::unexpected(second.error());
        refs.push_back({*name, *first, *second});
    }
    // Each slot write can fail, and the first failure ends the lambda.
    auto entries =
        w.structs(L::HnswRuleEntry::kSize, L::HnswRuleEntry::kAlign, refs.size(),
                  [&](std::size_t idx, StructSlot& slot) -> Status {
                      if (auto st = slot.put_string(L::HnswRuleEntry::kName, refs[idx].name); !st)
                          return st;
                      if (auto st = slot.put_list(L::HnswRuleEntry::kFirst, refs[idx].first); !st)
                          return st;
                      return slot.put_list(L::HnswRuleEntry::kSecond, refs[idx].second);
                  });
    if (!entries) return std::unexpected(entries.error());
    return finish_list_root(w, *entries);
}

// The edge list for each rule is written before that rule's entry struct, which points at it.
Result<Bytes> archive_provenance(const ProvenanceSectionData& data) {
    ArchiveWriter w;
    std::vector<std::pair<StrRef, ListRef>> refs;
    for (const ProvenanceEntry& e : data.entries) {
        auto name = w.string(e.rule);
        if (!name) return std::unexpected(name.error());
        auto edges = w.structs(L::EdgeTriple::kSize, L::EdgeTriple::kAlign, e.edges.size(),
                               [&](std::size_t idx, StructSlot& slot) -> Status {
                                   // put_u32 returns nothing that is checked here, so an edge
                                   // element cannot fail.
                                   slot.put_u32(L::EdgeTriple::kEtype, e.edges[idx].etype);
                                   slot.put_u32(L::EdgeTriple::kSrc, e.edges[idx].src);
                                   slot.put_u32(L::EdgeTriple::kDst, e.edges[idx].dst);
                                   return {};
                               });
        if (!edges) return std::unexpected(edges.error());
        refs.emplace_back(*name, *edges);
    }
    auto entries = w.structs(
        L::ProvenanceEntry::kSize, L::ProvenanceEntry::kAlign, refs.size(),
        [&](std::size_t idx, StructSlot& slot) -> Status {
            if (auto st = slot.put_string(L::ProvenanceEntry::kName, refs[idx].first); !st)
                return st;
            return slot.put_list(L::ProvenanceEntry::kEdges, refs[idx].second);
        });
    if (!entries) return std::unexpected(entries.error());
    return finish_list_root(w, *entries);
}

// The definitions, trip names, trip structs, fire names and fire structs are all written before
// the single root struct, which points at the three lists.
Result<Bytes> archive_rules_meta(const RulesMetaData& data) {
    ArchiveWriter w;
    auto defs = archive_blob_list(w, data.defs);
    if (!defs) return std::unexpected(defs.error());
    std::vector<StrRef> trip_names;
    for (const RuleTripEntry& e : data.trips) {
        auto name = w.string(e.rule);
        if (!name) return std::unexpected(name.error());
        trip_names.push_back(*name);
    }
    auto trips =
        w.structs(L::RuleTripEntry::kSize, L::RuleTripEntry::kAlign, data.trips.size(),
                  [&](std::size_t idx, StructSlot& slot) {
                      // The flag is stored as the byte 1 for true and 0 for false.
                      slot.put_u8(L::RuleTripEntry::kTripped, data.trips[idx].tripped ? 1 : 0);
                      return slot.put_string(L::RuleTripEntry::kName, trip_names[idx]);
                  });
    if (!trips) return std::unexpected(trips.error());
    std::vector<StrRef> fire_names;
    for (const RuleFireEntry& e : data.fires) {
        auto name = w.string(e.rule);
        if (!name) return std::unexpected(name.error());
        fire_names.push_back(*name);
    }
    auto fires = w.structs(L::RuleFireEntry::kSize, L::RuleFireEntry::kAlign, data.fires.size(),
                           [&](std::size_t idx, StructSlot& slot) {
                               slot.put_u64(L::RuleFireEntry::kCount, data.fires[idx].fires);
                               return slot.put_string(L::RuleFireEntry::kName, fire_names[idx]);
                           });
    if (!fires) return std::unexpected(fires.error());
    // The root is written last because readers locate it from the end of the section; this section
    // uses its own RulesMetaData root, not finish_list_root.
    auto root = w.structs(L::RulesMetaData::kSize, L::RulesMetaData::kAlign, 1,
                          [&](std::size_t, StructSlot& slot) -> Status {
                              if (auto st = slot.put_list(L::RulesMetaData::kDefs, *defs); !st)
                                  return st;
                              if (auto st = slot.put_list(L::RulesMetaData::kTrips, *trips); !st)
                                  return st;
                              return slot.put_list(L::RulesMetaData::kFires, *fires);
                          });
    if (!root) return std::unexpected(root.error());
    return std::move(w).take();
}

Result<Bytes> archive_views(const ViewsSectionData& data) {
    ArchiveWriter w;
    auto defs = archive_blob_list(w, data.defs);
    if (!defs) return std::unexpected(defs.error());
    return finish_list_root(w, *defs);
}

// Name and blob lists are validated against entries->pos as their owner, and the entry list is
// claimed against the root only after every entry has been read.
Checked<HnswSectionData> read_hnsw_data(ByteSpan section) {
    ArchiveValidator v(section);
    auto root = v.root(L::ListRoot::kSize, L::ListRoot::kAlign);
    if (!root) return std::unexpected(root.error());
    auto entries =
        v.list(*root + L::ListRoot::kList, L::HnswRuleEntry::kSize, L::HnswRuleEntry::kAlign);
    if (!entries) return std::unexpected(entries.error());
    HnswSectionData data;
    for (std::uint32_t idx = 0; idx < entries->count; ++idx) {
        const std::size_t at = entries->at(idx, L::HnswRuleEntry::kSize);
        auto name = v.string(at + L::HnswRuleEntry::kName, entries->pos);
        if (!name) return std::unexpected(name.error());
        // Element size 1 means each blob is read as a plain byte list.
        auto first = v.scalar_list(at + L::HnswRuleEntry::kFirst, 1, entries->pos);
        if (!first) return std::unexpected(first.error());
        auto second = v.scalar_list(at + L::HnswRuleEntry::kSecond, 1, entries->pos);
        if (!second) return std::unexpected(second.error());
        data.entries.push_back(
            {std::string(*name), copy_bytes(v.view(), *first), copy_bytes(v.view(), *second)});
    }
    if (auto st = v.claim(*entries, L::HnswRuleEntry::kSize, *root); !st) {
        return std::unexpected(st.error());
    }
    return data;
}

Checked<ProvenanceSectionData> read_provenance_data(ByteSpan section) {
    ArchiveValidator v(section);
    auto root = v.root(L::ListRoot::kSize, L::ListRoot::kAlign);
    if (!root) return std::unexpected(root.error());
    auto entries =
        v.list(*root + L::ListRoot::kList, L::ProvenanceEntry::kSize, L::ProvenanceEntry::kAlign);
    if (!entries) return std::unexpected(entries.error());
    ProvenanceSectionData data;
    for (std::uint32_t idx = 0; idx < entries->count; ++idx) {
        const std::size_t at = entries->at(idx, L::ProvenanceEntry::kSize);
        auto name = v.string(at + L::ProvenanceEntry::kName, entries->pos);
        if (!name) return std::unexpected(name.error());
        // Each edge list is claimed against its entry before the triples are copied out.
        auto edges =
            v.list(at + L::ProvenanceEntry::kEdges, L::EdgeTriple::kSize, L::EdgeTriple::kAlign);
        if (!edges) return std::unexpected(edges.error());
        if (auto st = v.claim(*edges, L::EdgeTriple::kSize, entries->pos); !st) {
            return std::unexpected(st.error());
        }
        data.entries.push_back({std::string(*name), copy_triples(v.view(), *edges)});
    }
    if (auto st = v.claim(*entries, L::ProvenanceEntry::kSize, *root); !st) {
        return std::unexpected(st.error());
    }
    return data;
}

Checked<RulesMetaData> read_rules_meta_data(ByteSpan section) {
    ArchiveValidator v(section);
    auto root = v.root(L::RulesMetaData::kSize, L::RulesMetaData::kAlign);
    if (!root) return std::unexpected(root.error());
    RulesMetaData data;
    // The definition lists are validated against the root, and then copied.
    auto defs = v.byte_list_list(*root + L::RulesMetaData::kDefs, *root);
    if (!defs) return std::unexpected(defs.error());
    data.defs = copy_blob_list(v.view(), *defs);
    auto trips =
        v.list(*root + L::RulesMetaData::kTrips, L::RuleTripEntry::kSize, L::RuleTripEntry::kAlign);
    if (!trips) return std::unexpected(trips.error());
    for (std::uint32_t idx = 0; idx < trips->count; ++idx) {
        const std::size_t at = trips->at(idx, L::RuleTripEntry::kSize);
        auto name = v.string(at + L::RuleTripEntry::kName, trips->pos);
        if (!name) return std::unexpected(name.error());
        // The flag goes through v.boolean, which can reject the byte and fail the whole read.
        auto tripped = v.boolean(at + L::RuleTripEntry::kTripped);
        if (!tripped) return std::unexpected(tripped.error());
        data.trips.push_back({std::string(*name), *tripped});
    }
    if (auto st = v.claim(*trips, L::RuleTripEntry::kSize, *root); !st) {
        return std::unexpected(st.error());
    }
    auto fires =
        v.list(*root + L::RulesMetaData::kFires, L::RuleFireEntry::kSize, L::RuleFireEntry::kAlign);
    if (!fires) return std::unexpected(fires.error());
    for (std::uint32_t idx = 0; idx < fires->count; ++idx) {
        const std::size_t at = fires->at(idx, L::RuleFireEntry::kSize);
        auto name = v.string(at + L::RuleFireEntry::kName, fires->pos);
        if (!name) return std::unexpected(name.error());
        // The fire count is loaded without validation, so any 64-bit value is accepted.
        data.fires.push_back(
            {std::string(*name), v.view().load<std::uint64_t>(at + L::RuleFireEntry::kCount)});
    }
    if (auto st = v.claim(*fires, L::RuleFireEntry::kSize, *root); !st) {
        return std::unexpected(st.error());
    }
    return data;
}

// The same list-of-byte-lists layout as the rules definitions, rooted in a ListRoot.
Checked<ViewsSectionData> read_views_data(ByteSpan section) {
    ArchiveValidator v(section);
    auto root = v.root(L::ListRoot::kSize, L::ListRoot::kAlign);
    if (!root) return std::unexpected(root.error());
    auto defs = v.byte_list_list(*root + L::ListRoot::kList, *root);
    if (!defs) return std::unexpected(defs.error());
    return ViewsSectionData{copy_blob_list(v.view(), *defs)};
}

HnswState archived_hnsw_to_owned(const HnswSectionData& data) {
    HnswState state;
    for (const HnswRuleEntry& e : data.entries) state.emplace(e.rule, std::pair(e.first, e.second));
    return state;
}

ProvenanceMap archived_provenance_to_owned(const ProvenanceSectionData& data) {
    ProvenanceMap map;
    for (const ProvenanceEntry& e : data.entries) {
        // Entries with the same rule name are merged into one entry through operator[].
        map[e.rule].insert(e.edges.begin(), e.edges.end());
    }
    return map;
}

RulesMetaState archived_rules_meta_to_owned(const RulesMetaData& data) {
    RulesMetaState state{data.defs, {}, {}};
    // insert_or_assign lets a later entry with the same rule name replace an earlier one.
    for (const RuleTripEntry& e : data.trips) state.trips.insert_or_assign(e.rule, e.tripped);
    for (const RuleFireEntry& e : data.fires) state.fires.insert_or_assign(e.rule, e.fires);
    return state;
}

std::vector<Bytes> archived_views_to_owned(const ViewsSectionData& data) { return data.defs; }

// An empty section and a section that fails decoding both give an empty map; the decode error is
// dropped.
ProvenanceMap decode_provenance_bytes(ByteSpan section) {
    if (section.empty()) return {};
    auto data = read_provenance_data(section);
    if (!data) return {};
    return archived_provenance_to_owned(*data);
}

ArchivedHnswSectionData::ArchivedHnswSectionData(ByteSpan section) : view_(section) {
    // The root is taken from the last ListRoot::kSize bytes of the section; hnsw_section checks
    // kHnswMinLen before it builds this view.
    const std::size_t root = section.size() - L::ListRoot::kSize;
    // If the list cannot be read, the entry list is empty and to_state returns an empty state.
    entries_ = view_.list(root + L::ListRoot::kList, L::HnswRuleEntry::kSize).value_or(RawList{});
}

HnswState ArchivedHnswSectionData::to_state() const {
    HnswState state;
    for (std::uint32_t idx = 0; idx < entries_.count; ++idx) {
        const std::size_t at = entries_.at(idx, L::HnswRuleEntry::kSize);
        auto name = view_.string(at + L::HnswRuleEntry::kName);
        auto first = view_.byte_list(at + L::HnswRuleEntry::kFirst);
        auto second = view_.byte_list(at + L::HnswRuleEntry::kSecond);
        // An entry is skipped when its name or either byte list cannot be read, or when
        // validate_utf8 on the name returns a truthy result; the other entries are still copied.
        if (!name || validate_utf8(*name) || !first || !second) continue;
        state.emplace(std::string(*name), std::pair(Bytes(first->begin(), first->end()),
                                                    Bytes(second->begin(), second->end())));
    }
    return state;
}

}  // namespace tervane::mapped_snapshot
