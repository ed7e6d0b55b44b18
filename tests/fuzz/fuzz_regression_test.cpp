// Replays every input a fuzzer found, kept in tests/fuzz_regressions/<target>/, through the
// entry function of its target. An entry whose checks fail aborts with its reason, so the
// file being replayed is printed first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace tervane::fuzz {
namespace {

namespace fs = std::filesystem;

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes bytes(text.size());
    std::transform(text.begin(), text.end(), bytes.begin(),
                   [](char c) { return static_cast<std::byte>(c); });
    return bytes;
}

std::vector<fs::path> inputs_of(std::string_view target) {
    const fs::path dir = fs::path(TERVANE_FUZZ_REGRESSIONS) / target;
    std::vector<fs::path> paths;
    if (!fs::is_directory(dir)) return paths;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

class FuzzRegression : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegression, FoundInputsStayFixed) {
    const Target target = GetParam();
    for (const fs::path& path : inputs_of(target.name)) {
        std::fprintf(stderr, "replaying %s\n", path.string().c_str());
        target.run(read_file(path));
    }
}

// Inputs that reach each target's early exits.
TEST_P(FuzzRegression, TrivialInputs) {
    const Target target = GetParam();
    for (const std::string_view text : {"", "\x01", "GDB1", "MATCH (n) RETURN n", "{}"}) {
        target.run({reinterpret_cast<const std::byte*>(text.data()), text.size()});
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tervane::fuzz
