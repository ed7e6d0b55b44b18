/*
 * Maps a point and a radius to grid-cell keys. grid_for derives the cell size and column count
 * from the radius, geo_index_key files a point under its one cell, and geo_probe_cells adds every
 * cell a search within that radius must read. The probe unions a fixed three-row neighbourhood
 * with a spherical cover of the radius; each switches to whole rows when a row has too many
 * columns to list. Filing and probing agree only when both use the same km, because the grid
 * depends on it.
 */
#include "core-index/geo_grid.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "common/saturating.h"

namespace tervane {
namespace {

struct Grid {
    double cell = 0.0;
    std::int64_t columns = 1;
};

std::optional<Grid> grid_for(double km) {
    // The negated comparison also rejects NaN.
    if (!std::isfinite(km) || !(km > 0.0)) return std::nullopt;
    Grid grid;
    // km = 111 gives 1-degree cells and 360 columns; the 1e-6 floor caps the column count at 360
    // million for tiny radii.
    grid.cell = std::max(km / 111.0, 1e-6);
    grid.columns = std::max<std::int64_t>(saturating_i64(std::ceil(360.0 / grid.cell)), 1);
    return grid;
}

std::int64_t wrap_column(std::int64_t col, std::int64_t columns) {
    const std::int64_t rem = col % columns;
    // C++ % keeps the sign of the dividend, so -1 % 360 is -1, moved here to 359.
    return rem < 0 ? rem + columns : rem;
}

std::int64_t cell_of(double degrees, double cell) {
    return saturating_i64(std::floor(degrees / cell));
}

// Slack for rounding in the distance formula: far below any cell size.
double widen(double degrees) { return degrees * (1.0 + 1e-9) + 1e-9; }

struct LonRange {
    double from = 0.0;
    double to = 0.0;
};

// The fixed neighbourhood: rows row-1..row+1, columns E-span..E+span.
void add_neighbourhood(LatLon point, double km, const Grid& grid, ProbeKeys& probe) {
    const std::int64_t row = cell_of(point.lat, grid.cell);
    const std::int64_t east = wrap_column(cell_of(point.lon, grid.cell), grid.columns);
    // The 0.05 floor keeps the span finite near the poles, where the cosine reaches 0.
    const double cos_lat = std::max(std::cos(point.lat * std::numbers::pi / 180.0), 0.05);
    // With the cell at km / 111 the span is about ceil(1 / cos_lat): 1 at the equator, 2 at
    // latitude 60.
    const double raw_span = std::ceil(km / (cos_lat * 111.0) / grid.cell);
    const std::int64_t span = std::isfinite(raw_span) ? std::max<std::int64_t>(
                                                            saturating_i64(raw_span), 0)
                                                      : 0;
    // Half the columns on either side already cover the whole row.
    const bool whole = span >= grid.columns / 2 || span > kGeoMaxListedColumns;
    for (std::int64_t delta = -1; delta <= 1; ++delta) {
        const std::int64_t r = saturating_add(row, delta);
        if (whole) {
            probe.whole_rows.insert(r);
            continue;
        }
        for (std::int64_t j = -span; j <= span; ++j) {
            // Columns are passed unwrapped and geo_cell_key wraps them, so a band crossing the
            // date line carries on from column 0.
            probe.keys.insert(
                ValueKey::Str(geo_cell_key(r, saturating_add(east, j), grid.columns)));
        }
    }
}

// Every cell that can hold a point whose great-circle distance is at most km.
void add_exact_cover(LatLon point, double km, const Grid& grid, ProbeKeys& probe) {
    const double radius_rad = km / kEarthRadiusKm;
    const double lat_spread = widen(radius_rad * 180.0 / std::numbers::pi);
    const double lat_lo = std::max(point.lat - lat_spread, -90.0);
    const double lat_hi = std::min(point.lat + lat_spread, 90.0);

    // Past a pole every longitude is in reach.
    bool all_longitudes = point.lat + lat_spread >= 90.0 || point.lat - lat_spread <= -90.0 ||
                          radius_rad >= std::numbers::pi / 2;
    double lon_spread = 180.0;
    if (!all_longitudes) {
        // sin(r) / cos(lat) is the sine of the widest longitude offset a circle of angular radius
        // r reaches. At or past 1, or when cos(lat) is 0, the circle takes in every longitude.
        const double ratio =
            std::sin(radius_rad) / std::cos(point.lat * std::numbers::pi / 180.0);
        if (ratio >= 1.0 || !std::isfinite(ratio)) {
            all_longitudes = true;
        } else {
            lon_spread = widen(std::asin(ratio) * 180.0 / std::numbers::pi);
            all_longitudes = lon_spread >= 180.0;
        }
    }

    std::vector<LonRange> ranges;
    if (!all_longitudes) {
        const double west = point.lon - lon_spread;
        const double east = point.lon + lon_spread;
        ranges.push_back({std::max(west, -180.0), std::min(east, 180.0)});
        // A range past -180 or 180 is split at the date line: lon 179 with a spread of 2 gives
        // [177, 180] and [-180, -179].
        if (west < -180.0) ranges.push_back({west + 360.0, 180.0});
        if (east > 180.0) ranges.push_back({-180.0, east - 360.0});
    }
    std::int64_t listed = 0;
    for (const LonRange& range : ranges) {
        listed += cell_of(range.to, grid.cell) - cell_of(range.from, grid.cell) + 1;
    }
    const bool whole = all_longitudes || listed > kGeoMaxListedColumns;

    const std::int64_t row_lo = cell_of(lat_lo, grid.cell);
    const std::int64_t row_hi = cell_of(lat_hi, grid.cell);
    for (std::int64_t row = row_lo; row <= row_hi; ++row) {
        if (whole) {
            probe.whole_rows.insert(row);
            continue;
        }
        for (const LonRange& range : ranges) {
            const std::int64_t last = cell_of(range.to, grid.cell);
            for (std::int64_t col = cell_of(range.from, grid.cell); col <= last; ++col) {
                probe.keys.insert(ValueKey::Str(geo_cell_key(row, col, grid.columns)));
            }
        }
    }
}

}  // namespace

std::string geo_cell_key(std::int64_t row, std::int64_t col, std::int64_t columns) {
    return geo_row_prefix(row) + std::to_string(wrap_column(col, columns));
}

// The trailing | keeps row 1's prefix from matching row 12's keys.
std::string geo_row_prefix(std::int64_t row) { return std::to_string(row) + "|"; }

std::optional<std::string> geo_index_key(LatLon point, double km) {
    const std::optional<Grid> grid = grid_for(km);
    if (!grid) return std::nullopt;
    return geo_cell_key(cell_of(point.lat, grid->cell), cell_of(point.lon, grid->cell),
                        grid->columns);
}

void geo_probe_cells(LatLon point, double km, ProbeKeys& probe) {
    const std::optional<Grid> grid = grid_for(km);
    if (!grid) return;
    add_neighbourhood(point, km, *grid, probe);
    add_exact_cover(point, km, *grid, probe);
}

}  // namespace tervane
