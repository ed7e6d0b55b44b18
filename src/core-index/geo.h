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

// cos(lat * kDegreesToRadians): the factor haversine_km takes from each latitude.
double latitude_cosine(double lat);

// haversine_km with each point's latitude_cosine given, so that a point measured against
// many others computes its own once. Bit for bit the same distance.
double haversine_km_with_cosines(double lat1, double lon1, double cos_lat1, double lat2,
                                 double lon2, double cos_lat2);

}  // namespace tervane
