// EngineEdgeDelta: one derived edge the engine added or retracted, in the order the changes
// were made. The database feeds them to materialized views and logs them; replay ignores
// them because the engine derives the same edges again from the replayed mutations.
#pragma once

#include <cstdint>
#include <string>

namespace tervane {

struct EngineEdgeDelta {
    std::string rule;
    std::string src_key;
    std::string dst_key;
    std::string edge_type;
    std::uint32_t etype = 0;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    // True for an added edge, false for a retracted one.
    bool added = false;

    bool operator==(const EngineEdgeDelta&) const = default;
};

}  // namespace tervane
