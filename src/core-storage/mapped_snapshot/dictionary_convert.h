// Conversions between the IdMap / Interner and the `ids` / `syms` sections.
#pragma once

#include <memory>

#include "core-storage/graph_error.h"
#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/mapped_snapshot/dictionary_sections.h"

namespace tervane::mapped_snapshot {

IdMapData idmap_to_data(const IdMap& ids);
InternerData interner_to_data(const Interner& syms);

// Corrupt when the stored parts break the stores' invariants (a key live twice, a
// tombstone beyond the slots, a name twice).
[[nodiscard]] Result<IdMap> archived_to_idmap(IdMapData data);
[[nodiscard]] Result<Interner> archived_to_interner(InternerData data);
// The same checks for a map whose keys stay in the section; `owner` keeps its bytes alive.
[[nodiscard]] Result<IdMap> archived_to_idmap_in_place(IdMapInPlace data,
                                                       std::shared_ptr<const void> owner);
// The same with `index` as the base index of the map (IdMap::over_base_indexed): no pass over
// the keys when given, one that builds it with the same checks when null.
[[nodiscard]] Result<IdMap> archived_to_idmap_indexed(IdMapInPlace data,
                                                      std::shared_ptr<const void> owner,
                                                      std::shared_ptr<const KeyIndex> index);

}  // namespace tervane::mapped_snapshot
