/*
 * Writes into the buffer that ArchiveWriter grows. Out-of-line strings and list elements are
 * appended first. StructSlot then fills struct space already sized by structs with scalars, inline
 * strings and relative pointers. A relative pointer is the signed distance from the field to its
 * target, rejected when it does not fit an i32. Every encoding failure becomes a Corrupt error
 * with one shared prefix.
 */
#include "core-storage/mapped_snapshot/archive_writer.h"

#include <fmt/format.h>

#include <limits>

namespace tervane::mapped_snapshot {

namespace {
GraphError encoding_error(std::string reason) {
    return GraphError::corrupt("v8: archive encoding: " + reason);
}
}  // namespace

// Offsets are not range-checked, so the caller must keep them inside the struct size passed to
// structs.
void StructSlot::put_u8(std::size_t offset, std::uint8_t v) {
    writer_.buf_[pos_ + offset] = static_cast<std::byte>(v);
}
void StructSlot::put_u32(std::size_t offset, std::uint32_t v) {
    std::memcpy(writer_.buf_.data() + pos_ + offset, &v, sizeof v);
}
void StructSlot::put_u64(std::size_t offset, std::uint64_t v) {
    std::memcpy(writer_.buf_.data() + pos_ + offset, &v, sizeof v);
}

Status StructSlot::put_list(std::size_t offset, ListRef list) {
    const std::size_t field = pos_ + offset;
    std::int32_t rel = 0;
    // An empty list keeps pointer 0, and no distance is computed from its position.
    if (list.count != 0) {
        // The distance is measured from the start of the list field.
        auto d = writer_.distance(field, list.pos);
        if (!d) return std::unexpected(d.error());
        rel = *d;
    }
    std::memcpy(writer_.buf_.data() + field + layout::List::kPointer, &rel, sizeof rel);
    std::memcpy(writer_.buf_.data() + field + layout::List::kCount, &list.count, sizeof list.count);
    return {};
}

Status StructSlot::put_string(std::size_t offset, const StrRef& str) {
    std::byte* field = writer_.buf_.data() + pos_ + offset;
    // The whole field is first set to the fill byte and the text is copied over its front. The
    // reader then finds fill right after the text and stops there.
    if (str.text.size() <= layout::Str::kInlineMax) {
        std::memset(field, layout::Str::kFill, layout::Str::kSize);
        std::memcpy(field, str.text.data(), str.text.size());
        return {};
    }
    // The distance counts from the start of the string field, which is where the reader adds it.
    auto d = writer_.distance(pos_ + offset, str.pos);
    if (!d) return std::unexpected(d.error());
    // The length goes into an encoded word, which the reader turns back with decode_string_length.
    const std::uint32_t word = layout::encode_string_length(str.text.size());
    std::memcpy(field + layout::Str::kLength, &word, sizeof word);
    std::memcpy(field + layout::Str::kPointer, &*d, sizeof(std::int32_t));
    return {};
}

void ArchiveWriter::pad_to(std::size_t align) {
    // For example, a 13-byte buffer with align 8 has rem 5, so 3 zero bytes are appended to reach
    // 16.
    const std::size_t rem = buf_.size() % align;
    if (rem != 0) buf_.resize(buf_.size() + (align - rem));
}

Result<StrRef> ArchiveWriter::string(std::string_view text) {
    // Short strings write nothing here; put_string stores them inline in the field, so their pos
    // stays 0.
    if (text.size() <= layout::Str::kInlineMax) return StrRef{text, 0};
    if (text.size() >= layout::Str::kMaxLength) {
        return std::unexpected(encoding_error(
            fmt::format("string of {} bytes exceeds the limit of 2^30 bytes", text.size())));
    }
    const std::size_t at = buf_.size();
    buf_.resize(at + text.size());
    std::memcpy(buf_.data() + at, text.data(), text.size());
    return StrRef{text, at};
}

Result<std::uint32_t> ArchiveWriter::checked_count(std::size_t count) {
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(
            encoding_error(fmt::format("list of {} elements exceeds u32", count)));
    }
    return static_cast<std::uint32_t>(count);
}

Result<std::int32_t> ArchiveWriter::distance(std::size_t from, std::size_t to) const {
    // The subtraction is done in i64 so that backward distances stay negative instead of wrapping.
    // Targets are usually written before the field. For example, a field at 100 pointing to data
    // at 40 gives -60.
    const auto d = static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from);
    if (d < std::numeric_limits<std::int32_t>::min() ||
        d > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(
            encoding_error(fmt::format("relative pointer distance {} exceeds i32", d)));
    }
    return static_cast<std::int32_t>(d);
}

Result<Bytes> finish_list_root(ArchiveWriter& w, ListRef list) {
    // The root is written as a single struct after everything else, so it ends the buffer. It
    // therefore lies in the last kSize bytes, where ArchiveView::root looks for it.
    auto root = w.structs(
        layout::ListRoot::kSize, layout::ListRoot::kAlign, 1,
        [&](std::size_t, StructSlot& slot) { return slot.put_list(layout::ListRoot::kList, list); });
    if (!root) return std::unexpected(root.error());
    // This moves the buffer out of the writer, so the writer should not be used afterwards.
    return std::move(w).take();
}

}  // namespace tervane::mapped_snapshot
