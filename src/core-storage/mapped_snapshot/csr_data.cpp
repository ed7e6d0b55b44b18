/*
 * Writes the `topology` section through ArchiveWriter, validates it with ArchiveValidator and
 * reads it in place through ArchivedCsrData and ArchivedCsrRows. Writing goes bottom-up: each
 * row's neighbour list first, then each direction's row structs, then the etype structs that point
 * at those rows, and last the single root holding edge_count and the etype list. The reader takes
 * the root from the section's final kSize bytes. Validation walks the same tree from the root down
 * and claims each list against a limit. Lookups by node or type use binary search and rely on
 * ascending order.
 */
#include "core-storage/mapped_snapshot/csr_data.h"

#include <algorithm>

#include "core-storage/mapped_snapshot/archive_writer.h"
#include "core-storage/mapped_snapshot/snapshot_format.h"

namespace tervane::mapped_snapshot {

namespace L = layout;

namespace {

Result<ListRef> archive_rows(ArchiveWriter& w, const CsrRows& rows) {
    std::vector<ListRef> lists;
    lists.reserve(rows.size());
    for (std::size_t idx = 0; idx < rows.size(); ++idx) {
        // Every neighbour list is archived before the row structs, so each row can store a ref to
        // its list.
        auto ref = w.scalars(rows.neighbors_at(idx));
        if (!ref) return std::unexpected(ref.error());
        lists.push_back(*ref);
    }
    // The row at idx points at lists[idx], the list archived for that row.
    return w.structs(L::CsrRow::kSize, L::CsrRow::kAlign, rows.size(),
                     [&](std::size_t idx, StructSlot& slot) {
                         slot.put_u32(L::CsrRow::kNode, rows.nodes[idx]);
                         return slot.put_list(L::CsrRow::kNeighbors, lists[idx]);
                     });
}

Checked<void> validate_rows(ArchiveValidator& v, std::size_t field, std::size_t limit) {
    auto rows = v.list(field, L::CsrRow::kSize, L::CsrRow::kAlign);
    if (!rows) return std::unexpected(rows.error());
    for (std::uint32_t idx = 0; idx < rows->count; ++idx) {
        const std::size_t row = rows->at(idx, L::CsrRow::kSize);
        // Neighbour elements are 4-byte u32 values, checked against the position of the enclosing
        // row list.
        if (auto n = v.scalar_list(row + L::CsrRow::kNeighbors, 4, rows->pos); !n) {
            return std::unexpected(n.error());
        }
    }
    return v.claim(*rows, L::CsrRow::kSize, limit);
}

}  // namespace

Result<Bytes> archive_csr(const CsrData& data) {
    ArchiveWriter w;
    // This is only a reservation hint: each row struct plus 4 bytes, plus 4 bytes per neighbour
    // id, plus the root and one etype struct per type.
    std::size_t estimate = L::CsrData::kSize + data.etypes.size() * L::CsrEtype::kSize;
    for (const CsrEtype& et : data.etypes) {
        estimate += (et.out.size() + et.in.size()) * (L::CsrRow::kSize + 4) +
                    (et.out.neighbors.size() + et.in.neighbors.size()) * 4;
    }
    w.reserve(estimate);
    std::vector<std::pair<ListRef, ListRef>> dirs;
    dirs.reserve(data.etypes.size());
    for (const CsrEtype& et : data.etypes) {
        auto out = archive_rows(w, et.out);
        if (!out) return std::unexpected(out.error());
        auto in = archive_rows(w, et.in);
        if (!in) return std::unexpected(in.error());
        dirs.emplace_back(*out, *in);
    }
    // The etype structs are written after all the row lists so that dirs already holds both refs
    // for every type.
    auto etypes =
        w.structs(L::CsrEtype::kSize, L::CsrEtype::kAlign, data.etypes.size(),
                  [&](std::size_t idx, StructSlot& slot) -> Status {
                      slot.put_u32(L::CsrEtype::kEtype, data.etypes[idx].etype);
                      if (auto st = slot.put_list(L::CsrEtype::kOut, dirs[idx].first); !st) {
                          return st;
                      }
                      return slot.put_list(L::CsrEtype::kIn, dirs[idx].second);
                  });
    if (!etypes) return std::unexpected(etypes.error());
    auto root =
        w.structs(L::CsrData::kSize, L::CsrData::kAlign, 1, [&](std::size_t, StructSlot& slot) {
            slot.put_u64(L::CsrData::kEdgeCount, data.edge_count);
            return slot.put_list(L::CsrData::kEtypes, *etypes);
        });
    if (!root) return std::unexpected(root.error());
    // Consumes the writer and returns its bytes.
    return std::move(w).take();
}

Checked<void> validate_csr(ByteSpan section) {
    ArchiveValidator v(section);
    auto root = v.root(L::CsrData::kSize, L::CsrData::kAlign);
    if (!root) return std::unexpected(root.error());
    auto etypes = v.list(*root + L::CsrData::kEtypes, L::CsrEtype::kSize, L::CsrEtype::kAlign);
    if (!etypes) return std::unexpected(etypes.error());
    for (std::uint32_t idx = 0; idx < etypes->count; ++idx) {
        const std::size_t et = etypes->at(idx, L::CsrEtype::kSize);
        // Both directions' rows are bounded by the position of the etype list that holds them.
        if (auto st = validate_rows(v, et + L::CsrEtype::kOut, etypes->pos); !st) return st;
        if (auto st = validate_rows(v, et + L::CsrEtype::kIn, etypes->pos); !st) return st;
    }
    // The etype list is bounded by the root's position.
    return v.claim(*etypes, L::CsrEtype::kSize, *root);
}

std::span<const std::uint32_t> ArchivedCsrRows::neighbors_at(std::uint32_t idx) const {
    auto list =
        view_.typed_list<std::uint32_t>(rows_.at(idx, L::CsrRow::kSize) + L::CsrRow::kNeighbors);
    // A list that cannot be read gives an empty span rather than an error.
    return list ? *list : std::span<const std::uint32_t>{};
}

std::span<const std::uint32_t> ArchivedCsrRows::neighbors(std::uint32_t node) const {
    if (rows_.count == 0) return {};
    // Rows hold distinct ascending ids, so the row of `node` lies at an index <= node; in a
    // dense graph it lies exactly there.
    const std::uint32_t guess = std::min(node, rows_.count - 1);
    const std::uint32_t at_guess = this->node(guess);
    if (at_guess == node) return neighbors_at(guess);
    // If the row at guess is above `node`, the match can only lie below guess; otherwise the whole
    // range is searched. For example, with rows [1, 4, 9] and node 4: guess = 2, at_guess = 9, hi
    // = 2, mid = 1 and the match is found.
    std::uint32_t lo = 0, hi = at_guess > node ? guess : rows_.count;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const std::uint32_t at = this->node(mid);
        if (at < node) {
            lo = mid + 1;
        } else if (at > node) {
            hi = mid;
        } else {
            return neighbors_at(mid);
        }
    }
    // No row for `node` means it has no neighbours in this direction.
    return {};
}

ArchivedCsrData::ArchivedCsrData(ByteSpan section) : view_(section) {
    // The root sits in the section's last kSize bytes. The 16-byte precondition keeps this
    // subtraction from wrapping.
    const std::size_t root = section.size() - L::CsrData::kSize;
    edge_count_ = view_.load<std::uint64_t>(root + L::CsrData::kEdgeCount);
    // An unreadable etype list becomes an empty RawList, so etype_count reads as 0.
    etypes_ = view_.list(root + L::CsrData::kEtypes, L::CsrEtype::kSize).value_or(RawList{});
}

std::uint32_t ArchivedCsrData::etype_at(std::uint32_t idx) const {
    return view_.load<std::uint32_t>(etypes_.at(idx, L::CsrEtype::kSize) + L::CsrEtype::kEtype);
}

std::optional<std::uint32_t> ArchivedCsrData::find_etype(std::uint32_t etype) const {
    // Binary search that assumes the etype list is ascending, as the writer lays it out.
    std::uint32_t lo = 0, hi = etypes_.count;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const std::uint32_t at = etype_at(mid);
        if (at < etype) {
            lo = mid + 1;
        } else if (at > etype) {
            hi = mid;
        } else {
            return mid;
        }
    }
    return std::nullopt;
}

ArchivedCsrRows ArchivedCsrData::rows(std::uint32_t etype_idx, std::size_t field) const {
    auto list = view_.list(etypes_.at(etype_idx, L::CsrEtype::kSize) + field, L::CsrRow::kSize);
    // A missing or unreadable row list gives empty default rows.
    return list ? ArchivedCsrRows(view_, *list) : ArchivedCsrRows();
}
ArchivedCsrRows ArchivedCsrData::out_rows(std::uint32_t etype_idx) const {
    return rows(etype_idx, L::CsrEtype::kOut);
}
ArchivedCsrRows ArchivedCsrData::in_rows(std::uint32_t etype_idx) const {
    return rows(etype_idx, L::CsrEtype::kIn);
}

CsrData archived_csr_to_owned(const ArchivedCsrData& archived) {
    CsrData data;
    data.edge_count = archived.edge_count();
    data.etypes.reserve(archived.etype_count());
    auto copy_rows = [](const ArchivedCsrRows& rows) {
        CsrRows out;
        for (std::uint32_t idx = 0; idx < rows.size(); ++idx) {
            // Rows are copied as stored, with no check of push's ordering precondition.
            out.push(rows.node(idx), rows.neighbors_at(idx));
        }
        return out;
    };
    for (std::uint32_t idx = 0; idx < archived.etype_count(); ++idx) {
        data.etypes.push_back({archived.etype_at(idx), copy_rows(archived.out_rows(idx)),
                               copy_rows(archived.in_rows(idx))});
    }
    return data;
}

}  // namespace tervane::mapped_snapshot
