// Owned Arrow data made here: an ArrowType tree that describes a schema (and makes fresh
// ArrowSchema structs from it), ArrowArray structs whose buffers live in a holder freed by
// their release callback, and an ArrowArrayStream over batches made in advance.
//
// Every struct handed out follows the C Data Interface's release protocol (arrow_abi.h): the
// receiver owns it and calls `release` once. Nothing here borrows from the database, so a
// stream stays valid after the data it was made from is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core-api/arrow_abi.h"

namespace tervane::arrow {

// One field: its format string, name, key/value metadata and children.
struct ArrowType {
    std::string format;
    std::string name;
    std::vector<std::pair<std::string, std::string>> metadata;
    std::vector<ArrowType> children;
};

// A new ArrowSchema describing `type` (nullable), owned by the caller.
void export_schema(const ArrowType& type, ArrowSchema* out);

// Bytes for one buffer of an array under construction.
using Buffer = std::vector<std::byte>;

// An array under construction: its buffers (an absent buffer is empty, exported as null),
// children and counts. into_c() hands the whole tree over as one ArrowArray.
struct OwnedArray {
    std::int64_t length = 0;
    std::int64_t null_count = 0;
    std::vector<Buffer> buffers;
    std::vector<OwnedArray> children;

    // Moves this array's buffers into a new ArrowArray owned by the caller.
    void into_c(ArrowArray* out) &&;
};

// A stream that yields `batches` (struct arrays of schema `schema`) in order, then ends.
// The caller owns *out.
void export_stream(ArrowType schema, std::vector<OwnedArray> batches, ArrowArrayStream* out);

}  // namespace tervane::arrow
