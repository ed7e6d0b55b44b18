// Role definitions read from "roles.json", once per open. The file is a JSON object
// {"version": 1, "roles": [{"name": "...", "keys": ["..."], "labels": ["..."]}, ...]}.
//
// Reading is lenient: only failing to read the file is an error. A missing or empty file
// yields an empty list. Content that is not such an object yields no list at all: invalid
// JSON, a missing `version` or `roles`, a value of the wrong JSON type (a `version` that is
// not an integer, a role field that is not a string or an array of strings), or a version
// other than 1. Keys not named above are ignored at every level; a key given twice keeps its
// last value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core-storage/fs.h"
#include "core-storage/graph_error.h"

namespace tervane {

struct RoleDef {
    std::string name;
    std::vector<std::string> keys;    // node keys the role covers
    std::vector<std::string> labels;  // node labels the role covers
    bool operator==(const RoleDef&) const = default;
};

// The roles of "roles.json" in file order; none when the content is not a version-1 roles
// file. Fails only with the Io error of reading the file.
[[nodiscard]] Result<std::optional<std::vector<RoleDef>>> load_roles_from_fs(Fs& fs);

}  // namespace tervane
