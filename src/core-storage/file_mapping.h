// FileMapping: a read-only memory mapping of a whole file, unmapped when dropped. Move-only.
#pragma once

#include <cstddef>
#include <filesystem>

#include "common/bytes.h"
#include "core-storage/graph_error.h"

namespace tervane {

class FileMapping {
  public:
    FileMapping() = default;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    ~FileMapping();

    // Open, size and mapping failures are Io. An empty file maps to an empty span.
    [[nodiscard]] static Result<FileMapping> open(const std::filesystem::path& path);

    // Valid while this mapping lives.
    ByteSpan bytes() const { return {static_cast<const std::byte*>(addr_), len_}; }

  private:
    FileMapping(void* addr, std::size_t len) : addr_(addr), len_(len) {}
    void release();

    void* addr_ = nullptr;
    std::size_t len_ = 0;
};

}  // namespace tervane
