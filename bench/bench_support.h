// Small helpers shared by the benchmarks: sizes from the environment, and TempDir, a fresh
// directory for one run (mkdtemp under `base`) removed with everything in it when dropped;
// a directory that cannot be made aborts the benchmark.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <stdlib.h>

namespace tervane::bench {

// A positive decimal from the environment variable `name`; `fallback` when unset or invalid.
inline std::size_t env_size(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return (end != nullptr && *end == '\0' && value > 0) ? static_cast<std::size_t>(value)
                                                         : fallback;
}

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
