/*
 * Parses a [lat, lon] list and gives great-circle distances, haversine_km going through
 * haversine_km_with_cosines so that both return the same bits.
 */
#include "core-index/geo.h"

#include <algorithm>
#include <cmath>

#include "core-index/vector_math.h"

namespace tervane {
std::optional<LatLon> as_latlon(const Value& value) {
    const ValueList* list = value.if_list();
    if (list == nullptr || list->size() != 2) return std::nullopt;
    const std::optional<double> lat = as_finite_number((*list)[0]);
    const std::optional<double> lon = as_finite_number((*list)[1]);
    // Both bounds are inclusive, so the poles and longitudes of exactly ±180 are accepted.
    if (!lat || !lon || std::abs(*lat) > 90.0 || std::abs(*lon) > 180.0) return std::nullopt;
    return LatLon{*lat, *lon};
}

double haversine_km(double lat1, double lon1, double lat2, double lon2) {
    return haversine_km_with_cosines(lat1, lon1, latitude_cosine(lat1), lat2, lon2,
                                     latitude_cosine(lat2));
}

double latitude_cosine(double lat) { return std::cos(lat * kDegreesToRadians); }

double haversine_km_with_cosines(double lat1, double lon1, double cos_lat1, double lat2,
                                 double lon2, double cos_lat2) {
    const double r = kDegreesToRadians;
    const double s_lat = std::sin((lat2 - lat1) * r / 2.0);
    const double s_lon = std::sin((lon2 - lon1) * r / 2.0);
    double h = s_lat * s_lat + cos_lat1 * cos_lat2 * s_lon * s_lon;
    // Rounding can carry h a hair past 1 for near-antipodal points, which would make sqrt(1 - h)
    // NaN.
    h = std::clamp(h, 0.0, 1.0);
    return 2.0 * std::atan2(std::sqrt(h), std::sqrt(1.0 - h)) * kEarthRadiusKm;
}

}  // namespace tervane
