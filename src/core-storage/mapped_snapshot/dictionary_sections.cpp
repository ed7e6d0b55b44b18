/*
 * Writes and reads the `ids` and `syms` archive sections. The `ids` root struct refers to a list
 * of key strings, one per slot, and to a list of u32 tombstones. The `syms` section is a list root
 * over name strings. Reading `ids` first runs validate_idmap for the full check, then
 * locate_idmap, which only bounds-checks the two lists and loads the tombstones. read_idmap_data
 * also copies the keys into owned strings.
 */
#include "core-storage/mapped_snapshot/dictionary_sections.h"

#include "core-storage/mapped_snapshot/archive_writer.h"
#include "core-storage/mapped_snapshot/snapshot_format.h"

namespace tervane::mapped_snapshot {

namespace L = layout;

namespace {

// Copies the list's strings, in list order, into owned values. Both callers pass it only lists
// that have already passed validation.
std::vector<std::string> copy_strings(const ArchiveView& view, const RawList& list) {
    std::vector<std::string> out;
    out.reserve(list.count);
    for (std::uint32_t idx = 0; idx < list.count; ++idx) {
        out.emplace_back(*view.string(list.at(idx, L::Str::kSize)));
    }
    return out;
}

// Keys (a sized range of strings, one per slot) and tombstones as an `ids` section.
template <typename Keys>
Result<Bytes> archive_key_slots(const Keys& key_list, std::span<const std::uint32_t> tombstones) {
    ArchiveWriter w;
    // The reserve estimate is the root struct, one string record per key, the tombstone bytes, and
    // the bytes of every key too long to sit inline in its record. For example, keys "a" and one
    // of length kInlineMax+10 add 2·Str::kSize plus kInlineMax+10.
    std::size_t estimate =
        L::IdMapData::kSize + std::size(key_list) * L::Str::kSize + tombstones.size_bytes();
    for (const auto& key : key_list) {
        if (std::string_view(key).size() > L::Str::kInlineMax) estimate += std::string_view(key).size();
    }
    w.reserve(estimate);
    // Both lists are written before the root struct, so its put_list calls have refs to point at.
    // Any writer failure is returned as is.
    auto keys = w.strings(key_list);
    if (!keys) return std::unexpected(keys.error());
    auto tombs = w.scalars(tombstones);
    if (!tombs) return std::unexpected(tombs.error());
    auto root = w.structs(L::IdMapData::kSize, L::IdMapData::kAlign, 1,
                          [&](std::size_t, StructSlot& slot) -> Status {
                              if (auto st = slot.put_list(L::IdMapData::kKeys, *keys); !st)
                                  return st;
                              return slot.put_list(L::IdMapData::kTombstones, *tombs);
                          });
    if (!root) return std::unexpected(root.error());
    return std::move(w).take();
}

}  // namespace

Result<Bytes> archive_idmap(const IdMapData& data) {
    return archive_key_slots(data.keys, data.tombstones);
}

Result<Bytes> archive_interner(const InternerData& data) {
    return archive_interner_names(data.names);
}

Result<Bytes> archive_idmap_slots(const IdMap& ids) {
    // The tombstone set is copied into a contiguous vector because archive_key_slots takes a span.
    // The keys are passed as the map's own range.
    const std::vector<std::uint32_t> tombstones(ids.tombstones().begin(), ids.tombstones().end());
    return archive_key_slots(ids.slot_keys(), tombstones);
}

Result<Bytes> archive_interner_names(std::span<const std::string> name_list) {
    ArchiveWriter w;
    auto names = w.strings(name_list);
    if (!names) return std::unexpected(names.error());
    return finish_list_root(w, *names);
}

Checked<void> validate_idmap(ByteSpan section) {
    ArchiveValidator v(section);
    auto root = v.root(L::IdMapData::kSize, L::IdMapData::kAlign);
    if (!root) return std::unexpected(root.error());
    auto keys = v.string_list(*root + L::IdMapData::kKeys, *root);
    if (!keys) return std::unexpected(keys.error());
    auto tombs = v.scalar_list(*root + L::IdMapData::kTombstones, 4, *root);
    if (!tombs) return std::unexpected(tombs.error());
    return {};
}

Checked<IdMapInPlace> locate_idmap(ByteSpan section) {
    const ArchiveValidator v(section);
    auto root = v.root(L::IdMapData::kSize, L::IdMapData::kAlign);
    if (!root) return std::unexpected(root.error());
    // Unlike validate_idmap, this checks only the bounds and alignment of the two lists, not the
    // individual strings.
    auto keys = v.list(*root + L::IdMapData::kKeys, L::Str::kSize, L::Str::kAlign);
    if (!keys) return std::unexpected(keys.error());
    auto tombs = v.list(*root + L::IdMapData::kTombstones, 4, 4);
    if (!tombs) return std::unexpected(tombs.error());
    // The keys stay as an ArchivedStrings over the section view. The tombstones are loaded one u32
    // at a time into an owned vector.
    IdMapInPlace data{{v.view(), *keys}, {}};
    data.tombstones.resize(tombs->count);
    for (std::uint32_t idx = 0; idx < tombs->count; ++idx) {
        data.tombstones[idx] = v.view().load<std::uint32_t>(tombs->at(idx, 4));
    }
    return data;
}

Checked<IdMapInPlace> read_idmap_in_place(ByteSpan section) {
    // The full validation runs first, so the strings that locate_idmap then exposes have already
    // been checked.
    if (auto valid = validate_idmap(section); !valid) return std::unexpected(valid.error());
    return locate_idmap(section);
}

Checked<IdMapData> read_idmap_data(ByteSpan section) {
    auto in_place = read_idmap_in_place(section);
    if (!in_place) return std::unexpected(std::move(in_place.error()));
    IdMapData data;
    data.keys = copy_strings(in_place->keys.view, in_place->keys.list);
    data.tombstones = std::move(in_place->tombstones);
    return data;
}

Checked<InternerData> read_interner_data(ByteSpan section) {
    ArchiveValidator v(section);
    auto root = v.root(L::ListRoot::kSize, L::ListRoot::kAlign);
    if (!root) return std::unexpected(root.error());
    auto names = v.string_list(*root + L::ListRoot::kList, *root);
    if (!names) return std::unexpected(names.error());
    // The names are copied only after string_list has accepted the list.
    return InternerData{copy_strings(v.view(), *names)};
}

}  // namespace tervane::mapped_snapshot
