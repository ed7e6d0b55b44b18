/*
 * Tests RealFs, the on-disk storage backend, each test against a fresh temporary directory. The
 * fixture makes a unique directory with mkdtemp, opens RealFs on its "db" subdirectory and deletes
 * the whole tree afterwards. Tests drive the RealFs calls (append, read, atomic replace, log
 * archiving, floor and marker files). They then check the directory directly through raw read,
 * write and listing helpers, so each expectation pins the exact file names and bytes left on disk.
 */
#include "core-storage/fs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core-storage/real_fs.h"

namespace tervane {
namespace {

namespace stdfs = std::filesystem;

// Copies the bytes into an owned Bytes, so expectations compare by value instead of against a span
// over a temporary.
Bytes bytes_of(std::string_view text) {
    const ByteSpan span = as_bytes(text);
    return Bytes(span.begin(), span.end());
}

// Only the Io variant carries an errno. Any other error kind maps to -1, which matches no real
// errno, so a wrong kind of error still fails the EXPECT_EQ.
int os_error_of(const GraphError& error) {
    const auto* io = std::get_if<err::Io>(&error.data);
    return io == nullptr ? -1 : io->os_error;
}

class RealFsTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing six X's in place. The pattern must therefore be a mutable
        // buffer ending in exactly those characters; pattern.data() hands it the string's own
        // storage.
        std::string pattern = (stdfs::temp_directory_path() / "tervane-fs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // "db" does not exist yet, so this relies on create making missing directories.
        auto fs = RealFs::create((root_ / "db").string());
        ASSERT_TRUE(fs) << fs.error().to_string();
        // fs_ is filled only after create succeeds. A failed ASSERT above returns from SetUp, and
        // gtest then skips the test body.
        fs_.emplace(std::move(*fs));
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a cleanup failure from throwing out of TearDown.
        stdfs::remove_all(root_, ignored);
    }

    stdfs::path path(std::string_view name) const { return root_ / "db" / name; }

    void write_raw(std::string_view name, std::string_view content) const {
        // The temporary stream is flushed and closed at the end of the statement, so the content
        // is on disk before the next call.
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string read_raw(std::string_view name) const {
        std::ifstream in(path(name), std::ios::binary);
        // A missing file leaves the stream failed, so the result is an empty string rather than an
        // error.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : stdfs::directory_iterator(root_ / "db")) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator order is unspecified; sorting makes the vector comparisons stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    stdfs::path root_;
    std::optional<RealFs> fs_;
};

TEST_F(RealFsTest, CreateMakesMissingParentsAndAcceptsAnExistingDirectory) {
    const std::string nested = (root_ / "a" / "b" / "c").string();
    ASSERT_TRUE(RealFs::create(nested));
    EXPECT_TRUE(stdfs::is_directory(nested));
    EXPECT_TRUE(RealFs::create(nested));
    // A trailing slash names the same existing directory and is accepted too.
    EXPECT_TRUE(RealFs::create(nested + "/"));

    write_raw("plain", "x");
    // A path whose parent is a regular file must fail with ENOTDIR instead of being silently
    // created somewhere.
    auto under_file = RealFs::create(path("plain").string() + "/db");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(os_error_of(under_file.error()), ENOTDIR);
}

TEST_F(RealFsTest, ReadAppendAndPrefix) {
    // A file that was never written reads as empty, not as an error.
    EXPECT_EQ(fs_->read(FileKind::Wal), Bytes{});
    ASSERT_TRUE(fs_->append(FileKind::Wal, as_bytes("abc")));
    ASSERT_TRUE(fs_->append(FileKind::Wal, as_bytes("abc")));
    EXPECT_EQ(fs_->read(FileKind::Wal), bytes_of("abcabc"));
    EXPECT_EQ(fs_->read_prefix(FileKind::Wal, 2), bytes_of("ab"));

    write_raw("snapshot.bin", "0123456789");
    // A limit beyond the file's size returns the whole file; a missing file gives empty bytes.
    EXPECT_EQ(fs_->read_prefix(FileKind::Snapshot, 64), bytes_of("0123456789"));
    EXPECT_EQ(fs_->read_prefix(FileKind::Roles, 64), Bytes{});
    EXPECT_EQ(fs_->read(FileKind::SnapshotBak), Bytes{});
    EXPECT_EQ(fs_->snapshot_path(), path("snapshot.bin").string());
}

TEST_F(RealFsTest, WriteAtomicReplacesAndLeavesNoTemporaryFile) {
    write_raw("snapshot.bin", "old");
    // The leftover is longer than the new content. Reading back exactly "x" shows the temporary is
    // recreated or truncated, not overwritten in place, which would leave the leftover's tail
    // behind.
    write_raw("snapshot.bin.tmp", "stale leftover of a failed replace, longer than x");
    ASSERT_TRUE(fs_->write_atomic(FileKind::Snapshot, as_bytes("x")));
    EXPECT_EQ(fs_->read(FileKind::Snapshot), bytes_of("x"));
    // Only snapshot.bin remains, so the temporary was renamed over the target.
    EXPECT_EQ(entries(), std::vector<std::string>{"snapshot.bin"});

    // Empty content still produces the file.
    ASSERT_TRUE(fs_->write_atomic(FileKind::Roles, {}));
    EXPECT_EQ(read_raw("roles.json"), "");
}

TEST_F(RealFsTest, FailedWriteAtomicKeepsThePreviousFile) {
    write_raw("wal.bin", "previous");
    // A directory sitting at the temporary's name makes opening it fail with EISDIR before any
    // rename can touch wal.bin.
    stdfs::create_directory(path("wal.bin.tmp"));
    auto status = fs_->write_atomic(FileKind::Wal, as_bytes("new"));
    ASSERT_FALSE(status);
    EXPECT_EQ(os_error_of(status.error()), EISDIR);
    EXPECT_EQ(read_raw("wal.bin"), "previous");
}

TEST_F(RealFsTest, MissingFiles) {
    auto synced = fs_->sync(FileKind::Wal);
    ASSERT_FALSE(synced);
    // Syncing a log that was never created fails, and the message carries both the system text and
    // the errno.
    EXPECT_EQ(synced.error().to_string(), "io error: No such file or directory (os error 2)");
    auto archived = fs_->archive_wal(1);
    ASSERT_FALSE(archived);
    EXPECT_EQ(os_error_of(archived.error()), ENOENT);

    // Reading, deleting or listing things that do not exist is not an error: reads give empty
    // bytes or zero, and deletes succeed, repeatedly for the marker.
    EXPECT_EQ(fs_->read_archive(1), Bytes{});
    EXPECT_TRUE(fs_->delete_archive(1));
    EXPECT_FALSE(fs_->has_genesis_marker());
    EXPECT_TRUE(fs_->delete_genesis_marker());
    EXPECT_TRUE(fs_->delete_genesis_marker());
    EXPECT_EQ(fs_->read_horizon_floor(), 0u);
    EXPECT_EQ(fs_->list_archives(), std::vector<std::uint64_t>{});
}

TEST_F(RealFsTest, ArchiveLifecycle) {
    ASSERT_TRUE(fs_->append(FileKind::Wal, as_bytes("frames")));
    ASSERT_TRUE(fs_->sync(FileKind::Wal));
    ASSERT_TRUE(fs_->archive_wal(12));
    // archive_wal renames wal.bin to the numbered archive and creates no new log file; reading the
    // log then yields empty bytes.
    EXPECT_EQ(entries(), std::vector<std::string>{"wal.12.archive"});
    EXPECT_EQ(fs_->read(FileKind::Wal), Bytes{});
    EXPECT_EQ(fs_->read_archive(12), bytes_of("frames"));
    EXPECT_EQ(fs_->list_archives(), std::vector<std::uint64_t>{12});
    ASSERT_TRUE(fs_->delete_archive(12));
    // Deleting the only archive leaves the directory empty.
    EXPECT_TRUE(entries().empty());
}

// The log's append descriptor is kept between commits, so every way of replacing "wal.bin"
// must let the next append land in the new file, never in the one it replaced.
TEST_F(RealFsTest, AppendsAfterTheLogIsReplacedLandInTheNewFile) {
    ASSERT_TRUE(fs_->append(FileKind::Wal, as_bytes("a")));
    ASSERT_TRUE(fs_->sync(FileKind::Wal));
    // The atomic replace installs a new file under the same name. Had the kept descriptor stayed
    // open, "c" would go to the replaced file and wal.bin would read "B".
    ASSERT_TRUE(fs_->write_atomic(FileKind::Wal, as_bytes("B")));
    ASSERT_TRUE(fs_->append(FileKind::Wal, as_bytes("c")));
    ASSERT_TRUE(fs_->sync(FileKind::Wal));
    EXPECT_EQ(read_raw("wal.bin"), "Bc");

    // Archiving renames the very file the descriptor refers to. Appending through it would grow
    // the archive, which is why the archive must still read "Bc".
    ASSERT_TRUE(fs_->archive_wal(4));
    ASSERT_TRUE(fs_->append(FileKind::Wal, as_bytes("d")));
    ASSERT_TRUE(fs_->sync(FileKind::Wal));
    EXPECT_EQ(read_raw("wal.bin"), "d");
    EXPECT_EQ(fs_->read_archive(4), bytes_of("Bc"));

    ASSERT_TRUE(fs_->remove(FileKind::Wal));
    ASSERT_TRUE(fs_->append(FileKind::Wal, as_bytes("e")));
    EXPECT_EQ(read_raw("wal.bin"), "e");
}

// Accepted names: 3, 10, +7 (one leading plus) and the largest uint64. Rejected names: no digits,
// a minus sign, two pluses, a bare plus, a value one past uint64 max, a .tmp suffix, a prefixed
// name and a non-digit byte.
TEST_F(RealFsTest, ListArchivesKeepsOnlyWellFormedNumbers) {
    for (const char* name : {"wal.3.archive", "wal.10.archive", "wal.x.archive", "wal..archive",
                             "wal.-1.archive", "wal.bin", "wal.+7.archive", "wal.++7.archive",
                             "wal.+.archive", "wal.18446744073709551615.archive",
                             "wal.18446744073709551616.archive", "wal.5.archive.tmp",
                             "xwal.6.archive", "wal.\xff.archive"}) {
        write_raw(name, "");
    }
    // A directory with an archive-shaped name is still listed, so listing goes by name alone.
    stdfs::create_directory(path("wal.4.archive"));
    // The order is numeric: 10 follows 4 even though "10" sorts before "3" as text.
    EXPECT_EQ(fs_->list_archives(),
              (std::vector<std::uint64_t>{3, 4, 7, 10, 18446744073709551615ull}));
}

// Leading zeros and a single plus parse; any space or a truncated suffix does not. Formatting
// UINT64_MAX and parsing it back shows the round trip holds at the top of the range.
TEST(ArchiveNameTest, ParseAndFormat) {
    const struct {
        std::string_view name;
        std::optional<std::uint64_t> number;
    } cases[] = {
        {"wal.0.archive", 0},          {"wal.007.archive", 7},    {"wal.+0.archive", 0},
        {"wal.archive", std::nullopt}, {"wal..archive", std::nullopt},
        {"wal. 1.archive", std::nullopt}, {"wal.1 .archive", std::nullopt},
        {"wal.1.archiv", std::nullopt},   {"wal.1.archive ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_archive_file_name(c.name), c.number) << c.name;
    EXPECT_EQ(archive_file_name(12), "wal.12.archive");
    EXPECT_EQ(parse_archive_file_name(archive_file_name(UINT64_MAX)), UINT64_MAX);
}

TEST_F(RealFsTest, HorizonFloor) {
    // Five bytes are too few for a floor value, so the file reads as 0.
    write_raw("wal.floor", "\x01\x02\x03\x04\x05");
    EXPECT_EQ(fs_->read_horizon_floor(), 0u);
    ASSERT_TRUE(fs_->write_horizon_floor(258));
    // 258 is 0x0102, stored as eight little-endian bytes: 02 01 followed by six zeros.
    EXPECT_EQ(read_raw("wal.floor"), std::string("\x02\x01\0\0\0\0\0\0", 8));
    EXPECT_EQ(fs_->read_horizon_floor(), 258u);
    // No temporary file is left beside the floor file.
    EXPECT_EQ(entries(), std::vector<std::string>{"wal.floor"});
    // Only the first eight bytes count: low byte 0xff and high byte 0x80 give 0x80000000000000ff,
    // and the trailing text is ignored.
    write_raw("wal.floor", std::string("\xff\0\0\0\0\0\0\x80" "trailing", 16));
    EXPECT_EQ(fs_->read_horizon_floor(), 0x80000000000000ffull);
}

TEST_F(RealFsTest, GenesisMarker) {
    ASSERT_TRUE(fs_->write_genesis_marker());
    EXPECT_TRUE(fs_->has_genesis_marker());
    EXPECT_EQ(read_raw("wal.genesis"), "");
    // Writing the marker when it already exists still succeeds.
    ASSERT_TRUE(fs_->write_genesis_marker());
    ASSERT_TRUE(fs_->delete_genesis_marker());
    EXPECT_FALSE(fs_->has_genesis_marker());
    EXPECT_TRUE(fs_->delete_genesis_marker());
}

// A write cut short by the file-size limit must not leave a fragment in the log: a frame
// appended after it could never be decoded.
TEST_F(RealFsTest, FailedAppendLeavesTheFileAsItWas) {
    ASSERT_TRUE(fs_->append(FileKind::Wal, as_bytes("committed")));
    // The current limit is saved so it can be put back exactly.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit returns EFBIG instead of the signal killing the
    // process.
    const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // "committed" is 9 bytes, so only 3 bytes of the next frame fit under a 12-byte soft limit.
    limited.rlim_cur = 12;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit and the handler are restored before any assertion, because a failing ASSERT
    // returns from the test and would leave the process limited.
    auto status = fs_->append(FileKind::Wal, as_bytes("a frame that does not fit"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);

    ASSERT_FALSE(status);
    EXPECT_EQ(os_error_of(status.error()), EFBIG);
    // The 3 bytes that fit must not remain: the file is exactly what it was before the failed
    // append.
    EXPECT_EQ(read_raw("wal.bin"), "committed");
    ASSERT_TRUE(fs_->append(FileKind::Wal, as_bytes("+next")));
    // The next append lands directly after the committed data.
    EXPECT_EQ(read_raw("wal.bin"), "committed+next");
}

}  // namespace
}  // namespace tervane
