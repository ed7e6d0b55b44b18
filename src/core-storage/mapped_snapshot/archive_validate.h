// ArchiveValidator: checks a relative-pointer archive section before it is trusted.
//
// Checks: every pointer and list lies inside the section with its elements aligned, strings
// are UTF-8, bool bytes are 0 or 1, and the placement order holds. Placement is checked with
// one cursor that only moves forward: a section's section-specific walk visits the objects
// depth-first in field order and claims each block of out-of-line data after its own
// children, so every claimed block must start at or after the cursor and end before the
// object (or element array) that points at it. Hence no two objects overlap.
//
// Failures are plain reasons ("list at 24 leaves the section"); callers prefix the section
// name and the access that failed. The validator borrows the section bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core-storage/mapped_snapshot/archive_reader.h"

namespace tervane::mapped_snapshot {

template <typename T>
using Checked = std::expected<T, std::string>;

class ArchiveValidator {
  public:
    explicit ArchiveValidator(ByteSpan section) : view_(section) {}

    const ArchiveView& view() const { return view_; }

    // Position of the root struct: the last `size` bytes, which must exist and be aligned.
    [[nodiscard]] Checked<std::size_t> root(std::size_t size, std::size_t align) const;

    // The list at `field`, its elements inside the section and aligned to `elem_align`.
    [[nodiscard]] Checked<RawList> list(std::size_t field, std::size_t elem_size,
                                        std::size_t elem_align) const;

    // Claims a list's element block: it must lie at or after the cursor and end at or before
    // `limit` (the start of the object that points to it). Call after validating the
    // elements' own out-of-line data.
    [[nodiscard]] Checked<void> claim(const RawList& list, std::size_t elem_size,
                                      std::size_t limit);

    // A list of scalars or bytes, located and claimed.
    [[nodiscard]] Checked<RawList> scalar_list(std::size_t field, std::size_t elem_size,
                                               std::size_t limit);

    // The string at `field`: UTF-8, out-of-line bytes claimed against `limit`.
    [[nodiscard]] Checked<std::string_view> string(std::size_t field, std::size_t limit);

    // A list of strings, each validated, then the array claimed.
    [[nodiscard]] Checked<RawList> string_list(std::size_t field, std::size_t limit);

    // A list of byte lists (rule and view definitions).
    [[nodiscard]] Checked<RawList> byte_list_list(std::size_t field, std::size_t limit);

    // The byte at `at` must be 0 or 1.
    [[nodiscard]] Checked<bool> boolean(std::size_t at) const;

  private:
    ArchiveView view_;
    std::size_t cursor_ = 0;
};

}  // namespace tervane::mapped_snapshot
