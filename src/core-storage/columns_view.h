// ColumnsView: node properties read through the overlay ColumnStore and, when a snapshot
// base exists, its archived `columns` section. The overlay wins; a property tombstone in the
// overlay hides the base value; base values that cannot be read count as absent.
//
// Borrows the overlay and the base section for the duration of one read operation: the owner
// guarantees neither changes meanwhile. Holds no state of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core-storage/column_store.h"
#include "core-storage/idmap.h"
#include "core-storage/mapped_snapshot/columns_data.h"
#include "core-storage/value_ref.h"

namespace tervane {

class ColumnsView {
  public:
    ColumnsView(const ColumnStore& overlay,
                std::optional<mapped_snapshot::ArchivedColumnsData> base)
        : overlay_(overlay), base_(base) {}

    [[nodiscard]] std::optional<ValueRef> get(NodeId node, std::string_view field) const;
    // Overlay and base field names, ascending, without duplicates.
    [[nodiscard]] std::vector<std::string> field_names() const;
    // The overlay's column for `field`; base columns are not exposed as Columns.
    [[nodiscard]] const Column* column(std::string_view field) const {
        return overlay_.column(field);
    }

    [[nodiscard]] const ColumnStore& overlay() const { return overlay_; }
    // The base's column for `field`; empty without a base or without such a column.
    [[nodiscard]] std::optional<mapped_snapshot::ArchivedColumn> base_column(
        std::string_view field) const {
        if (!base_) return std::nullopt;
        return base_->find(field);
    }

  private:
    const ColumnStore& overlay_;
    std::optional<mapped_snapshot::ArchivedColumnsData> base_;
};

}  // namespace tervane
