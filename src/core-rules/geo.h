// Geographic helpers for GeoRadius: reading a [latitude, longitude] pair and the haversine
// great-circle distance on a sphere of the mean Earth radius.
#pragma once

#include <optional>

#include "core-storage/value.h"

namespace tervane {

inline constexpr double kEarthRadiusKm = 6371.0088;
inline constexpr double kDegreesToRadians = 0.017453292519943295;

struct LatLon {
    double lat = 0.0;
    double lon = 0.0;
};

// A two-element List of Ints (converted) or finite Floats with |lat| <= 90, |lon| <= 180.
std::optional<LatLon> as_latlon(const Value& value);

// Degrees in, kilometres out.
double haversine_km(double lat1, double lon1, double lat2, double lon2);

}  // namespace tervane
