// libFuzzer entry for the "cypher" target (fuzz_targets.h).
#include <cstddef>
#include <cstdint>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tervane::fuzz::run_cypher({reinterpret_cast<const std::byte*>(data), size});
    return 0;
}
