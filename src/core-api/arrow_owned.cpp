/*
 * Exports owned Arrow trees through the C Data and Stream Interfaces. Each exported struct's
 * private_data points at a heap holder that owns every string, buffer and child struct its
 * pointers refer to. The release callbacks release the children inside the holder, then delete it
 * and set release to null, so a second release does nothing. A stream holder keeps the schema and
 * the batches and hands the batches out one per get_next call.
 */
#include "core-api/arrow_owned.h"

#include <cstring>

namespace tervane::arrow {

namespace {

// The memory behind one exported ArrowSchema: its strings and children.
struct SchemaHolder {
    std::string format;
    std::string name;
    std::string metadata;  // the interface's binary form; empty for none
    std::vector<ArrowSchema> children;
    // ArrowSchema** needs an array of pointers; these point into children, which is not resized
    // after they are taken.
    std::vector<ArrowSchema*> child_ptrs;
};

void release_schema(ArrowSchema* schema) {
    if (schema == nullptr || schema->release == nullptr) return;
    auto* holder = static_cast<SchemaHolder*>(schema->private_data);
    // The children live inside the holder's vector, so they are released in place before the
    // holder that stores them is deleted.
    for (ArrowSchema& child : holder->children) {
        if (child.release != nullptr) child.release(&child);
    }
    delete holder;
    schema->release = nullptr;
}

void append_i32(std::string& out, std::int32_t n) {
    char bytes[sizeof n];
    std::memcpy(bytes, &n, sizeof n);
    out.append(bytes, sizeof n);
}

// int32 count, then per entry int32 length and bytes of key and of value (native order).
std::string encode_metadata(const std::vector<std::pair<std::string, std::string>>& entries) {
    // With no entries the result is an empty string, which export_schema turns into a null
    // metadata pointer. One entry "k" to "v" takes 4 + 4 + 1 + 4 + 1 = 14 bytes.
    if (entries.empty()) return {};
    std::string out;
    append_i32(out, static_cast<std::int32_t>(entries.size()));
    for (const auto& [key, value] : entries) {
        append_i32(out, static_cast<std::int32_t>(key.size()));
        out += key;
        append_i32(out, static_cast<std::int32_t>(value.size()));
        out += value;
    }
    return out;
}

struct ArrayHolder {
    std::vector<Buffer> buffers;
    std::vector<const void*> buffer_ptrs;
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_ptrs;
};

void release_array(ArrowArray* array) {
    if (array == nullptr || array->release == nullptr) return;
    auto* holder = static_cast<ArrayHolder*>(array->private_data);
    for (ArrowArray& child : holder->children) {
        if (child.release != nullptr) child.release(&child);
    }
    delete holder;
    array->release = nullptr;
}

struct StreamHolder {
    ArrowType schema;
    std::vector<OwnedArray> batches;
    // Index of the next batch get_next hands out; the batches before it are left moved from.
    std::size_t next_idx = 0;
};

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    // Each call exports a fresh copy of the schema with its own holder, so it may be called more
    // than once.
    export_schema(static_cast<StreamHolder*>(stream->private_data)->schema, out);
    return 0;
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
    auto* holder = static_cast<StreamHolder*>(stream->private_data);
    // At the end, out is zeroed with release null, which the interface reads as the end of the
    // stream; later calls give the same.
    if (holder->next_idx == holder->batches.size()) {
        std::memset(out, 0, sizeof *out);
        out->release = nullptr;
        return 0;
    }
    // The batch is moved into out, and the caller then owns it and must release it.
    std::move(holder->batches[holder->next_idx++]).into_c(out);
    return 0;
}

// No call on this stream reports an error, so there is never a message.
const char* stream_last_error(ArrowArrayStream*) { return nullptr; }

void release_stream(ArrowArrayStream* stream) {
    if (stream == nullptr || stream->release == nullptr) return;
    // Deleting the holder drops any batches not yet handed out; the ones handed out belong to
    // their receivers.
    delete static_cast<StreamHolder*>(stream->private_data);
    stream->release = nullptr;
}

}  // namespace

void export_schema(const ArrowType& type, ArrowSchema* out) {
    auto holder = std::make_unique<SchemaHolder>();
    holder->format = type.format;
    holder->name = type.name;
    holder->metadata = encode_metadata(type.metadata);
    // Sized before any child is exported, so the addresses pushed into child_ptrs stay valid.
    holder->children.resize(type.children.size());
    for (std::size_t child_idx = 0; child_idx < type.children.size(); ++child_idx) {
        export_schema(type.children[child_idx], &holder->children[child_idx]);
        holder->child_ptrs.push_back(&holder->children[child_idx]);
    }
    out->format = holder->format.c_str();
    out->name = holder->name.c_str();
    out->metadata = holder->metadata.empty() ? nullptr : holder->metadata.data();
    // Every field is marked nullable.
    out->flags = ARROW_FLAG_NULLABLE;
    out->n_children = static_cast<std::int64_t>(holder->children.size());
    out->children = holder->child_ptrs.empty() ? nullptr : holder->child_ptrs.data();
    out->dictionary = nullptr;
    out->release = release_schema;
    // Ownership passes to the struct only after every field is set.
    out->private_data = holder.release();
}

void OwnedArray::into_c(ArrowArray* out) && {
    auto holder = std::make_unique<ArrayHolder>();
    // The buffers move into the holder, so the pointers given out stay valid until release.
    holder->buffers = std::move(buffers);
    // Only a validity bitmap (buffer 0) may be null; an empty offsets or data buffer still
    // points somewhere, as readers expect.
    static constexpr std::int64_t kNoBytes[1] = {0};
    for (std::size_t buffer_idx = 0; buffer_idx < holder->buffers.size(); ++buffer_idx) {
        const Buffer& buffer = holder->buffers[buffer_idx];
        const void* bytes = buffer.data();
        if (buffer.empty()) bytes = buffer_idx == 0 ? nullptr : static_cast<const void*>(kNoBytes);
        holder->buffer_ptrs.push_back(bytes);
    }
    holder->children.resize(children.size());
    for (std::size_t child_idx = 0; child_idx < children.size(); ++child_idx) {
        // Children convert recursively into the holder's vector, which is sized beforehand so
        // their addresses stay fixed.
        std::move(children[child_idx]).into_c(&holder->children[child_idx]);
        holder->child_ptrs.push_back(&holder->children[child_idx]);
    }
    // The moved-from children are dropped; the && qualifier means callers hand over the whole
    // object.
    children.clear();
    out->length = length;
    out->null_count = null_count;
    // Each buffer holds exactly this array's rows, so the offset is always 0.
    out->offset = 0;
    out->n_buffers = static_cast<std::int64_t>(holder->buffer_ptrs.size());
    out->n_children = static_cast<std::int64_t>(holder->children.size());
    out->buffers = holder->buffer_ptrs.empty() ? nullptr : holder->buffer_ptrs.data();
    out->children = holder->child_ptrs.empty() ? nullptr : holder->child_ptrs.data();
    out->dictionary = nullptr;
    out->release = release_array;
    out->private_data = holder.release();
}

void export_stream(ArrowType schema, std::vector<OwnedArray> batches, ArrowArrayStream* out) {
    auto holder = std::make_unique<StreamHolder>();
    holder->schema = std::move(schema);
    holder->batches = std::move(batches);
    // The schema and batches now belong to the holder, and the stream's release frees them.
    out->get_schema = stream_get_schema;
    out->get_next = stream_get_next;
    out->get_last_error = stream_last_error;
    out->release = release_stream;
    out->private_data = holder.release();
}

}  // namespace tervane::arrow
