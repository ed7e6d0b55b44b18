// GraphError: the one error type that every fallible operation returns, as a value.
// Ten variants in a fixed order, each with a fixed display text (to_string). Nothing in
// the system throws; results are std::expected<T, GraphError>.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

namespace tervane {

namespace err {
struct KeyNotFound { std::string key; };
struct DuplicateKey { std::string key; };
// An operating-system error (os_error != 0, shown with the system's message for it) or
// an I/O condition without an error number, such as an unexpected end of data (message).
struct Io {
    int os_error = 0;
    std::string message;
};
struct Corrupt { std::string detail; };
struct RuleInvalid { std::string detail; };
struct RuleOwned { std::string detail; };
struct RuleNotFound { std::string name; };
struct QueryError { std::string detail; };
struct IngestError { std::string detail; };
struct ViewPropReadOnly { std::string view_name; };
}  // namespace err

enum class GraphErrorKind : std::uint8_t {
    KeyNotFound = 0,
    DuplicateKey = 1,
    Io = 2,
    Corrupt = 3,
    RuleInvalid = 4,
    RuleOwned = 5,
    RuleNotFound = 6,
    QueryError = 7,
    IngestError = 8,
    ViewPropReadOnly = 9,
};

struct GraphError {
    using Storage = std::variant<err::KeyNotFound, err::DuplicateKey, err::Io, err::Corrupt,
                                 err::RuleInvalid, err::RuleOwned, err::RuleNotFound,
                                 err::QueryError, err::IngestError, err::ViewPropReadOnly>;
    Storage data;

    GraphErrorKind kind() const { return static_cast<GraphErrorKind>(data.index()); }

    static GraphError key_not_found(std::string key) { return {err::KeyNotFound{std::move(key)}}; }
    static GraphError duplicate_key(std::string key) { return {err::DuplicateKey{std::move(key)}}; }
    // The Io error for errno value `os_error`.
    static GraphError io_errno(int os_error) { return {err::Io{os_error, {}}}; }
    static GraphError io_message(std::string message) { return {err::Io{0, std::move(message)}}; }
    static GraphError corrupt(std::string detail) { return {err::Corrupt{std::move(detail)}}; }
    static GraphError rule_invalid(std::string detail) {
        return {err::RuleInvalid{std::move(detail)}};
    }
    static GraphError rule_owned(std::string detail) { return {err::RuleOwned{std::move(detail)}}; }
    static GraphError rule_not_found(std::string name) {
        return {err::RuleNotFound{std::move(name)}};
    }
    static GraphError query(std::string detail) { return {err::QueryError{std::move(detail)}}; }
    static GraphError ingest(std::string detail) { return {err::IngestError{std::move(detail)}}; }
    static GraphError view_prop_read_only(std::string view_name) {
        return {err::ViewPropReadOnly{std::move(view_name)}};
    }

    // The display text, e.g. "corrupt data: wal …" or
    // `property is managed by view "deg" and cannot be written directly`.
    std::string to_string() const;
};

template <typename T>
using Result = std::expected<T, GraphError>;
using Status = std::expected<void, GraphError>;

// The description of an OS error number: "No such file or directory (os error 2)".
std::string os_error_text(int os_error);

}  // namespace tervane
