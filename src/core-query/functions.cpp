/*
 * Implements the built-in scalar functions. eval_func looks the call's name up in kFuncs, checks
 * the arity and then dispatches. type() is handled before any argument is evaluated, because it
 * inspects the row's raw cell and not a resolved value. Every other function resolves its operands
 * left to right through resolve_operand, returns the first error, and passes the values to a pure
 * rule in `scalar` or a local helper. A null argument travels as an empty optional.
 */
#include "core-query/functions.h"

#include <algorithm>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "common/overloaded.h"
#include "core-query/expr_eval.h"
#include "core-storage/fulltext/text_query.h"

namespace tervane::query {

namespace {

using Args = std::vector<std::optional<Value>>;
using FuncResult = Result<std::optional<Value>>;


// Maps the ASCII letters of a Str; other values pass through unchanged.
std::optional<Value> map_ascii(const std::optional<Value>& arg, char (*map_char)(char)) {
    // Null and non-Str values come back as a copy of the argument, so toLower(5) gives 5; only a
    // Str is rebuilt.
    if (!arg || !arg->is_str()) return arg;
    std::string text = arg->as_str();
    for (char& c : text) c = map_char(c);
    return Value::Str(std::move(text));
}

// Takes the arguments by non-const reference so the first present value can be moved out instead
// of copied. Returns empty when every argument is null or there are none, since coalesce has no
// fixed arity.
std::optional<Value> coalesce(Args& args) {
    for (auto& arg : args) {
        if (arg) return std::move(arg);
    }
    return std::nullopt;
}

std::optional<Value> abs_of(const std::optional<Value>& arg) {
    if (!arg) return std::nullopt;
    if (const auto* n = arg->if_int()) {
        // The smallest integer has no positive counterpart and stays itself.
        if (*n == std::numeric_limits<std::int64_t>::min()) return *arg;
        return Value::Int(*n < 0 ? -*n : *n);
    }
    if (const auto* x = arg->if_float()) return Value::Float(std::fabs(*x));
    // A non-numeric argument yields null, not an error.
    return std::nullopt;
}

// Works on the operand's syntax: the argument must be a bare variable bound in env.vars, and the
// result depends on the kind of cell found in its slot.
FuncResult type_of(const EvalEnv& env, const Row& row, const cypher::Operand& arg) {
    const auto* var = std::get_if<cypher::Var>(&arg.node);
    if (var == nullptr) {
        return std::unexpected(
            exec_error("type() argument must be a relationship variable (e.g. type(r))"));
    }
    const auto slot = env.vars.slot(var->name);
    if (!slot) {
        return std::unexpected(
            exec_error("unbound variable " + backquoted(var->name) + " in type()"));
    }
    // A slot past the row's end reads as Null through cell_at, so the result is null rather than
    // an error.
    return std::visit(
        Overloaded{
            [&](const cell::Rel& rel) -> FuncResult {
                // An edge type with no interned name gives an empty string, not null.
                return Value::Str(env.view.symbol_name(rel.etype).value_or(""));
            },
            [](const cell::Null&) -> FuncResult { return std::nullopt; },
            [&](const cell::Node&) -> FuncResult {
                return std::unexpected(exec_error("type() argument " + backquoted(var->name) +
                                                  " is a node, not a relationship"));
            },
            [&](const auto&) -> FuncResult {
                return std::unexpected(exec_error("type() argument " + backquoted(var->name) +
                                                  " is not a relationship"));
            },
        },
        cell_at(row, *slot));
}

enum class Func : std::uint8_t { ToLower, ToUpper, Size, Coalesce, Type, Abs, Round, TextMatches };

struct FuncSpec {
    std::string_view lower_name;
    Func func;
    // Required argument count; empty for any number.
    std::optional<std::size_t> arity;
    // The actual argument count is appended to this prefix, giving for example "... got 2".
    std::string_view arity_message;
};

// Each lower_name must be lowercase, because it is compared with ascii_lower of the called name.
constexpr std::array<FuncSpec, 8> kFuncs = {{
    {"tolower", Func::ToLower, 1, "toLower() requires exactly 1 argument, got "},
    {"toupper", Func::ToUpper, 1, "toUpper() requires exactly 1 argument, got "},
    {"size", Func::Size, 1, "size() requires exactly 1 argument, got "},
    {"coalesce", Func::Coalesce, std::nullopt, ""},
    {"type", Func::Type, 1, "type() requires exactly 1 argument, got "},
    {"abs", Func::Abs, 1, "abs() requires exactly 1 argument, got "},
    {"round", Func::Round, 1, "round() requires exactly 1 argument, got "},
    {"textmatches", Func::TextMatches, 2,
     "textMatches() requires exactly 2 arguments (field_value, query), got "},
}};

}  // namespace

namespace scalar {

std::optional<Value> to_lower(const std::optional<Value>& arg) {
    return map_ascii(arg, [](char c) { return ascii_lower(c); });
}

std::optional<Value> to_upper(const std::optional<Value>& arg) {
    return map_ascii(arg, [](char c) { return ascii_upper(c); });
}

std::optional<Value> size_of(const std::optional<Value>& arg) {
    if (!arg) return std::nullopt;
    if (const auto* text = arg->if_str()) return Value::Int(static_cast<std::int64_t>(text->size()));
    if (const auto* list = arg->if_list()) return Value::Int(static_cast<std::int64_t>(list->size()));
    return std::nullopt;
}

std::optional<Value> round_of(const std::optional<Value>& arg) {
    if (!arg) return std::nullopt;
    if (arg->is_int()) return *arg;
    // The result stays a Float: round(-2.5) gives -3.0.
    if (const auto* x = arg->if_float()) return Value::Float(std::round(*x));
    return std::nullopt;
}

std::optional<Value> text_matches(const std::optional<Value>& field,
                                  const std::optional<Value>& query) {
    // Nulls are tested before types, so a null field with an Int query gives null, not false.
    if (!field || !query) return std::nullopt;
    const auto* query_text = query->if_str();
    // A query that is not a Str gives false even when the field is a Str.
    if (query_text == nullptr) return Value::Bool(false);
    if (const auto* text = field->if_str()) {
        return Value::Bool(fulltext::eval_query_str(*text, *query_text));
    }
    if (const auto* list = field->if_list()) {
        return Value::Bool(fulltext::eval_query_str_list(*list, *query_text));
    }
    return Value::Bool(false);
}

}  // namespace scalar

// Matching is on the lowercased name, so "ToUpper" and "TOUPPER" both count as known.
bool is_compiled_function(std::string_view name) {
    const std::string lower = ascii_lower(name);
    return std::ranges::any_of(kFuncs,
                               [&](const FuncSpec& spec) { return spec.lower_name == lower; });
}

FuncResult eval_func(const EvalEnv& env, const Row& row, const cypher::FuncCall& call) {
    const std::string lower = ascii_lower(call.name);
    const FuncSpec* spec = nullptr;
    // The loop does not stop at a match; because the table names are distinct, the last match is
    // the only one.
    for (const FuncSpec& candidate : kFuncs) {
        if (candidate.lower_name == lower) spec = &candidate;
    }
    if (spec == nullptr) {
        return std::unexpected(exec_error(
            "unknown function " + backquoted(call.name) +
            "; supported: toLower, toUpper, size, coalesce, type, abs, round, textMatches"));
    }
    // Checked before any operand is touched, so the args[0] and args[1] reads below are in range.
    // coalesce has no arity, so it accepts any count, including zero.
    if (spec->arity && call.args.size() != *spec->arity) {
        return std::unexpected(
            exec_error(std::string(spec->arity_message) + std::to_string(call.args.size())));
    }
    // type() must run before resolution, because resolving its variable would lose the cell kind
    // that it checks.
    if (spec->func == Func::Type) return type_of(env, row, call.args[0]);

    Args args;
    args.reserve(call.args.size());
    for (const auto& operand : call.args) {
        auto value = resolve_operand(env, row, operand);
        // Returning the failed Result propagates its error, and later operands are not evaluated.
        if (!value) return value;
        args.push_back(std::move(*value));
    }
    switch (spec->func) {
        case Func::ToLower:
            return scalar::to_lower(args[0]);
        case Func::ToUpper:
            return scalar::to_upper(args[0]);
        case Func::Size:
            return scalar::size_of(args[0]);
        case Func::Coalesce:
            return coalesce(args);
        case Func::Abs:
            return abs_of(args[0]);
        case Func::Round:
            return scalar::round_of(args[0]);
        case Func::TextMatches:
            return scalar::text_matches(args[0], args[1]);
        case Func::Type:
            break;
    }
    // Func::Type has already returned above, so the switch never reaches this point.
    std::unreachable();
}

}  // namespace tervane::query
