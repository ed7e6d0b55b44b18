// libFuzzer entry for the "snapshot_v8" target (fuzz_targets.h).
#include <cstddef>
#include <cstdint>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tervane::fuzz::run_snapshot_v8({reinterpret_cast<const std::byte*>(data), size});
    return 0;
}
