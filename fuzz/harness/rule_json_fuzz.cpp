// libFuzzer entry for the "rule_json" target (fuzz_targets.h).
#include <cstddef>
#include <cstdint>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tervane::fuzz::run_rule_json({reinterpret_cast<const std::byte*>(data), size});
    return 0;
}
