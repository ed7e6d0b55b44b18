/*
 * Keeps a field map per edge beside a set of removed edges. set() takes the edge out of the
 * removed set and remove_edge() drops its fields, so these two calls never leave an edge both
 * removed and holding fields here.
 */
#include "core-storage/edge_props.h"

#include <utility>

namespace tervane {

void EdgeProps::set(std::uint32_t etype, std::uint32_t src, std::uint32_t dst, std::string field,
                    Value value) {
    const EdgeKey edge{etype, src, dst};
    // Un-hiding the edge before writing lets merged reads combine this field with the base fields
    // again.
    removed_.erase(edge);
    props_[edge].insert_or_assign(std::move(field), std::move(value));
}

const Value* EdgeProps::get(std::uint32_t etype, std::uint32_t src, std::uint32_t dst,
                            std::string_view field) const {
    const ValueMap* fields = fields_of({etype, src, dst});
    if (fields == nullptr) return nullptr;
    const auto entry = fields->find(field);
    return entry == fields->end() ? nullptr : &entry->second;
}

void EdgeProps::remove_edge(std::uint32_t etype, std::uint32_t src, std::uint32_t dst) {
    const EdgeKey edge{etype, src, dst};
    props_.erase(edge);
    removed_.insert(edge);
}

const ValueMap* EdgeProps::fields_of(const EdgeKey& edge) const {
    const auto entry = props_.find(edge);
    return entry == props_.end() ? nullptr : &entry->second;
}

}  // namespace tervane
