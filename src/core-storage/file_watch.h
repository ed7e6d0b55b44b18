// FileWatch: one file of a database directory held open, so that a handle that did not
// write the directory can tell whether the file's name still names the file it read, and
// how far that file has grown since. A reader follows a writer's log with it.
//
// Files of a directory are replaced only by renaming a new file over the name, and the log
// otherwise only grows by appends (Fs). Holding the file open keeps its identity: while it
// is held, the system cannot give its inode to a new file, so "the name names the held
// file" is a sound test even across any number of replacements. A watch taken while the
// name names nothing holds nothing; the name appearing later counts as a replacement.
//
// poll() and read_from() may run in several threads at once.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "core-storage/graph_error.h"

namespace tervane {

struct WatchedFile {
    // The name names another file than the held one (or none, or one where none was held).
    bool replaced = false;
    // The held file's size now; 0 when nothing is held.
    std::uint64_t size = 0;
};

class FileWatch {
public:
    virtual ~FileWatch() = default;

    [[nodiscard]] virtual Result<WatchedFile> poll() const = 0;
    // The held file's bytes from `offset` to its end as of the read; empty when nothing is
    // held or `offset` is at or past the end.
    [[nodiscard]] virtual Result<Bytes> read_from(std::uint64_t offset) const = 0;
};

}  // namespace tervane
