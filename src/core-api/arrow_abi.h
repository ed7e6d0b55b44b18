// The Arrow C Data Interface and C Stream Interface: the three ABI structs through which
// columnar data crosses between libraries without copying or a shared library. The layout
// and the release protocol are fixed by that ABI and must not change:
// - whoever holds a struct whose `release` is non-null owns it and must call `release`
//   exactly once; moving a struct is a bitwise copy followed by setting the source's
//   `release` to null;
// - `release` of a parent releases its children and dictionary;
// - a released struct has `release` == null.
// Format strings name the type ("l" int64, "g" float64, "u" utf8, "b" bool, "+l" list,
// "+s" struct, …); see the interface's documentation of formats.
#pragma once

#include <cstdint>

extern "C" {

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema** children;
    struct ArrowSchema* dictionary;
    void (*release)(struct ArrowSchema*);
    void* private_data;
};

struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void** buffers;
    struct ArrowArray** children;
    struct ArrowArray* dictionary;
    void (*release)(struct ArrowArray*);
    void* private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

// get_next leaves a released array (release == null) at the end of the stream. Calls return
// 0 or an errno value; get_last_error's text is valid until the next call on the stream.
struct ArrowArrayStream {
    int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
    int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
    const char* (*get_last_error)(struct ArrowArrayStream*);
    void (*release)(struct ArrowArrayStream*);
    void* private_data;
};

#endif  // ARROW_C_STREAM_INTERFACE

}  // extern "C"
