/*
 * Implements the checks declared for ArchiveValidator. Each method finds a field through the
 * bounds-checked ArchiveView, then adds the checks the view skips: alignment, UTF-8, inline fill
 * bytes and bool values. Every failure becomes a reason string that names the position. Placement
 * order is enforced by claim, the only method here that moves the cursor. The list and string
 * methods claim their own block only after their elements' out-of-line data. For those inner
 * claims, the start of the element array is the limit.
 */
#include "core-storage/mapped_snapshot/archive_validate.h"

#include <fmt/format.h>

#include "common/utf8.h"

namespace tervane::mapped_snapshot {

Checked<std::size_t> ArchiveValidator::root(std::size_t size, std::size_t align) const {
    auto pos = view_.root(size);
    if (!pos) {
        return std::unexpected(
            fmt::format("section of {} bytes cannot hold a {}-byte root", view_.size(), size));
    }
    // The root is the last `size` bytes. For example, a 100-byte section with a 16-byte root gives
    // position 84, and 84 % 8 is 4, so an alignment of 8 fails.
    if (*pos % align != 0) {
        return std::unexpected(fmt::format("root at {} is not aligned to {}", *pos, align));
    }
    return *pos;
}

Checked<RawList> ArchiveValidator::list(std::size_t field, std::size_t elem_size,
                                        std::size_t elem_align) const {
    // This check must come first, because ArchiveView::list reads the count and pointer words
    // without any bounds check of its own.
    if (!view_.fits(field, layout::List::kSize)) {
        return std::unexpected(fmt::format("list field at {} leaves the section", field));
    }
    auto raw = view_.list(field, elem_size);
    if (!raw) {
        return std::unexpected(fmt::format("list at {} points outside the section", field));
    }
    // An empty list comes back with the field's own position rather than an element position, so
    // it is exempt from the alignment check.
    if (raw->count != 0 && raw->pos % elem_align != 0) {
        return std::unexpected(fmt::format("list at {} has elements at {}, not aligned to {}",
                                           field, raw->pos, elem_align));
    }
    return *raw;
}

Checked<void> ArchiveValidator::claim(const RawList& list, std::size_t elem_size,
                                      std::size_t limit) {
    // Empty lists occupy no bytes, so they leave the cursor where it is.
    if (list.count == 0) return {};
    // For example, elements at 40 with count 3 and size 8 give end 64. This passes only if the
    // cursor is at most 40 and the limit at least 64, and the cursor then moves to 64.
    const std::size_t end = list.pos + std::size_t{list.count} * elem_size;
    // Any block that starts before the cursor would overlap a block already claimed. Any block
    // that ends past the limit would run into the object that points at it.
    if (list.pos < cursor_ || end > limit) {
        return std::unexpected(
            fmt::format("data at {}..{} is out of placement order (expected within {}..{})",
                        list.pos, end, cursor_, limit));
    }
    cursor_ = end;
    return {};
}

Checked<RawList> ArchiveValidator::scalar_list(std::size_t field, std::size_t elem_size,
                                               std::size_t limit) {
    // Scalars must be aligned to their own size, matching how ArchiveWriter::scalars pads them.
    auto raw = list(field, elem_size, elem_size);
    if (!raw) return raw;
    if (auto st = claim(*raw, elem_size, limit); !st) return std::unexpected(st.error());
    return raw;
}

Checked<std::string_view> ArchiveValidator::string(std::size_t field, std::size_t limit) {
    if (!view_.fits(field, layout::Str::kSize)) {
        return std::unexpected(fmt::format("string field at {} leaves the section", field));
    }
    // The tag is read here because the view returns the same string_view for both forms, and each
    // form needs a different follow-up check.
    const auto first = view_.load<std::uint8_t>(field);
    const bool out_of_line = (first & layout::Str::kOutOfLineMask) == layout::Str::kOutOfLineTag;
    auto text = view_.string(field);
    if (!text) {
        return std::unexpected(fmt::format("string at {} points outside the section", field));
    }
    if (out_of_line) {
        // The block's position is recovered by subtracting the section's base address from the
        // text pointer. The block is then claimed as a byte list.
        RawList block{static_cast<std::size_t>(text->data() -
                                               reinterpret_cast<const char*>(view_.bytes().data())),
                      static_cast<std::uint32_t>(text->size())};
        if (auto st = claim(block, 1, limit); !st) return std::unexpected(st.error());
    } else {
        // The view stops reading at the first fill byte, so any non-fill byte later in the inline
        // field would be hidden data. Every byte after the text up to the inline maximum must
        // therefore be fill.
        for (std::size_t idx = text->size(); idx < layout::Str::kInlineMax; ++idx) {
            if (view_.load<std::uint8_t>(field + idx) != layout::Str::kFill) {
                return std::unexpected(
                    fmt::format("string at {} has a malformed in-place tail", field));
            }
        }
    }
    // UTF-8 is checked last, on the text of either form.
    if (auto bad = validate_utf8(*text)) {
        return std::unexpected(fmt::format("string at {}: {}", field, bad->to_string()));
    }
    return *text;
}

Checked<RawList> ArchiveValidator::string_list(std::size_t field, std::size_t limit) {
    auto raw = list(field, layout::Str::kSize, layout::Str::kAlign);
    if (!raw) return raw;
    for (std::size_t idx = 0; idx < raw->count; ++idx) {
        // Each element's out-of-line bytes must end at or before the element array. They are
        // claimed before the array itself, which keeps the cursor in the same order the writer
        // placed them.
        if (auto s = string(raw->at(idx, layout::Str::kSize), raw->pos); !s) {
            return std::unexpected(s.error());
        }
    }
    if (auto st = claim(*raw, layout::Str::kSize, limit); !st) return std::unexpected(st.error());
    return raw;
}

Checked<RawList> ArchiveValidator::byte_list_list(std::size_t field, std::size_t limit) {
    auto raw = list(field, layout::List::kSize, layout::List::kAlign);
    if (!raw) return raw;
    for (std::size_t idx = 0; idx < raw->count; ++idx) {
        // Each inner list is a byte list: size 1, alignment 1, limited by the start of the outer
        // element array.
        if (auto inner = scalar_list(raw->at(idx, layout::List::kSize), 1, raw->pos); !inner) {
            return std::unexpected(inner.error());
        }
    }
    if (auto st = claim(*raw, layout::List::kSize, limit); !st) return std::unexpected(st.error());
    return raw;
}

Checked<bool> ArchiveValidator::boolean(std::size_t at) const {
    if (!view_.fits(at, 1))
        return std::unexpected(fmt::format("bool at {} leaves the section", at));
    const auto b = view_.load<std::uint8_t>(at);
    // Any byte other than 0 or 1 is rejected, so every accepted bool maps to exactly one stored
    // byte.
    if (b > 1) return std::unexpected(fmt::format("bool at {} holds {}", at, b));
    return b == 1;
}

}  // namespace tervane::mapped_snapshot
