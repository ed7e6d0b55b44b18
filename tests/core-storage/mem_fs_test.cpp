/*
 * Checks MemFs, an in-memory file store with named files for the log, snapshot, roles, archives,
 * floor and genesis marker. It covers plain reads and writes, crash behaviour and injected faults.
 * crash() keeps only durable state: file contents need a file sync, while creations, renames and
 * deletions need a directory sync. put_durable seeds state that is already durable. inject arms a
 * one-shot errno for a step and file name. os_error_of pulls that errno out of a failed Status so
 * each test can match it.
 */
#include "core-storage/mem_fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tervane {
namespace {

Bytes bytes_of(std::string_view text) {
    const ByteSpan span = as_bytes(text);
    return Bytes(span.begin(), span.end());
}

// Returns 0 on success and -1 for an error that is not err::Io, so a wrong error kind never equals
// an errno.
int os_error_of(const Status& status) {
    if (status) return 0;
    const auto* io = std::get_if<err::Io>(&status.error().data);
    return io == nullptr ? -1 : io->os_error;
}

TEST(MemFsTest, BehavesLikeADirectory) {
    MemFs fs;
    // Reading a missing file gives empty bytes, not an error.
    EXPECT_EQ(fs.read(FileKind::Wal), Bytes{});
    ASSERT_TRUE(fs.append(FileKind::Wal, as_bytes("abc")));
    ASSERT_TRUE(fs.append(FileKind::Wal, as_bytes("abc")));
    EXPECT_EQ(fs.read(FileKind::Wal), bytes_of("abcabc"));
    // read_prefix stops at the file length when the limit is larger.
    EXPECT_EQ(fs.read_prefix(FileKind::Wal, 64), bytes_of("abcabc"));
    EXPECT_EQ(fs.read_prefix(FileKind::Wal, 2), bytes_of("ab"));
    EXPECT_EQ(fs.snapshot_path(), std::nullopt);

    ASSERT_TRUE(fs.write_atomic(FileKind::Snapshot, as_bytes("x")));
    EXPECT_EQ(fs.read(FileKind::Snapshot), bytes_of("x"));
    EXPECT_EQ(fs.file_names(), (std::vector<std::string>{"snapshot.bin", "wal.bin"}));

    // Syncing a file that was never written fails with ENOENT.
    EXPECT_EQ(os_error_of(fs.sync(FileKind::Roles)), ENOENT);
    // Deleting an absent archive succeeds, and reading one gives empty bytes.
    EXPECT_TRUE(fs.delete_archive(4));
    EXPECT_EQ(fs.read_archive(4), Bytes{});
    ASSERT_TRUE(fs.archive_wal(4));
    // The first archive moved wal.bin away, so a second archive finds no log.
    EXPECT_EQ(os_error_of(fs.archive_wal(5)), ENOENT);
    EXPECT_EQ(fs.read_archive(4), bytes_of("abcabc"));
    for (const char* name : {"wal.10.archive", "wal.x.archive", "wal..archive",
                             "wal.-1.archive", "wal.+3.archive"}) {
        // Of these names only '10' and '+3' parse as numbers, giving 10 and 3. 'x', the empty
        // number and '-1' are skipped.
        fs.put_durable(name, {});
    }
    EXPECT_EQ(fs.list_archives(), (std::vector<std::uint64_t>{3, 4, 10}));

    EXPECT_EQ(fs.read_horizon_floor(), 0u);
    fs.put_durable("wal.floor", as_bytes("12345"));
    // A five-byte floor file is not a valid floor, so the floor still reads 0.
    EXPECT_EQ(fs.read_horizon_floor(), 0u);
    ASSERT_TRUE(fs.write_horizon_floor(258));
    // The floor is 8 little-endian bytes: 258 = 0x0102 is stored as 02 01 followed by six zeros.
    EXPECT_EQ(fs.contents("wal.floor"), bytes_of(std::string_view("\x02\x01\0\0\0\0\0\0", 8)));
    EXPECT_EQ(fs.read_horizon_floor(), 258u);

    EXPECT_FALSE(fs.has_genesis_marker());
    ASSERT_TRUE(fs.write_genesis_marker());
    EXPECT_TRUE(fs.has_genesis_marker());
    EXPECT_TRUE(fs.delete_genesis_marker());
    // Deleting a marker that is already gone still succeeds.
    EXPECT_TRUE(fs.delete_genesis_marker());
    EXPECT_FALSE(fs.has_genesis_marker());
}

TEST(MemFsCrashTest, AppendedBytesSurviveOnlyOnceSynced) {
    MemFs fs;
    ASSERT_TRUE(fs.append(FileKind::Wal, as_bytes("frame1")));
    ASSERT_TRUE(fs.sync(FileKind::Wal));
    ASSERT_TRUE(fs.append(FileKind::Wal, as_bytes("frame2")));
    // Durable contents hold only what the sync covered.
    EXPECT_EQ(fs.durable_contents("wal.bin"), bytes_of("frame1"));
    fs.crash();
    EXPECT_EQ(fs.read(FileKind::Wal), bytes_of("frame1"));

    // The log created by a first append keeps its entry even before any sync.
    MemFs fresh;
    ASSERT_TRUE(fresh.append(FileKind::Wal, as_bytes("unsynced")));
    fresh.crash();
    // The unsynced bytes are lost, and the file is left empty.
    EXPECT_EQ(fresh.contents("wal.bin"), Bytes{});
}

TEST(MemFsCrashTest, CompletedReplacementsAndMarkersSurvive) {
    MemFs fs;
    fs.put_durable("snapshot.bin", as_bytes("old"));
    ASSERT_TRUE(fs.write_atomic(FileKind::Snapshot, as_bytes("new")));
    ASSERT_TRUE(fs.write_horizon_floor(7));
    ASSERT_TRUE(fs.write_genesis_marker());
    ASSERT_TRUE(fs.append(FileKind::Wal, as_bytes("log")));
    ASSERT_TRUE(fs.sync(FileKind::Wal));
    ASSERT_TRUE(fs.archive_wal(1));
    // Each operation above finished its own syncs, so all survive. wal.bin was moved into archive
    // 1 and is not listed.
    fs.crash();
    EXPECT_EQ(fs.read(FileKind::Snapshot), bytes_of("new"));
    EXPECT_EQ(fs.read_horizon_floor(), 7u);
    EXPECT_TRUE(fs.has_genesis_marker());
    EXPECT_EQ(fs.read_archive(1), bytes_of("log"));
    EXPECT_EQ(fs.file_names(), (std::vector<std::string>{"snapshot.bin", "wal.1.archive",
                                                         "wal.floor", "wal.genesis"}));
}

TEST(MemFsCrashTest, EntryChangesNeedTheDirectorySync) {
    MemFs fs;
    fs.put_durable("wal.genesis", {});
    fs.put_durable("wal.bin", as_bytes("log"));

    fs.inject({MemFsOp::SyncDir, "", EIO});
    // The error is reported even though the in-memory change has already happened.
    EXPECT_EQ(os_error_of(fs.delete_genesis_marker()), EIO);
    EXPECT_FALSE(fs.has_genesis_marker());
    fs.inject({MemFsOp::SyncDir, "", EIO});
    EXPECT_EQ(os_error_of(fs.archive_wal(2)), EIO);
    EXPECT_EQ(fs.read_archive(2), bytes_of("log"));

    // Neither change was made durable: the marker returns, wal.bin keeps its log, and archive 2 is
    // gone.
    fs.crash();
    EXPECT_TRUE(fs.has_genesis_marker());
    EXPECT_EQ(fs.read(FileKind::Wal), bytes_of("log"));
    EXPECT_EQ(fs.file_names(), (std::vector<std::string>{"wal.bin", "wal.genesis"}));
}

// Whatever step of a replacement fails, the previous file is what a crash leaves behind.
TEST(MemFsFaultTest, FailedReplacementKeepsThePreviousFile) {
    // Failures up to the rename leave 'old' in place before the crash. A failed directory sync
    // after the rename shows 'new' until the crash. In every case the .tmp file is gone after the
    // crash.
    const struct {
        MemFsOp op;
        const char* file;
        bool replaced_before_crash;
    } cases[] = {
        {MemFsOp::Open, "roles.json.tmp", false},  {MemFsOp::Write, "roles.json.tmp", false},
        {MemFsOp::Fsync, "roles.json.tmp", false}, {MemFsOp::Close, "roles.json.tmp", false},
        {MemFsOp::Rename, "roles.json.tmp", false}, {MemFsOp::SyncDir, "", true},
    };
    for (const auto& c : cases) {
        MemFs fs;
        fs.put_durable("roles.json", as_bytes("old"));
        fs.inject({c.op, c.file, ENOSPC});
        EXPECT_EQ(os_error_of(fs.write_atomic(FileKind::Roles, as_bytes("new"))), ENOSPC)
            << static_cast<int>(c.op);
        EXPECT_EQ(fs.read(FileKind::Roles), bytes_of(c.replaced_before_crash ? "new" : "old"))
            << static_cast<int>(c.op);
        fs.crash();
        EXPECT_EQ(fs.read(FileKind::Roles), bytes_of("old")) << static_cast<int>(c.op);
        EXPECT_EQ(fs.file_names(), std::vector<std::string>{"roles.json"})
            << static_cast<int>(c.op);
    }
}

TEST(MemFsFaultTest, LeftoverTemporaryFileIsReused) {
    MemFs fs;
    fs.inject({MemFsOp::Fsync, "wal.floor.tmp", EIO});
    EXPECT_EQ(os_error_of(fs.write_horizon_floor(1)), EIO);
    // The failed write leaves the encoded floor in the temp file while the real floor still reads
    // 0.
    EXPECT_EQ(fs.contents("wal.floor.tmp"), encode_horizon_floor(1));
    EXPECT_EQ(fs.read_horizon_floor(), 0u);
    ASSERT_TRUE(fs.write_horizon_floor(2));
    EXPECT_EQ(fs.read_horizon_floor(), 2u);
    // The retry writes over the leftover temp file and renames it, so only wal.floor remains.
    EXPECT_EQ(fs.file_names(), std::vector<std::string>{"wal.floor"});
}

TEST(MemFsFaultTest, ShortAppendIsCutBackOff) {
    MemFs fs;
    ASSERT_TRUE(fs.append(FileKind::Wal, as_bytes("good")));
    // The trailing 3 lets the write put down 3 bytes before failing, as the 'xyz' fragment below
    // shows.
    fs.inject({MemFsOp::Write, "wal.bin", ENOSPC, 3});
    EXPECT_EQ(os_error_of(fs.append(FileKind::Wal, as_bytes("torn frame"))), ENOSPC);
    // The torn 3 bytes were cut back off, leaving the earlier contents intact.
    EXPECT_EQ(fs.read(FileKind::Wal), bytes_of("good"));
    ASSERT_TRUE(fs.append(FileKind::Wal, as_bytes("next")));
    EXPECT_EQ(fs.read(FileKind::Wal), bytes_of("goodnext"));

    // When the cut fails too, the fragment stays and the write error is still reported.
    fs.inject({MemFsOp::Write, "wal.bin", ENOSPC, 3});
    fs.inject({MemFsOp::Truncate, "wal.bin", EIO});
    EXPECT_EQ(os_error_of(fs.append(FileKind::Wal, as_bytes("xyz123"))), ENOSPC);
    EXPECT_EQ(fs.read(FileKind::Wal), bytes_of("goodnextxyz"));
}

TEST(MemFsFaultTest, FaultsMatchTheirStepAndFileAndFireOnce) {
    MemFs fs;
    ASSERT_TRUE(fs.append(FileKind::Wal, as_bytes("a")));
    // A fault fires only for its own step and file, so this one waits for the snapshot temp file's
    // fsync.
    fs.inject({MemFsOp::Fsync, "snapshot.bin.tmp", EIO});
    fs.inject({MemFsOp::Fsync, "wal.bin", EROFS});
    EXPECT_EQ(fs.armed_faults(), 2u);
    const std::size_t fsyncs = fs.count(MemFsOp::Fsync);
    EXPECT_EQ(os_error_of(fs.sync(FileKind::Wal)), EROFS);
    EXPECT_TRUE(fs.sync(FileKind::Wal));
    // Both syncs are counted, the failed one included, and the fired fault is disarmed.
    EXPECT_EQ(fs.count(MemFsOp::Fsync), fsyncs + 2);
    EXPECT_EQ(fs.armed_faults(), 1u);
    // write_atomic's fsync of snapshot.bin.tmp uses up the remaining fault.
    EXPECT_EQ(os_error_of(fs.write_atomic(FileKind::Snapshot, {})), EIO);
    EXPECT_EQ(fs.armed_faults(), 0u);

    fs.inject({MemFsOp::Read, "", EIO});
    auto read = fs.read(FileKind::Wal);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), "io error: " + os_error_text(EIO));
    fs.inject({MemFsOp::ListDir, "", EACCES});
    // A ListDir fault makes list_archives fail.
    EXPECT_FALSE(fs.list_archives());
    fs.put_durable("wal.genesis", {});
    fs.inject({MemFsOp::Stat, "wal.genesis", EACCES});
    EXPECT_FALSE(fs.has_genesis_marker());
    // The Stat fault fired once, so the next check sees the marker.
    EXPECT_TRUE(fs.has_genesis_marker());
}

}  // namespace
}  // namespace tervane
