/*
 * Derives default output column names for return items and aggregates from the syntax tree: an
 * alias wins, otherwise the text is rebuilt from the item. Function arguments are rendered one
 * level deep, with fixed placeholders for literals, arithmetic and scalar expressions, so
 * different items can end up with the same name.
 */
#include "core-query/cypher/column_name.h"

#include <array>
#include <variant>

#include "common/overloaded.h"

namespace tervane::cypher {
namespace {

void append_prop(std::string& out, const Prop& prop) {
    out += prop.var;
    out += '.';
    out += prop.field;
}

// A literal becomes <lit>, arithmetic <arith>, and a nested call only its name with (...), so
// f(g(x)) is written f(g(...)).
void append_arg(std::string& out, const Operand& arg) {
    std::visit(Overloaded{
                   [&](const Prop& p) { append_prop(out, p); },
                   [&](const Lit&) { out += "<lit>"; },
                   [&](const Param& p) {
                       out += '$';
                       out += p.name;
                   },
                   [&](const Var& v) { out += v.name; },
                   [&](const FuncCall& f) {
                       out += f.name;
                       out += "(...)";
                   },
                   [&](const BinArith&) { out += "<arith>"; },
               },
               arg.node);
}

// Arguments are joined with ", ", e.g. coalesce(n.a, $p) for a Prop and a Param.
std::string call_name(const FuncCall& call) {
    std::string out = call.name;
    out += '(';
    for (std::size_t arg_idx = 0; arg_idx < call.args.size(); ++arg_idx) {
        if (arg_idx > 0) out += ", ";
        append_arg(out, call.args[arg_idx]);
    }
    out += ')';
    return out;
}

}  // namespace

std::string_view agg_func_name(AggFunc func) {
    static constexpr std::array<std::string_view, 5> kNames = {"COUNT", "SUM", "AVG", "MIN",
                                                               "MAX"};
    // Indexed by the enum's underlying value, so the table must follow AggFunc's order Count, Sum,
    // Avg, Min, Max.
    return kNames[static_cast<std::size_t>(func)];
}

std::string agg_column_name(AggFunc func, const AggArg& arg) {
    std::string out(agg_func_name(func));
    out += '(';
    std::visit(Overloaded{
                   [&](const Star&) { out += '*'; },
                   [&](const Var& v) { out += v.name; },
                   [&](const Prop& p) { append_prop(out, p); },
               },
               arg);
    out += ')';
    return out;
}

std::string column_name(const RetItem& item) {
    if (item.alias) return *item.alias;
    // Every unaliased ScalarExpr gets the same name <expr>.
    return std::visit(Overloaded{
                          [](const Var& v) { return v.name; },
                          [](const Prop& p) {
                              std::string out;
                              append_prop(out, p);
                              return out;
                          },
                          [](const Agg& a) { return agg_column_name(a.func, a.arg); },
                          [](const FuncCall& f) { return call_name(f); },
                          [](const ScalarExpr&) { return std::string("<expr>"); },
                      },
                      item.value);
}

}  // namespace tervane::cypher
