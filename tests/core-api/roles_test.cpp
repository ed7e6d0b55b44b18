/*
 * Tests of load_roles_from_fs over an in-memory roles.json. A missing or empty file loads as an
 * empty list, a version 1 file gives its roles in file order with unknown keys ignored, and
 * content of any other shape loads successfully but holds no list. A read fault is reported as an
 * Io error instead. The helpers below turn a failed load into a test failure, so a returned
 * nullopt can only mean content that was rejected.
 */
#include "core-api/roles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core-storage/mem_fs.h"

namespace tervane {
namespace {

using Roles = std::optional<std::vector<RoleDef>>;

// The loaded roles; a load failure fails the test and reads as no list.
Roles load_ok(Fs& fs) {
    // The result holds an optional list. EXPECT rather than ASSERT lets the function go on and
    // return.
    auto roles = load_roles_from_fs(fs);
    EXPECT_TRUE(roles.has_value());
    return roles ? *std::move(roles) : Roles();
}

Roles load_content(std::string_view content) {
    MemFs fs;
    // put_durable stores the content as if already synced, so the load reads exactly these bytes.
    fs.put_durable("roles.json", as_bytes(content));
    return load_ok(fs);
}

TEST(RolesTest, MissingOrEmptyFileIsAnEmptyList) {
    MemFs fs;
    EXPECT_EQ(load_ok(fs), Roles(std::vector<RoleDef>{}));
    // An empty file is treated like a missing one, not as malformed JSON.
    EXPECT_EQ(load_content(""), Roles(std::vector<RoleDef>{}));
}

TEST(RolesTest, VersionOneFileGivesItsRolesInFileOrder) {
    // An empty role name and empty key arrays are accepted; extra keys such as note are ignored.
    const auto roles = load_content(R"({
        "roles": [
            {"name": "reader", "keys": ["k2", "k1"], "labels": ["Doc"], "note": "ignored"},
            {"name": "", "keys": [], "labels": ["A", "B"]},
            {"name": "writer", "keys": ["k1"], "labels": []}
        ],
        "version": 1,
        "comment": {"unknown": "keys are ignored"}
    })");
    const std::vector<RoleDef> expected = {
        {"reader", {"k2", "k1"}, {"Doc"}},
        {"", {}, {"A", "B"}},
        {"writer", {"k1"}, {}},
    };
    EXPECT_EQ(roles, Roles(expected));
    EXPECT_EQ(load_content(R"({"version": 1, "roles": []})"), Roles(std::vector<RoleDef>{}));
}

TEST(RolesTest, ContentThatIsNotAVersionOneRolesFileGivesNoList) {
    // Rejected: version other than the integer 1 (1.0, a string and true included), a missing
    // version or roles, roles not an array, a role missing labels or with wrongly typed fields, a
    // non-object top level, trailing text, truncation, and a raw 0xff byte in a name, which cannot
    // occur in UTF-8.
    const char* const cases[] = {
        R"({"version": 2, "roles": []})",
        R"({"version": 0, "roles": []})",
        R"({"version": -1, "roles": []})",
        R"({"version": 1.0, "roles": []})",
        R"({"version": "1", "roles": []})",
        R"({"version": true, "roles": []})",
        R"({"roles": []})",
        R"({"version": 1})",
        R"({"version": 1, "roles": {}})",
        R"({"version": 1, "roles": [{"name": "r", "keys": []}]})",
        R"({"version": 1, "roles": [{"name": 5, "keys": [], "labels": []}]})",
        R"({"version": 1, "roles": [{"name": "r", "keys": [1], "labels": []}]})",
        R"({"version": 1, "roles": [{"name": "r", "keys": [], "labels": "Doc"}]})",
        R"({"version": 1, "roles": ["r"]})",
        R"([{"version": 1, "roles": []}])",
        R"({"version": 1, "roles": []} trailing)",
        R"({"version": 1, "roles": [)",
        "not json",
        " ",
        "{\"version\": 1, \"roles\": [{\"name\": \"\xff\", \"keys\": [], \"labels\": []}]}",
    };
    for (const char* content : cases) {
        // Streaming the content names the failing case in the test output.
        EXPECT_EQ(load_content(content), std::nullopt) << content;
    }
}

TEST(RolesTest, ReadFailureIsAnIoError) {
    MemFs fs;
    fs.put_durable("roles.json", as_bytes(R"({"version": 1, "roles": []})"));
    // The file exists and is valid; only its read fails, with EIO.
    fs.inject({.op = MemFsOp::Read, .file = "roles.json", .os_error = EIO});
    const auto roles = load_roles_from_fs(fs);
    ASSERT_FALSE(roles.has_value());
    EXPECT_EQ(roles.error().kind(), GraphErrorKind::Io);
}

}  // namespace
}  // namespace tervane
