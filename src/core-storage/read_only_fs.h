// ReadOnlyFs: an Fs over another one that passes every read through and refuses every write
// with GraphError Io "database is open read-only", touching nothing. A database handle over
// it reads the directory as it is and leaves its bytes alone: open skips the steps that
// would repair or tidy the directory, and every commit fails before anything is applied.
#pragma once

#include <memory>

#include "core-storage/fs.h"

namespace tervane {

class ReadOnlyFs final : public Fs {
public:
    // REQUIRES: inner != nullptr. Several ReadOnlyFs may share one inner Fs: a reader that
    // reopens its directory builds a new handle over the same files.
    explicit ReadOnlyFs(std::shared_ptr<Fs> inner) : inner_(std::move(inner)) {}

    [[nodiscard]] const std::shared_ptr<Fs>& inner() const { return inner_; }

    [[nodiscard]] bool read_only() const override { return true; }

    [[nodiscard]] Result<Bytes> read(FileKind kind) override { return inner_->read(kind); }
    [[nodiscard]] Result<Bytes> read_prefix(FileKind kind, std::size_t n) override {
        return inner_->read_prefix(kind, n);
    }
    [[nodiscard]] Result<std::unique_ptr<FileWatch>> watch(FileKind kind) override {
        return inner_->watch(kind);
    }
    [[nodiscard]] Result<MappedFile> map(FileKind kind) override { return inner_->map(kind); }
    [[nodiscard]] std::optional<std::string> snapshot_path() const override {
        return inner_->snapshot_path();
    }
    [[nodiscard]] Result<std::vector<std::uint64_t>> list_archives() override {
        return inner_->list_archives();
    }
    [[nodiscard]] Result<Bytes> read_archive(std::uint64_t n) override {
        return inner_->read_archive(n);
    }
    [[nodiscard]] bool has_genesis_marker() override { return inner_->has_genesis_marker(); }
    [[nodiscard]] Result<std::uint64_t> read_horizon_floor() override {
        return inner_->read_horizon_floor();
    }

    [[nodiscard]] Status append(FileKind, ByteSpan) override { return refused(); }
    [[nodiscard]] Status sync(FileKind) override { return refused(); }
    [[nodiscard]] Status write_atomic(FileKind, ByteSpan) override { return refused(); }
    [[nodiscard]] Status remove(FileKind) override { return refused(); }
    [[nodiscard]] Status archive_wal(std::uint64_t) override { return refused(); }
    [[nodiscard]] Status delete_archive(std::uint64_t) override { return refused(); }
    [[nodiscard]] Status write_genesis_marker() override { return refused(); }
    [[nodiscard]] Status delete_genesis_marker() override { return refused(); }
    [[nodiscard]] Status write_horizon_floor(std::uint64_t) override { return refused(); }

private:
    static Status refused() {
        return std::unexpected(GraphError::io_message("database is open read-only"));
    }

    std::shared_ptr<Fs> inner_;
};

}  // namespace tervane
