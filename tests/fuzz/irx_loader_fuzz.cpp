// Loads a fuzzed IRX image into IOP memory. The load address comes from the input's first four
// bytes, so placement and the span limits are fuzzed with the image that follows them. The
// handle reader is left to the unit tests: it sizes its buffer to what the image's tables
// claim (up to 64 MiB) before reading, which would make every such input slow here.

#include "lift/iop/machine/iop_memory.h"
#include "lift/iop/machine/irx_loader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static korvo::iop::IopMemory memory;
    if (size < 4) return 0;
    std::uint32_t loadAddress;
    std::memcpy(&loadAddress, data, 4);
    memory.reset();
    korvo::iop::loadIrxModule(data + 4, size - 4, memory, loadAddress);
    return 0;
}
