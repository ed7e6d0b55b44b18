/*
 * Implements the Value operations that need a switch or a loop: the key form of a scalar, the set
 * of key forms of a list, and the debug text, which recurses through lists and maps appending into
 * one shared string.
 */
#include "core-storage/value.h"

#include "common/text_format.h"

namespace tervane {

// Each of the six kinds returns inside the switch, so the unreachable after it is never hit for a
// valid kind.
std::optional<ValueKey> ValueKey::from_value(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Int:
            return ValueKey::Int(value.as_int());
        case ValueKind::Float:
            return ValueKey::Float(value.as_float());
        case ValueKind::Str:
            return ValueKey::Str(value.as_str());
        case ValueKind::Bool:
            return ValueKey::Bool(value.as_bool());
        case ValueKind::List:
        case ValueKind::Map:
            return std::nullopt;
    }
    std::unreachable();
}

// Elements whose from_value is empty (nested lists and maps) are skipped, and the btree set drops
// repeats: List[Int(1), Str("a"), Int(1), List[]] yields {Int 1, Str "a"}.
std::optional<ValueKeySet> list_tokens(const Value& value) {
    const ValueList* list = value.if_list();
    if (list == nullptr) return std::nullopt;
    ValueKeySet tokens;
    for (const Value& element : *list) {
        if (auto key = ValueKey::from_value(element)) tokens.insert(std::move(*key));
    }
    return tokens;
}

// Each case writes its name and opening parenthesis; the one closing parenthesis after the switch
// serves all six, so a list ends "])" and a map "})".
void append_debug(std::string& out, const Value& value) {
    switch (value.kind()) {
        case ValueKind::Int:
            out += "Int(";
            out += std::to_string(value.as_int());
            break;
        case ValueKind::Float:
            out += "Float(";
            out += float_debug(value.as_float());
            break;
        case ValueKind::Str:
            out += "Str(";
            append_quoted(out, value.as_str());
            break;
        case ValueKind::Bool:
            out += "Bool(";
            out += value.as_bool() ? "true" : "false";
            break;
        case ValueKind::List: {
            out += "List([";
            bool first = true;
            // Recursion depth follows the value's nesting depth; nothing here bounds it.
            for (const Value& element : value.as_list()) {
                if (!first) out += ", ";
                first = false;
                append_debug(out, element);
            }
            out += ']';
            break;
        }
        case ValueKind::Map: {
            out += "Map({";
            bool first = true;
            for (const auto& [key, element] : value.as_map()) {
                if (!first) out += ", ";
                first = false;
                append_quoted(out, key);
                out += ": ";
                append_debug(out, element);
            }
            out += '}';
            break;
        }
    }
    out += ')';
}

std::string debug_string(const Value& value) {
    std::string out;
    append_debug(out, value);
    return out;
}

}  // namespace tervane
