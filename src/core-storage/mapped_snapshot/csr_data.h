// The `topology` section: edges of every type in compressed-sparse-row form.
//
// CsrData (owned) is what the writer archives and what a full decode returns; ArchivedCsrData
// reads an archived section in place. Rows are ascending by node id and hold only nodes with
// at least one neighbour; neighbour lists are strictly ascending.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "core-storage/graph_error.h"
#include "core-storage/mapped_snapshot/archive_reader.h"
#include "core-storage/mapped_snapshot/archive_validate.h"

namespace tervane::mapped_snapshot {

// The rows of one type and direction, held flat: row i is node nodes[i] with neighbours
// neighbors[ends[i-1] .. ends[i]) (ends[-1] = 0).
struct CsrRows {
    std::vector<std::uint32_t> nodes;
    std::vector<std::uint64_t> ends;
    std::vector<std::uint32_t> neighbors;

    // REQUIRES: `node` above the last row's node, `ids` strictly ascending and non-empty.
    void push(std::uint32_t node, std::span<const std::uint32_t> ids) {
        nodes.push_back(node);
        neighbors.insert(neighbors.end(), ids.begin(), ids.end());
        ends.push_back(neighbors.size());
    }
    std::size_t size() const { return nodes.size(); }
    bool empty() const { return nodes.empty(); }
    std::span<const std::uint32_t> neighbors_at(std::size_t idx) const {
        const std::uint64_t begin = idx == 0 ? 0 : ends[idx - 1];
        return std::span<const std::uint32_t>(neighbors).subspan(begin, ends[idx] - begin);
    }
    bool operator==(const CsrRows&) const = default;
};

struct CsrEtype {
    std::uint32_t etype = 0;
    CsrRows out;
    CsrRows in;
    bool operator==(const CsrEtype&) const = default;
};

struct CsrData {
    std::vector<CsrEtype> etypes;  // ascending by edge type
    std::uint64_t edge_count = 0;
    bool operator==(const CsrData&) const = default;
};

[[nodiscard]] Result<Bytes> archive_csr(const CsrData& data);
[[nodiscard]] Checked<void> validate_csr(ByteSpan section);

// One direction's rows of one edge type. Out-of-range data reads as empty.
class ArchivedCsrRows {
  public:
    ArchivedCsrRows() = default;
    ArchivedCsrRows(ArchiveView view, RawList rows) : view_(view), rows_(rows) {}

    std::uint32_t size() const { return rows_.count; }
    std::uint32_t node(std::uint32_t idx) const {
        return view_.load<std::uint32_t>(rows_.at(idx, layout::CsrRow::kSize));
    }
    std::span<const std::uint32_t> neighbors_at(std::uint32_t idx) const;
    // The neighbours of `node` (binary search); empty when it has no row.
    std::span<const std::uint32_t> neighbors(std::uint32_t node) const;

  private:
    ArchiveView view_;
    RawList rows_;
};

// The archived root. REQUIRES at construction: the section holds at least 16 bytes.
class ArchivedCsrData {
  public:
    ArchivedCsrData() = default;
    explicit ArchivedCsrData(ByteSpan section);

    std::uint64_t edge_count() const { return edge_count_; }
    std::uint32_t etype_count() const { return etypes_.count; }
    std::uint32_t etype_at(std::uint32_t idx) const;
    // Index of `etype` in the ascending etype list (binary search).
    std::optional<std::uint32_t> find_etype(std::uint32_t etype) const;
    ArchivedCsrRows out_rows(std::uint32_t etype_idx) const;
    ArchivedCsrRows in_rows(std::uint32_t etype_idx) const;

  private:
    ArchivedCsrRows rows(std::uint32_t etype_idx, std::size_t field) const;

    ArchiveView view_;
    RawList etypes_;
    std::uint64_t edge_count_ = 0;
};

// Full copy of an archived section into owned rows.
CsrData archived_csr_to_owned(const ArchivedCsrData& archived);

}  // namespace tervane::mapped_snapshot
