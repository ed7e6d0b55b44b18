// Visits the direct sub-expressions of an expression (patterns inside expressions
// included: their property maps and WHERE parts), mutable or not. Used by the passes that
// rewrite or inspect projection expressions.
#pragma once

#include <type_traits>

#include "common/overloaded.h"
#include "core-query/lang/ast.h"

namespace tervane::lang {

namespace detail {

// Visits only the property-map expressions of one pattern part: the start node's first, then each
// hop's relationship map before its node map, in hop order. Any WHERE belonging to the pattern is
// not reached here, so callers that hold one visit it separately. fn is taken by reference so one
// callable, with whatever it captures, serves every child.
template <typename P, typename F>
void each_pattern_child(P& part, F& fn) {
    if (part.start.props) fn(*part.start.props);
    for (auto& hop : part.hops) {
        if (hop.rel.props) fn(*hop.rel.props);
        if (hop.node.props) fn(*hop.node.props);
    }
}

}  // namespace detail

// Calls fn(child) for each direct child of `expr`; `E` is Expr or const Expr.
template <typename E, typename F>
    requires std::is_same_v<std::remove_const_t<E>, Expr>
void for_each_child(E& expr, F&& fn) {
    // The generic lambda receives the active alternative of expr.node with E's constness, so fn
    // gets Expr& or const Expr& to match. Any alternative not named in the chain below falls
    // through every branch and counts as having no children, so fn is never called for it.
    std::visit(
        Overloaded{
            [&](auto& node) {
                using T = std::remove_cvref_t<decltype(node)>;
                if constexpr (std::is_same_v<T, PropAccess>) {
                    fn(*node.base);
                } else if constexpr (std::is_same_v<T, ListLit>) {
                    for (auto& item : node.items) fn(item);
                } else if constexpr (std::is_same_v<T, MapLit>) {
                    for (auto& entry : node.entries) fn(*entry.second);
                } else if constexpr (std::is_same_v<T, Unary>) {
                    fn(*node.operand);
                } else if constexpr (std::is_same_v<T, Binary>) {
                    fn(*node.lhs);
                    fn(*node.rhs);
                } else if constexpr (std::is_same_v<T, IsNullTest>) {
                    fn(*node.operand);
                } else if constexpr (std::is_same_v<T, Subscript>) {
                    fn(*node.base);
                    fn(*node.index);
                } else if constexpr (std::is_same_v<T, Slice>) {
                    fn(*node.base);
                    // Slice bounds are optional and are visited only when present, base first,
                    // then from, then to.
                    if (node.from) fn(**node.from);
                    if (node.to) fn(**node.to);
                } else if constexpr (std::is_same_v<T, LabelTest>) {
                    fn(*node.base);
                } else if constexpr (std::is_same_v<T, Call>) {
                    for (auto& arg : node.args) fn(arg);
                } else if constexpr (std::is_same_v<T, CaseExpr>) {
                    if (node.subject) fn(**node.subject);
                    // The subject, when present, comes before any WHEN. Each WHEN is then visited
                    // immediately before its THEN, pair by pair in order, and the ELSE comes last.
                    for (auto& [when, then] : node.whens) {
                        fn(*when);
                        fn(*then);
                    }
                    if (node.otherwise) fn(**node.otherwise);
                } else if constexpr (std::is_same_v<T, ListComp>) {
                    fn(*node.list);
                    if (node.where) fn(**node.where);
                    if (node.proj) fn(**node.proj);
                } else if constexpr (std::is_same_v<T, Quantifier>) {
                    fn(*node.list);
                    if (node.where) fn(**node.where);
                } else if constexpr (std::is_same_v<T, Reduce>) {
                    fn(*node.init);
                    fn(*node.list);
                    fn(*node.body);
                } else if constexpr (std::is_same_v<T, MapProjection>) {
                    for (auto& item : node.items) {
                        // Only ProjEntry items carry an expression. Any other item of a map
                        // projection has no child here and is skipped.
                        if (auto* entry = std::get_if<ProjEntry>(&item)) fn(*entry->value);
                    }
                } else if constexpr (std::is_same_v<T, PatternPredicate>) {
                    detail::each_pattern_child(*node.pattern, fn);
                } else if constexpr (std::is_same_v<T, PatternComp>) {
                    // The pattern's property maps come first, then the optional WHERE, then the
                    // projection, which is always visited.
                    detail::each_pattern_child(*node.pattern, fn);
                    if (node.where) fn(**node.where);
                    fn(*node.proj);
                } else if constexpr (std::is_same_v<T, ExistsSubquery>) {
                    // Every pattern part of the subquery is walked in order before the single
                    // shared WHERE, when present.
                    for (auto& part : node.patterns) detail::each_pattern_child(part, fn);
                    if (node.where) fn(**node.where);
                }
            },
        },
        expr.node);
}

}  // namespace tervane::lang
