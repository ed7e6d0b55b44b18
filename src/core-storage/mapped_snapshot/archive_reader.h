// ArchiveView: reads one relative-pointer archive section in place (layout in
// snapshot_format.h). Every access is bounds-checked against the section: a pointer or list
// that leaves the section reads as absent, never as memory outside it. Nothing else is
// checked here (UTF-8, placement order, bool bytes): that is archive_validate.h's job for
// the sections that are validated. The view borrows the section bytes; spans and string
// views it hands out are valid while those bytes live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "common/bytes.h"
#include "core-storage/mapped_snapshot/snapshot_format.h"

namespace tervane::mapped_snapshot {

// A list's elements: absolute position within the section and element count.
struct RawList {
    std::size_t pos = 0;
    std::uint32_t count = 0;

    // Position of element `idx` of `elem_size` bytes.
    std::size_t at(std::size_t idx, std::size_t elem_size) const { return pos + idx * elem_size; }
};

class ArchiveView {
  public:
    ArchiveView() = default;
    explicit ArchiveView(ByteSpan section) : data_(section) {}

    ByteSpan bytes() const { return data_; }
    std::size_t size() const { return data_.size(); }
    bool fits(std::size_t at, std::size_t len) const {
        return at <= data_.size() && len <= data_.size() - at;
    }

    // REQUIRES: fits(at, sizeof(T)).
    template <typename T>
    T load(std::size_t at) const {
        T v;
        std::memcpy(&v, data_.data() + at, sizeof(T));
        return v;
    }

    // Position of a root of `root_size` bytes; empty when the section is shorter.
    std::optional<std::size_t> root(std::size_t root_size) const {
        if (data_.size() < root_size) return std::nullopt;
        return data_.size() - root_size;
    }

    // Target of the relative pointer at `field`; empty when it leaves the section's range.
    std::optional<std::size_t> target(std::size_t field) const {
        if (!fits(field, 4)) return std::nullopt;
        const std::int64_t t = static_cast<std::int64_t>(field) + load<std::int32_t>(field);
        if (t < 0 || static_cast<std::uint64_t>(t) > data_.size()) return std::nullopt;
        return static_cast<std::size_t>(t);
    }

    // The list stored at `field`; empty when its elements do not lie inside the section.
    // REQUIRES: fits(field, 8).
    std::optional<RawList> list(std::size_t field, std::size_t elem_size) const {
        const auto count = load<std::uint32_t>(field + layout::List::kCount);
        if (count == 0) return RawList{field, 0};
        const auto pos = target(field + layout::List::kPointer);
        if (!pos || !fits(*pos, std::size_t{count} * elem_size)) return std::nullopt;
        return RawList{*pos, count};
    }

    // Same, empty also when the elements are not aligned for T in memory (typed access).
    template <typename T>
    std::optional<std::span<const T>> typed_list(std::size_t field) const {
        auto raw = list(field, sizeof(T));
        if (!raw) return std::nullopt;
        if (raw->count == 0) return std::span<const T>{};
        const std::byte* first = data_.data() + raw->pos;
        if (reinterpret_cast<std::uintptr_t>(first) % alignof(T) != 0) return std::nullopt;
        return std::span<const T>(reinterpret_cast<const T*>(first), raw->count);
    }

    // The bytes of a list of u8.
    std::optional<ByteSpan> byte_list(std::size_t field) const {
        auto raw = list(field, 1);
        if (!raw) return std::nullopt;
        return data_.subspan(raw->pos, raw->count);
    }

    // The string stored at `field` (not checked for UTF-8). REQUIRES: fits(field, 8).
    std::optional<std::string_view> string(std::size_t field) const {
        const auto* p = reinterpret_cast<const char*>(data_.data() + field);
        const auto first = static_cast<std::uint8_t>(p[0]);
        if ((first & layout::Str::kOutOfLineMask) != layout::Str::kOutOfLineTag) {
            std::size_t len = 0;
            while (len < layout::Str::kInlineMax &&
                   static_cast<std::uint8_t>(p[len]) != layout::Str::kFill) {
                ++len;
            }
            return std::string_view(p, len);
        }
        const std::uint64_t len = layout::decode_string_length(load<std::uint32_t>(field));
        // The distance counts from the start of the string field, not from the pointer word.
        const std::int64_t start =
            static_cast<std::int64_t>(field) + load<std::int32_t>(field + layout::Str::kPointer);
        if (start < 0 || !fits(static_cast<std::size_t>(start), len)) return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(data_.data()) + start, len);
    }

  private:
    ByteSpan data_;
};

// A list of strings read in place, its elements inside the section. A string whose bytes
// leave the section reads as empty: validate the list before trusting what it reads.
struct ArchivedStrings {
    ArchiveView view;
    RawList list;

    std::size_t size() const { return list.count; }
    std::string_view at(std::size_t idx) const {
        return view.string(list.at(idx, layout::Str::kSize)).value_or(std::string_view());
    }
};

}  // namespace tervane::mapped_snapshot
