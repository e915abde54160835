#pragma once
// The IRX module loader: places an IOP module image (ELF32 little-endian MIPS) into IOP
// memory at a requested address and relocates it there. Nothing runs; words are copied,
// zero-filled and patched. Two small readers sit beside it, for callers that get a module
// through a handle or a host's file layer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvo::iop {

class IopMemory;

struct IrxLoadResult {
    // 0 loaded; 1 not an ELF32 little-endian MIPS image; 2 a relocatable image would end beyond
    // 0xFFFFF; 3 input shorter than a header, or a segment or section that does not fit in RAM,
    // lies outside the input or outside the image's own span.
    std::uint8_t status = 3;
    std::uint32_t base = 0;
    std::uint32_t imageSize = 0;  // a multiple of 256; 4096 when nothing is allocated
    std::uint32_t entry = 0;
    std::uint32_t gp = 0;
    std::uint32_t endAddress = 0;  // the requested address until a relocatable image is placed
    bool relocated = true;         // false when some relocation could not be applied
};

IrxLoadResult loadIrxModule(const std::uint8_t* data, std::size_t size, IopMemory& memory, std::uint32_t loadAddress);

// The lowest address of the image's loadable segments (PT_LOAD headers with a memory size),
// read by the loader's rules; nothing when it has none.
std::optional<std::uint32_t> irxLowestLoadAddress(const std::uint8_t* data, std::size_t size);

// The largest file either reader accepts.
inline constexpr std::uint64_t kIrxFileLimit = 0x4000000;

// Reads the first `size` bytes of the object a handle names.
struct IrxReader {
    virtual ~IrxReader() = default;
    virtual bool read(std::uint32_t handle, void* buffer, std::size_t size) = 0;
};

// A host's file layer. Handles belong to the host; every handle open returns is closed once.
struct IrxFileHost {
    virtual ~IrxFileHost() = default;
    // A replacement path, or an empty text to keep the given one.
    virtual std::string mapPath(std::string_view path) = 0;
    virtual void* open(std::string_view path) = 0;  // null on failure
    virtual bool fileSize(void* handle, std::uint64_t& size) = 0;
    virtual bool readAt(void* handle, std::uint64_t offset, void* buffer, std::size_t length, std::uint64_t& count) = 0;
    virtual void close(void* handle) = 0;
};

// Exactly the bytes an ELF image needs: its header, both header tables, every section with
// file content and every segment's file bytes. False on a bad header or above 64 MiB.
bool readIrxFile(IrxReader& reader, std::uint32_t handle, std::vector<std::uint8_t>& bytes);

// A whole file by path; false when it is empty, above 64 MiB or cannot be read whole.
bool readHostFile(IrxFileHost& host, std::string_view path, std::vector<std::uint8_t>& bytes);

}  // namespace korvo::iop
