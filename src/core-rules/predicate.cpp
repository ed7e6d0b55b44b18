/*
 * Answers shape questions about a predicate tree by walking its variant: a leaf's field, rooting
 * checks that follow the first element of nested All groups, recursive nesting depth, a default
 * edge budget and the set of all leaf fields. Two local helpers are shared: one exposes the
 * elements of All or Any, the other descends All groups to find a rooting KeyMatch.
 */
#include "core-rules/predicate.h"

#include <algorithm>
#include <utility>

#include "common/overloaded.h"

namespace tervane {
namespace {

// Gives the element list of All or Any and null for any leaf, so recursive callers treat both
// groups alike.
const std::vector<Predicate>* group_elements(const Predicate& predicate) {
    if (const auto* all = std::get_if<pred::All>(&predicate.node)) return &all->elements;
    if (const auto* any = std::get_if<pred::Any>(&predicate.node)) return &any->elements;
    return nullptr;
}

const pred::KeyMatch* rooting_keymatch(const Predicate& predicate) {
    const Predicate* at = &predicate;
    // Follows only All, never Any, and an empty All ends with no root; for example
    // All[All[KeyMatch "a", X]] yields the KeyMatch on "a".
    while (const auto* all = std::get_if<pred::All>(&at->node)) {
        if (all->elements.empty()) return nullptr;
        at = &all->elements.front();
    }
    return std::get_if<pred::KeyMatch>(&at->node);
}

}  // namespace

std::string_view predicate_field(const Predicate& predicate) {
    // The generic lambda catches the six leaf variants, each of which has a field member.
    return std::visit(Overloaded{
                          [](const pred::All&) { return std::string_view(); },
                          [](const pred::Any&) { return std::string_view(); },
                          [](const auto& leaf) { return std::string_view(leaf.field); },
                      },
                      predicate.node);
}

bool is_keymatch_rooted(const Predicate& predicate) {
    return rooting_keymatch(predicate) != nullptr;
}

std::string_view keymatch_field(const Predicate& predicate) {
    const pred::KeyMatch* key_match = rooting_keymatch(predicate);
    return key_match != nullptr ? std::string_view(key_match->field) : std::string_view();
}

// Unlike rooting_keymatch, this looks just one All level deep.
bool is_vector_similar_rooted(const Predicate& predicate) {
    if (std::holds_alternative<pred::VectorSimilar>(predicate.node)) return true;
    const auto* all = std::get_if<pred::All>(&predicate.node);
    return all != nullptr && !all->elements.empty() &&
           std::holds_alternative<pred::VectorSimilar>(all->elements.front().node);
}

std::uint64_t predicate_nesting_depth(const Predicate& predicate) {
    const std::vector<Predicate>* elements = group_elements(predicate);
    if (elements == nullptr) return 0;
    // An empty group keeps deepest at 0 and so counts as depth 1; All[Any[leaf]] gives 2.
    std::uint64_t deepest = 0;
    for (const Predicate& element : *elements) {
        deepest = std::max(deepest, predicate_nesting_depth(element));
    }
    return 1 + deepest;
}

std::uint64_t default_max_edges(const Predicate& predicate) {
    return is_keymatch_rooted(predicate) ? 1 : 32;
}

void collect_fields(const Predicate& predicate, absl::btree_set<std::string>& fields) {
    // Groups add nothing themselves; only leaves contribute, and the set drops repeated fields.
    if (const std::vector<Predicate>* elements = group_elements(predicate)) {
        for (const Predicate& element : *elements) collect_fields(element, fields);
        return;
    }
    fields.emplace(predicate_field(predicate));
}

}  // namespace tervane
