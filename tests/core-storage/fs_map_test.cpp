// Fs::map on every Fs the database runs over: the bytes read() would give, held unchanged
// while the caller keeps the owner even when the file is replaced, a missing file as Io
// ENOENT, and MemFs faults failing a map as they fail a read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core-storage/fs.h"
#include "core-storage/mem_fs.h"
#include "core-storage/read_only_fs.h"
#include "core-storage/real_fs.h"

namespace tervane {
namespace {

namespace stdfs = std::filesystem;

int os_error_of(const GraphError& error) {
    const auto* io = std::get_if<err::Io>(&error.data);
    return io == nullptr ? -1 : io->os_error;
}

std::string text_of(const MappedFile& file) { return std::string(as_text(file.bytes)); }

class FsMapTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (stdfs::temp_directory_path() / "tervane-map-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        stdfs::remove_all(root_, ignored);
    }

    // A writer over each kind of directory, and the Fs to map through (the writer itself, or
    // a read-only view of the same files).
    struct Dir {
        std::string name;
        std::shared_ptr<Fs> writer;
        std::shared_ptr<Fs> mapper;
    };
    std::vector<Dir> dirs() const {
        auto real = RealFs::create((root_ / "db").string());
        EXPECT_TRUE(real) << real.error().to_string();
        auto real_fs = std::make_shared<RealFs>(std::move(*real));
        auto mem_fs = std::make_shared<MemFs>();
        return {{"RealFs", real_fs, real_fs},
                {"MemFs", mem_fs, mem_fs},
                {"ReadOnlyFs over RealFs", real_fs, std::make_shared<ReadOnlyFs>(real_fs)},
                {"ReadOnlyFs over MemFs", mem_fs, std::make_shared<ReadOnlyFs>(mem_fs)}};
    }

    stdfs::path root_;
};

TEST_F(FsMapTest, MapsTheBytesReadGivesAndKeepsThemWhenTheFileIsReplaced) {
    for (const Dir& dir : dirs()) {
        SCOPED_TRACE(dir.name);
        ASSERT_TRUE(dir.writer->write_atomic(FileKind::Snapshot, as_bytes("first snapshot")));
        auto first = dir.mapper->map(FileKind::Snapshot);
        ASSERT_TRUE(first) << first.error().to_string();
        auto read = dir.mapper->read(FileKind::Snapshot);
        ASSERT_TRUE(read);
        EXPECT_EQ(text_of(*first), as_text(*read));

        ASSERT_TRUE(dir.writer->write_atomic(FileKind::Snapshot, as_bytes("second")));
        EXPECT_EQ(text_of(*first), "first snapshot");
        auto second = dir.mapper->map(FileKind::Snapshot);
        ASSERT_TRUE(second);
        EXPECT_EQ(text_of(*second), "second");

        // The owner alone keeps the bytes: the Result that carried it is gone.
        const MappedFile kept = std::move(*second);
        second = std::unexpected(GraphError::io_message("dropped"));
        EXPECT_EQ(text_of(kept), "second");

        ASSERT_TRUE(dir.writer->write_atomic(FileKind::KeyIndex, ByteSpan{}));
        auto empty = dir.mapper->map(FileKind::KeyIndex);
        ASSERT_TRUE(empty) << empty.error().to_string();
        EXPECT_TRUE(empty->bytes.empty());

        auto missing = dir.mapper->map(FileKind::SideIndexes);
        ASSERT_FALSE(missing);
        EXPECT_EQ(os_error_of(missing.error()), ENOENT);
        ASSERT_TRUE(dir.writer->remove(FileKind::Snapshot));
        ASSERT_TRUE(dir.writer->remove(FileKind::KeyIndex));
    }
}

TEST(MemFsMapTest, AnArmedOpenOrReadFaultFailsOneMapInTheStepsOfARead) {
    for (const MemFsOp op : {MemFsOp::Open, MemFsOp::Read}) {
        SCOPED_TRACE(static_cast<int>(op));
        MemFs fs;
        fs.put_durable("snapshot.bin", as_bytes("held"));
        const std::size_t steps_before = fs.steps();
        fs.inject({.op = op, .file = "snapshot.bin", .os_error = EACCES});
        auto failed = fs.map(FileKind::Snapshot);
        ASSERT_FALSE(failed);
        EXPECT_EQ(os_error_of(failed.error()), EACCES);
        EXPECT_EQ(fs.armed_faults(), 0u);

        // A map takes the steps of a read, so a walk over every step numbers them alike.
        const std::size_t steps_map = fs.steps();
        auto mapped = fs.map(FileKind::Snapshot);
        ASSERT_TRUE(mapped);
        EXPECT_EQ(text_of(*mapped), "held");
        const std::size_t map_steps = fs.steps() - steps_map;
        const std::size_t steps_read = fs.steps();
        ASSERT_TRUE(fs.read(FileKind::Snapshot));
        EXPECT_EQ(fs.steps() - steps_read, map_steps);
        EXPECT_GT(steps_map, steps_before);
    }
}

}  // namespace
}  // namespace tervane
