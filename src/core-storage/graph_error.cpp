/*
 * Builds the display text of a GraphError. A visitor has one overload per variant, and each
 * overload puts a fixed label before that variant's field. os_error_text turns an errno value into
 * the system's message followed by the number.
 */
#include "core-storage/graph_error.h"

#include <cstring>

#include "common/text_format.h"

namespace tervane {

std::string os_error_text(int os_error) {
    // The buffer must stay alive until the string is built on the return line, because text may
    // point into it.
    char buf[256];
    // GNU strerror_r returns the message, which may or may not live in buf.
    const char* text = strerror_r(os_error, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(os_error) + ")";
}

std::string GraphError::to_string() const {
    struct Render {
        std::string operator()(const err::KeyNotFound& e) const {
            return "node key not found: " + e.key;
        }
        std::string operator()(const err::DuplicateKey& e) const {
            return "duplicate node key: " + e.key;
        }
        std::string operator()(const err::Io& e) const {
            // A nonzero os_error wins and the message is ignored. With os_error 0 only the message
            // shows, so io_message("unexpected end of data") renders "io error: unexpected end of
            // data".
            return "io error: " + (e.os_error != 0 ? os_error_text(e.os_error) : e.message);
        }
        std::string operator()(const err::Corrupt& e) const { return "corrupt data: " + e.detail; }
        std::string operator()(const err::RuleInvalid& e) const {
            return "invalid rule: " + e.detail;
        }
        std::string operator()(const err::RuleOwned& e) const {
            return "edge is rule-owned: " + e.detail;
        }
        std::string operator()(const err::RuleNotFound& e) const {
            return "rule not found: " + e.name;
        }
        std::string operator()(const err::QueryError& e) const {
            return "query error: " + e.detail;
        }
        std::string operator()(const err::IngestError& e) const {
            return "ingest error: " + e.detail;
        }
        std::string operator()(const err::ViewPropReadOnly& e) const {
            return "property is managed by view " + quoted(e.view_name) +
                   " and cannot be written directly";
        }
    };
    // std::visit needs an overload for each alternative of Storage, so adding a variant to
    // GraphError without a matching overload here fails to compile.
    return std::visit(Render{}, data);
}

}  // namespace tervane
