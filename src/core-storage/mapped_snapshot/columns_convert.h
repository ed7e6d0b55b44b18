// Conversions between the ColumnStore and the `columns` section.
#pragma once

#include "common/bytes.h"
#include "core-storage/column_store.h"
#include "core-storage/graph_error.h"
#include "core-storage/mapped_snapshot/columns_data.h"

namespace tervane::mapped_snapshot {

// Packs the store and converts the packed image, then turns eligible Mixed columns into
// Vector columns.
[[nodiscard]] Result<ColumnsData> columnstore_to_data(const ColumnStore& store);

// Materializes the base, removes the overlay's property tombstones, applies every overlay
// value, then converts as columnstore_to_data.
[[nodiscard]] Result<ColumnsData> columns_merge_to_data(const ArchivedColumnsData& base,
                                                        const ColumnStore& overlay);

// One FieldEntry per column of a packed image, ascending by name; every Str entry carries
// the image's whole string table. Failures are the "v8: columns pack: ..." and
// "v8: column '<name>' pack decode: ..." errors.
[[nodiscard]] Result<ColumnsData> packed_image_to_data(ByteSpan image);

// A Mixed column whose values are all lists of the same non-zero length D holding only
// floats becomes a Vector of dimension D; any other column is returned unchanged.
ColumnData mixed_to_vector(ColumnData column);

// Rebuilds a store by setting every present slot; a Vector slot becomes a List of Floats.
[[nodiscard]] Result<ColumnStore> archived_to_columnstore(const ArchivedColumnsData& columns);

}  // namespace tervane::mapped_snapshot
