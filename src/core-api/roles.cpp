/*
 * Parses the roles file with nlohmann::json without exceptions, rejecting the whole file at the
 * first element that does not fit the version-1 shape; only a failed read becomes an error.
 */
#include "core-api/roles.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

namespace tervane {
namespace {

using nlohmann::json;

constexpr std::int64_t kRolesVersion = 1;

// The member `key` of `object` when present, else null.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::vector<std::string>> read_strings(const json* value) {
    if (value == nullptr || !value->is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const json& element : *value) {
        // One non-string element rejects the whole array.
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<RoleDef> read_role(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const json* name = member(value, "name");
    if (name == nullptr || !name->is_string()) return std::nullopt;
    auto keys = read_strings(member(value, "keys"));
    if (!keys) return std::nullopt;
    auto labels = read_strings(member(value, "labels"));
    if (!labels) return std::nullopt;
    return RoleDef{name->get<std::string>(), std::move(*keys), std::move(*labels)};
}

// The roles of a version-1 roles file; none for anything else.
std::optional<std::vector<RoleDef>> parse_roles(std::string_view text) {
    // The non-throwing parse gives a discarded value for invalid JSON instead of throwing.
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    const json* version = member(root, "version");
    // is_number_integer holds for signed and unsigned integers, never for 1.0.
    if (version == nullptr || !version->is_number_integer()) return std::nullopt;
    const json* roles = member(root, "roles");
    if (roles == nullptr || !roles->is_array()) return std::nullopt;
    // The library stores non-negative integers as unsigned and negative ones as signed, so each is
    // compared in its own type: 1 passes, while -1 or 2 reject the file.
    if (version->is_number_unsigned() ? version->get<std::uint64_t>() != kRolesVersion
                                      : version->get<std::int64_t>() != kRolesVersion) {
        return std::nullopt;
    }
    std::vector<RoleDef> out;
    out.reserve(roles->size());
    for (const json& element : *roles) {
        auto role = read_role(element);
        // One malformed role rejects every role, not just itself.
        if (!role) return std::nullopt;
        out.push_back(std::move(*role));
    }
    return out;
}

}  // namespace

Result<std::optional<std::vector<RoleDef>>> load_roles_from_fs(Fs& fs) {
    auto content = fs.read(FileKind::Roles);
    if (!content) return std::unexpected(std::move(content.error()));
    // Empty content is checked before parsing, since empty text is not valid JSON.
    if (content->empty()) return std::vector<RoleDef>{};
    return parse_roles(as_text(*content));
}

}  // namespace tervane
