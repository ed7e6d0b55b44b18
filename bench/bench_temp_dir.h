// TempDir: a fresh directory for one benchmark run (mkdtemp under `base`), removed with
// everything in it when dropped. A directory that cannot be made aborts the benchmark.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <stdlib.h>

namespace tervane::bench {

class TempDir {
public:
    explicit TempDir(const std::filesystem::path& base = "/tmp",
                     std::string_view prefix = "tervane-bench") {
        std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "mkdtemp failed in %s\n", pattern.c_str());
            std::abort();
        }
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tervane::bench
