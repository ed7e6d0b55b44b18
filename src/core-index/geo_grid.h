// The latitude/longitude grid that files GeoRadius points. For radius km the cell is
// max(km / 111, 1e-6) degrees square; a point is filed under the Str key "{row}|{col}" with
// row = floor(lat / cell) and col = floor(lon / cell) taken modulo the number of columns,
// ceil(360 / cell), so columns wrap at the date line.
//
// A probe returns every cell that can hold a point within km of the probe point: the fixed
// neighbourhood of three rows and a band of columns sized for the latitude, plus the exact
// cover of the radius (longitude spread from spherical geometry, date-line wrap, and whole
// rows of columns once the radius reaches a pole). Rows with too many columns to list are
// returned as whole rows, to be read by key prefix "{row}|".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "absl/container/btree_set.h"
#include "core-index/geo.h"
#include "core-storage/value.h"

namespace tervane {

// Past this many columns in one row a probe reads the whole row instead.
inline constexpr std::int64_t kGeoMaxListedColumns = 64;

// The keys a probe looks up, plus whole grid rows read by key prefix.
struct ProbeKeys {
    ValueKeySet keys;
    absl::btree_set<std::int64_t> whole_rows;
};

// "{row}|{col mod columns}".
std::string geo_cell_key(std::int64_t row, std::int64_t col, std::int64_t columns);
// The prefix shared by every key of `row`: "{row}|".
std::string geo_row_prefix(std::int64_t row);

// Empty when km is not positive and finite.
std::optional<std::string> geo_index_key(LatLon point, double km);
// Adds the probe cells to `probe` (nothing when km is not positive and finite).
void geo_probe_cells(LatLon point, double km, ProbeKeys& probe);

}  // namespace tervane
