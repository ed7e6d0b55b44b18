// ArchiveWriter: builds one relative-pointer archive section (layout in snapshot_format.h).
//
// The caller places objects depth-first: it first writes a struct's out-of-line data (string
// bytes, list elements with their own out-of-line data, in field order), keeping the
// returned refs, and then the struct itself with `structs`, whose fill callback stores
// scalars and turns the refs into relative pointers. The root is written last. Padding is
// zero. An empty list is written with pointer 0 and count 0.
//
// Failures (a list of 2^32 or more elements, a string of 2^30 bytes or more, a distance
// that does not fit an i32) are Corrupt "v8: archive encoding: <reason>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/bytes.h"
#include "core-storage/graph_error.h"
#include "core-storage/mapped_snapshot/snapshot_format.h"

namespace tervane::mapped_snapshot {

// A block of list elements already written: position in the archive and element count.
struct ListRef {
    std::size_t pos = 0;
    std::uint32_t count = 0;
};

// A string ready to be stored in a string field; `pos` locates out-of-line bytes.
struct StrRef {
    std::string_view text;  // must stay alive until the field is written
    std::size_t pos = 0;
};

class ArchiveWriter;

// One struct being filled in; offsets are relative to the struct's start.
class StructSlot {
  public:
    StructSlot(ArchiveWriter& writer, std::size_t pos) : writer_(writer), pos_(pos) {}

    void put_u8(std::size_t offset, std::uint8_t v);
    void put_u32(std::size_t offset, std::uint32_t v);
    void put_u64(std::size_t offset, std::uint64_t v);
    [[nodiscard]] Status put_list(std::size_t offset, ListRef list);
    [[nodiscard]] Status put_string(std::size_t offset, const StrRef& str);
    std::size_t pos() const { return pos_; }

  private:
    ArchiveWriter& writer_;
    std::size_t pos_;
};

class ArchiveWriter {
  public:
    // Appends zero bytes until the position is a multiple of `align`.
    void pad_to(std::size_t align);
    std::size_t pos() const { return buf_.size(); }
    // Capacity hint for the whole archive.
    void reserve(std::size_t bytes) { buf_.reserve(bytes); }

    // A list of scalars (u8, u32, u64, i64, f64), aligned to the scalar's size.
    template <typename T>
    [[nodiscard]] Result<ListRef> scalars(std::span<const T> values) {
        static_assert(std::is_arithmetic_v<T>);
        auto count = checked_count(values.size());
        if (!count) return std::unexpected(count.error());
        if (values.empty()) return ListRef{};
        pad_to(alignof(T) < sizeof(T) ? sizeof(T) : alignof(T));
        const std::size_t at = buf_.size();
        buf_.resize(at + values.size_bytes());
        std::memcpy(buf_.data() + at, values.data(), values.size_bytes());
        return ListRef{at, *count};
    }
    [[nodiscard]] Result<ListRef> byte_list(ByteSpan bytes) {
        return scalars(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }

    // Writes a string's out-of-line bytes when it is longer than 8 bytes.
    [[nodiscard]] Result<StrRef> string(std::string_view text);

    // A list of strings: every out-of-line string first, then the 8-byte string fields.
    template <typename Range>
    [[nodiscard]] Result<ListRef> strings(const Range& texts) {
        std::vector<StrRef> refs;
        refs.reserve(std::size(texts));
        for (const auto& text : texts) {
            auto ref = string(std::string_view(text));
            if (!ref) return std::unexpected(ref.error());
            refs.push_back(*ref);
        }
        return structs(
            layout::Str::kSize, layout::Str::kAlign, refs.size(),
            [&](std::size_t idx, StructSlot& slot) { return slot.put_string(0, refs[idx]); });
    }

    // Writes `count` contiguous zeroed structs of `size` bytes aligned to `align` and calls
    // fill(index, slot) -> Status for each. The root of a section is a one-element call.
    template <typename Fill>
    [[nodiscard]] Result<ListRef> structs(std::size_t size, std::size_t align, std::size_t count,
                                          Fill&& fill) {
        auto checked = checked_count(count);
        if (!checked) return std::unexpected(checked.error());
        if (count == 0) return ListRef{};
        pad_to(align);
        const std::size_t at = buf_.size();
        buf_.resize(at + size * count);
        for (std::size_t idx = 0; idx < count; ++idx) {
            StructSlot slot(*this, at + idx * size);
            Status st = fill(idx, slot);
            if (!st) return std::unexpected(st.error());
        }
        return ListRef{at, *checked};
    }

    // The finished archive.
    Bytes take() && { return std::move(buf_); }
    ByteSpan bytes() const { return buf_; }

  private:
    friend class StructSlot;
    [[nodiscard]] static Result<std::uint32_t> checked_count(std::size_t count);
    [[nodiscard]] Result<std::int32_t> distance(std::size_t from, std::size_t to) const;

    Bytes buf_;
};

// Places the root of a section whose root is a single list (`ListRoot`) and returns the
// finished archive.
[[nodiscard]] Result<Bytes> finish_list_root(ArchiveWriter& w, ListRef list);

}  // namespace tervane::mapped_snapshot
