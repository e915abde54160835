#pragma once
// A model of the IOP's address space: 2 MiB of RAM, the scratchpad, I/O registers, the
// interrupt words, the SPU2 window and the two SPU2 DMA channels. The module loader writes
// and relocates images in it; an executing user may also switch on the written map, the
// code watch, range recording, an undo journal, replay of I/O accesses and the heap.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lift/iop/machine/spu2.h"

namespace korvo::iop {

inline constexpr std::uint32_t kIopRamSize = 0x200000;
inline constexpr std::uint32_t kIopScratchpadBase = 0x1F800000;
inline constexpr std::uint32_t kIopScratchpadSize = 0x400;
inline constexpr std::uint32_t kIopSpu2WindowBase = 0x1F900000;
inline constexpr std::uint32_t kIopInterruptStatus = 0x1F801070;
inline constexpr std::uint32_t kIopInterruptMask = 0x1F801074;
inline constexpr std::uint32_t kIopInterruptControl = 0x1F801078;
inline constexpr std::uint32_t kIopSpu2DmaCore0Chcr = 0x1F8010C8;
inline constexpr std::uint32_t kIopSpu2DmaCore1Chcr = 0x1F801508;
inline constexpr std::uint32_t kIopChcrStart = 0x01000000;
inline constexpr std::uint32_t kIopSpu2DmaCore0Event = 36;
inline constexpr std::uint32_t kIopSpu2DmaCore1Event = 40;

inline constexpr std::uint32_t kIopHeapStart = 0x100000;
inline constexpr std::uint32_t kIopHeapLimit = 0x1F0000;

// The address without its segment bits, so the cached and uncached mirrors meet.
constexpr std::uint32_t physicalAddress(std::uint32_t address) { return address & 0x1FFFFFFF; }

bool isIoAddress(std::uint32_t address);

// The SPU2 core served by the DMA channel whose CHCR lies at a physical address.
std::optional<std::uint32_t> spuDmaChannelCore(std::uint32_t chcrAddress);
// The SPU2 core whose DMA completion carries an event code.
std::optional<std::uint32_t> spuDmaEventCore(std::uint32_t code);

// 32-bit words a channel moves for its block register from RAM offset `ramOffset`:
// block size times block count (0 counting as 1 in each), never past the end of RAM.
std::uint32_t spuDmaWordCount(std::uint32_t bcr, std::uint32_t ramOffset);

// The memory model's reading of QARN_SPU2_TRACE: on whenever the variable exists.
bool iopDmaTraceRequested(const char* value);
// That reading, made once per process at the first call; safe when threads race to it.
bool iopDmaTraceEnabled();

std::string spuDmaTraceLine(std::uint32_t core, std::uint32_t chcr, std::uint32_t ramOffset,
                            std::uint32_t words, std::uint32_t bcr);

struct IopReplayAccess {
    std::uint32_t address = 0;  // as the access gives it, segment bits included
    std::uint32_t size = 0;     // 1, 2 or 4
    std::uint32_t value = 0;
    bool write = false;
    std::uint64_t step = 0;
};

struct IopReplayCursor {
    const std::vector<IopReplayAccess>* trace = nullptr;
    const std::uint64_t* step = nullptr;
    std::uint64_t position = 0;
    bool mismatch = false;
};

struct IopUndoEntry {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> oldBytes;
    std::vector<std::uint8_t> oldWritten;
};

struct IopMemoryEvent {
    std::uint32_t code = 0;
    std::uint64_t cycles = 0;
    bool operator==(const IopMemoryEvent&) const = default;
};

struct IopHeapBlock {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    bool operator==(const IopHeapBlock&) const = default;
};

class IopMemory {
public:
    std::vector<std::uint8_t> ram;
    std::vector<std::uint8_t> written;
    std::vector<std::uint8_t> codeWatch;
    bool codeWatchHit = false;
    std::uint32_t codeWatchHitAddress = 0;
    // Attachments: set and cleared by the user, never owned.
    std::vector<std::pair<std::uint32_t, std::uint32_t>>* writtenRanges = nullptr;
    IopReplayCursor* replay = nullptr;
    std::vector<IopUndoEntry>* journal = nullptr;
    std::vector<std::uint8_t> scratchpad;
    std::unordered_map<std::uint32_t, std::uint32_t> registers;
    std::vector<IopHeapBlock> heapBlocks;
    std::uint32_t interruptStatus = 0;
    std::uint32_t interruptMask = 0;
    std::uint32_t interruptControl = 1;
    std::optional<IopMemoryEvent> pendingEvent;
    std::unique_ptr<Spu2> spu2;

    IopMemory();
    ~IopMemory();
    IopMemory(const IopMemory&) = delete;
    IopMemory& operator=(const IopMemory&) = delete;

    void reset();

    std::uint8_t read8(std::uint32_t address);
    std::uint16_t read16(std::uint32_t address);
    std::uint32_t read32(std::uint32_t address);
    void write8(std::uint32_t address, std::uint8_t value);
    void write16(std::uint32_t address, std::uint16_t value);
    void write32(std::uint32_t address, std::uint32_t value);

    std::uint32_t readRegister(std::uint32_t address);
    void writeRegister(std::uint32_t address, std::uint32_t value);

    bool readBlock(std::uint32_t address, void* destination, std::size_t length) const;
    bool writeBlock(std::uint32_t address, const void* source, std::size_t length);
    bool zeroBlock(std::uint32_t address, std::size_t length);
    bool isWritten(std::uint32_t address, std::size_t length) const;
    void markWritten(std::uint32_t offset, std::size_t length);
    void journalWrite(std::uint32_t offset, std::size_t length);

    std::uint32_t replayRead(std::uint32_t address, std::uint32_t size);
    void replayWrite(std::uint32_t address, std::uint32_t size, std::uint32_t value);

    void watchCode(std::uint32_t address, std::uint32_t length, bool on);
    void clearCodeWatch();

    void completeSpuDma(std::uint32_t code);
    bool spuDmaBusy(std::uint32_t code) const;
    std::optional<IopMemoryEvent> takePendingEvent();

    std::string readCString(std::uint32_t address, std::size_t maximumLength);

    // The heap (iop_heap.cpp): blocks between 0x100000 and 0x1F0000.
    std::uint32_t allocate(std::uint32_t size, std::uint32_t alignment,
                           std::optional<std::uint32_t> fixedAddress = std::nullopt);
    bool release(std::uint32_t address);
    std::uint32_t largestFreeBlock() const;
    std::optional<IopHeapBlock> findBlock(std::uint32_t address) const;

private:
    void startSpuDma(std::uint32_t core, std::uint32_t chcrAddress, std::uint32_t value);
};

}  // namespace korvo::iop
