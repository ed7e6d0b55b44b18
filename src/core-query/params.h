// The parameters of a query, by name (without `$`), in the form the compiled path reads.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core-storage/value.h"

namespace tervane::query {

using Params = std::map<std::string, Value, std::less<>>;

}  // namespace tervane::query
