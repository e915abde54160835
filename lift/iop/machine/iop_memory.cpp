/*
 * Routes each access by its physical address to RAM, the scratchpad, the SPU2 window or the
 * register map. RAM writes keep one order: journalWrite saves the old bytes and flags, the bytes
 * change, then markWritten sets the flags, records the range and tests the code watch. With a
 * replay attached, the read and write calls check accesses outside RAM against the trace instead
 * of reaching a device. Setting the start bit of an SPU2 DMA channel moves the data at once and
 * leaves an event in pendingEvent; completeSpuDma, given that event's code, later clears the bit.
 */
#include "lift/iop/machine/iop_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvo::iop {

namespace {

// One bit per 32-bit word of RAM, which makes 0x10000 bytes.
constexpr std::size_t kCodeWatchBytes = kIopRamSize / 4 / 8;
// Clears the segment bits and the low ten bits, so one comparison covers all 0x400 scratchpad
// bytes in every mirror.
constexpr std::uint32_t kScratchpadMask = 0x1FFFFC00;
constexpr std::uint32_t kSpu2WindowMask = 0x1FFFF800;
// Bit 0 is dropped because the SPU2 registers are 16 bits wide; the byte paths use that bit to
// choose the half.
constexpr std::uint32_t kSpu2OffsetMask = 0x7FE;

// A range [p, p + length) that lies wholly in RAM; p == size with length 0 counts.
bool inRam(std::uint32_t p, std::size_t length) { return p <= kIopRamSize && length <= kIopRamSize - p; }

std::uint32_t widthMask(std::uint32_t size) {
    return size == 1 ? 0xFFu : size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}

bool inScratchpad(std::uint32_t address) { return (address & kScratchpadMask) == kIopScratchpadBase; }
bool inSpu2Window(std::uint32_t address) { return (address & kSpu2WindowMask) == kIopSpu2WindowBase; }

// Assembled byte by byte, so the result does not depend on the host's byte order.
std::uint32_t loadWord(const std::uint8_t* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
}

void storeWord(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// The scratchpad page at 0x1F800000 lies just below the second range and is not counted as I/O.
bool isIoAddress(std::uint32_t address) {
    const std::uint32_t page = address & 0x1FFFF000;
    return page == 0x1D000000 || (page >= 0x1F801000 && page <= 0x1F8FF000) ||
           (address & 0x1FF00000) == kIopSpu2WindowBase;
}

std::optional<std::uint32_t> spuDmaChannelCore(std::uint32_t chcrAddress) {
    if (chcrAddress == kIopSpu2DmaCore0Chcr) return 0;
    if (chcrAddress == kIopSpu2DmaCore1Chcr) return 1;
    return std::nullopt;
}

std::optional<std::uint32_t> spuDmaEventCore(std::uint32_t code) {
    if (code == kIopSpu2DmaCore0Event) return 0;
    if (code == kIopSpu2DmaCore1Event) return 1;
    return std::nullopt;
}

// A bcr of 0x00020010 asks for 16 * 2 = 32 words and a bcr of 0 for one. From RAM offset 0x1FFFF8
// only two words fit, so either request is cut to at most two.
std::uint32_t spuDmaWordCount(std::uint32_t bcr, std::uint32_t ramOffset) {
    const std::uint64_t blockSize = (bcr & 0xFFFF) != 0 ? (bcr & 0xFFFF) : 1;
    const std::uint64_t blockCount = (bcr >> 16) != 0 ? (bcr >> 16) : 1;
    const std::uint64_t room = ramOffset < kIopRamSize ? (kIopRamSize - ramOffset) >> 2 : 0;
    return static_cast<std::uint32_t>(std::min(blockSize * blockCount, room));
}

bool iopDmaTraceRequested(const char* value) { return value != nullptr; }

bool iopDmaTraceEnabled() {
    // A function-local static is initialised exactly once even when threads arrive together.
    static const bool enabled = iopDmaTraceRequested(std::getenv("QARN_SPU2_TRACE"));
    return enabled;
}

std::string spuDmaTraceLine(std::uint32_t core, std::uint32_t chcr, std::uint32_t ramOffset,
                            std::uint32_t words, std::uint32_t bcr) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "[iopmem:spudma] core=%u toSpu=%u ramAddress=0x%08x words=%u chcr=0x%08x bcr=0x%08x\n",
                  core, chcr & 1, ramOffset, words, chcr, bcr);
    return line;
}

IopMemory::IopMemory()
    : ram(kIopRamSize, 0), written(kIopRamSize, 0), codeWatch(kCodeWatchBytes, 0),
      scratchpad(kIopScratchpadSize, 0) {
    registers.max_load_factor(1.0f);
    // reset() calls into the SPU2, so it must exist first.
    Spu2::create(spu2);
    reset();
}

IopMemory::~IopMemory() = default;

// Clears the machine state but leaves the attachments alone: writtenRanges, replay and journal
// stay as the user set them. The fills go straight to the vectors, so nothing is journaled or
// recorded.
void IopMemory::reset() {
    std::fill(ram.begin(), ram.end(), 0);
    std::fill(written.begin(), written.end(), 0);
    std::fill(scratchpad.begin(), scratchpad.end(), 0);
    registers.clear();
    heapBlocks.clear();
    interruptStatus = 0;
    interruptMask = 0;
    interruptControl = 1;
    pendingEvent.reset();
    spu2->reset();
    clearCodeWatch();
}

std::uint8_t IopMemory::read8(std::uint32_t address) {
    const std::uint32_t p = physicalAddress(address);
    // RAM is tested before replay, so RAM accesses use up no trace entries.
    if (p < kIopRamSize) return ram[p];
    if (replay) return static_cast<std::uint8_t>(replayRead(address, 1));
    if (inScratchpad(address)) return scratchpad[p - kIopScratchpadBase];
    // A byte read performs a full 16-bit register read with its side effects, then takes the high
    // half for an odd address.
    if (inSpu2Window(address))
        return static_cast<std::uint8_t>(spu2->readRegister(address & kSpu2OffsetMask) >> (8 * (address & 1)));
    // Other registers are kept as whole words: 0x1F801072 reads the word at 0x1F801070 and shifts
    // it right by 16.
    return static_cast<std::uint8_t>(readRegister(address & 0x1FFFFFFC) >> (8 * (address & 3)));
}

std::uint16_t IopMemory::read16(std::uint32_t address) {
    const std::uint32_t p = physicalAddress(address);
    // A halfword that starts on the last RAM byte does not fit in RAM, so it too is replayed as
    // one access.
    if (replay && p >= kIopRamSize - 1) return static_cast<std::uint16_t>(replayRead(address, 2));
    // Keeping bit 0 in the mask lets only even addresses match; odd ones are assembled from bytes
    // below.
    if ((address & (kSpu2WindowMask | 1)) == kIopSpu2WindowBase) return spu2->readRegister(p - kIopSpu2WindowBase);
    if (p <= kIopRamSize - 2) return static_cast<std::uint16_t>(ram[p] | (ram[p + 1] << 8));
    return static_cast<std::uint16_t>(read8(address) | (read8(address + 1) << 8));
}

std::uint32_t IopMemory::read32(std::uint32_t address) {
    const std::uint32_t p = physicalAddress(address);
    const bool aligned = (address & 3) == 0;
    if (aligned && p < kIopRamSize - 3) return loadWord(&ram[p]);
    // Only an aligned word is replayed as one access. An unaligned one is split into read8 calls,
    // each of which takes its own trace entry of size 1 when it falls outside RAM.
    if (aligned && replay) return replayRead(address, 4);
    if ((address & (kScratchpadMask | 3)) == kIopScratchpadBase) return loadWord(&scratchpad[p - kIopScratchpadBase]);
    if (aligned && isIoAddress(address)) return readRegister(p);
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 4; ++i) value |= std::uint32_t{read8(address + i)} << (8 * i);
    return value;
}

void IopMemory::write8(std::uint32_t address, std::uint8_t value) {
    const std::uint32_t p = physicalAddress(address);
    if (p < kIopRamSize) {
        journalWrite(p, 1);
        ram[p] = value;
        markWritten(p, 1);
        return;
    }
    if (replay) return replayWrite(address, 1, value);
    if (inScratchpad(address)) {
        scratchpad[p - kIopScratchpadBase] = value;
        return;
    }
    if (inSpu2Window(address)) {
        // The other byte comes from a side-effect-free read: reading the data port would
        // itself move a word and step the transfer address before the write lands.
        const std::uint32_t offset = address & kSpu2OffsetMask;
        const std::uint32_t shift = 8 * (address & 1);
        const std::uint16_t current = spu2->peekRegister(offset);
        const auto merged = static_cast<std::uint16_t>((current & ~(0xFFu << shift)) | (std::uint32_t{value} << shift));
        spu2->writeRegister(offset, merged);
        return;
    }
    const std::uint32_t word = address & 0x1FFFFFFC;
    const std::uint32_t shift = 8 * (address & 3);
    // Merging with the current word keeps a byte write from disturbing its neighbours, even in the
    // interrupt status. With status 0x0101, writing 0 to the lowest byte sends 0x0100, and the AND
    // in writeRegister leaves 0x0100.
    const std::uint32_t current = readRegister(word);
    writeRegister(word, (current & ~(0xFFu << shift)) | (std::uint32_t{value} << shift));
}

void IopMemory::write16(std::uint32_t address, std::uint16_t value) {
    const std::uint32_t p = physicalAddress(address);
    if (replay && p >= kIopRamSize - 1) return replayWrite(address, 2, value);
    if ((address & (kSpu2WindowMask | 1)) == kIopSpu2WindowBase) {
        spu2->writeRegister(p - kIopSpu2WindowBase, value);
        return;
    }
    if (p <= kIopRamSize - 2) {
        journalWrite(p, 2);
        ram[p] = static_cast<std::uint8_t>(value);
        ram[p + 1] = static_cast<std::uint8_t>(value >> 8);
        markWritten(p, 2);
        return;
    }
    // Low byte first. Each half takes its own path through write8, so the two may land in
    // different areas.
    write8(address, static_cast<std::uint8_t>(value));
    write8(address + 1, static_cast<std::uint8_t>(value >> 8));
}

void IopMemory::write32(std::uint32_t address, std::uint32_t value) {
    const std::uint32_t p = physicalAddress(address);
    const bool aligned = (address & 3) == 0;
    if (aligned && p < kIopRamSize - 3) {
        journalWrite(p, 4);
        storeWord(&ram[p], value);
        markWritten(p, 4);
        return;
    }
    if (aligned && replay) return replayWrite(address, 4, value);
    if ((address & (kScratchpadMask | 3)) == kIopScratchpadBase) {
        storeWord(&scratchpad[p - kIopScratchpadBase], value);
        return;
    }
    // Any aligned address still left goes to the register map, even one that isIoAddress refuses;
    // read32 finds such a word again through read8.
    if (aligned) return writeRegister(p, value);
    for (std::uint32_t i = 0; i < 4; ++i) write8(address + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

// The address must be physical and, outside the SPU2 window, word-aligned. With segment bits left
// in, neither the window test nor the map keys would match.
std::uint32_t IopMemory::readRegister(std::uint32_t address) {
    if ((address & 0xFFFFF800) == kIopSpu2WindowBase) {
        const std::uint32_t offset = address - kIopSpu2WindowBase;
        // The low half is read before the high half, in separate statements, because a register
        // read can have side effects and the order has to be fixed.
        const std::uint32_t low = spu2->readRegister(offset);
        return low | (std::uint32_t{spu2->readRegister(offset + 2)} << 16);
    }
    // writeRegister never puts the interrupt words in the map, so they are answered by the switch.
    // A register never written reads as 0.
    if (const auto held = registers.find(address); held != registers.end()) return held->second;
    switch (address) {
    case kIopInterruptStatus: return interruptStatus;
    case kIopInterruptMask: return interruptMask;
    case kIopInterruptControl: return interruptControl;
    default: return 0;
    }
}

void IopMemory::writeRegister(std::uint32_t address, std::uint32_t value) {
    if ((address & 0xFFFFF800) == kIopSpu2WindowBase) {
        const std::uint32_t offset = address - kIopSpu2WindowBase;
        spu2->writeRegister(offset, static_cast<std::uint16_t>(value));
        spu2->writeRegister(offset + 2, static_cast<std::uint16_t>(value >> 16));
        return;
    }
    switch (address) {
    // Status 0x6 written with 0xFFFFFFFB leaves 0x2.
    case kIopInterruptStatus: interruptStatus &= value; return;  // a 0 bit acknowledges
    case kIopInterruptMask: interruptMask = value; return;
    case kIopInterruptControl: interruptControl = value & 1; return;
    default: break;
    }
    // Cancel, store, start: a write that restarts a running channel first ends the old transfer.
    const std::optional<std::uint32_t> core = spuDmaChannelCore(address);
    if (core && (value & kIopChcrStart) == 0) {
        // The old value must be looked up before the store below replaces it. Clearing the start
        // bit of an idle channel is a plain store.
        const auto held = registers.find(address);
        if (held != registers.end() && (held->second & kIopChcrStart) != 0) spu2->cancelDma(*core);
    }
    registers[address] = value;
    // The start comes after the store, so the start bit is already held in the map for spuDmaBusy
    // and completeSpuDma.
    if (core && (value & kIopChcrStart) != 0) startSpuDma(*core, address, value);
}

void IopMemory::startSpuDma(std::uint32_t core, std::uint32_t chcrAddress, std::uint32_t value) {
    // The block register lies one word below CHCR and the memory address register two words below.
    // A block register never written counts as 0, which spuDmaWordCount turns into one word.
    const auto bcrEntry = registers.find(chcrAddress - 4);
    const std::uint32_t bcr = bcrEntry != registers.end() ? bcrEntry->second : 0;
    const std::uint32_t madr = registers[chcrAddress - 8];
    // Keeping 21 bits holds the offset inside the 2 MiB of RAM.
    const std::uint32_t r = madr & 0x1FFFFF;
    const std::uint32_t words = spuDmaWordCount(bcr, r);
    if (iopDmaTraceEnabled()) std::fputs(spuDmaTraceLine(core, value, r, words, bcr).c_str(), stderr);

    // Bit 0 set means RAM to SPU2. RAM is only read then, so there is nothing to journal or mark.
    if ((value & 1) != 0) {
        spu2->dmaTransfer(core, true, ram.data() + r, words);
    } else {
        journalWrite(r, 4ull * words);
        spu2->dmaTransfer(core, false, ram.data() + r, words);
        markWritten(r, 4ull * words);
    }
    // The address register ends just past the data. Two words from 0x1FFFF8 reach 0x200000, which
    // wraps to 0.
    registers[chcrAddress - 8] = (madr + 4 * words) & 0x1FFFFF;
    // The data has already moved; the event only reports the completion and its delay in cycles.
    // There is a single slot, so an event has to be taken before the next start or it is replaced.
    pendingEvent = IopMemoryEvent{kIopSpu2DmaCore0Event + 4 * core, spu2->dmaCycles(core, words)};
}

// Touches RAM only and copies everything or nothing. Length 0 succeeds even with a null
// destination or at the very end of RAM, where &ram[p] would be out of range; hence the guard on
// the copy.
bool IopMemory::readBlock(std::uint32_t address, void* destination, std::size_t length) const {
    const std::uint32_t p = physicalAddress(address);
    if (!inRam(p, length) || (length != 0 && destination == nullptr)) return false;
    if (length != 0) std::memcpy(destination, &ram[p], length);
    return true;
}

bool IopMemory::writeBlock(std::uint32_t address, const void* source, std::size_t length) {
    const std::uint32_t p = physicalAddress(address);
    if (!inRam(p, length) || (length != 0 && source == nullptr)) return false;
    if (length == 0) return true;
    journalWrite(p, length);
    std::memcpy(&ram[p], source, length);
    markWritten(p, length);
    return true;
}

bool IopMemory::zeroBlock(std::uint32_t address, std::size_t length) {
    const std::uint32_t p = physicalAddress(address);
    if (!inRam(p, length)) return false;
    if (length == 0) return true;
    journalWrite(p, length);
    std::memset(&ram[p], 0, length);
    markWritten(p, length);
    return true;
}

// An empty range inside RAM counts as written.
bool IopMemory::isWritten(std::uint32_t address, std::size_t length) const {
    const std::uint32_t p = physicalAddress(address);
    if (!inRam(p, length)) return false;
    return std::all_of(written.begin() + p, written.begin() + p + length, [](std::uint8_t b) { return b != 0; });
}

void IopMemory::markWritten(std::uint32_t offset, std::size_t length) {
    if (length == 0 || !inRam(offset, length)) return;
    std::memset(&written[offset], 1, length);
    // Recorded before the code watch can return early, so the list stays complete after a hit.
    if (writtenRanges) writtenRanges->emplace_back(offset, static_cast<std::uint32_t>(length));
    // The first hit stands until clearCodeWatch, and later ones do not replace its address.
    if (codeWatchHit) return;
    // Every word the range touches is tested: four bytes at 0x1002 cover words 0x400 and 0x401.
    const std::uint32_t last = static_cast<std::uint32_t>((offset + length - 1) >> 2);
    for (std::uint32_t word = offset >> 2; word <= last; ++word) {
        if ((codeWatch[word >> 3] & (1u << (word & 7))) != 0) {
            codeWatchHit = true;
            // This is the start of the watched word, not of the write: a byte written at 0x1006
            // reports 0x1004.
            codeWatchHitAddress = word * 4;
            return;
        }
    }
}

// Must run before the bytes or flags change, since it copies their present state. Where entries
// overlap, only undoing them from last to first brings back the original state.
void IopMemory::journalWrite(std::uint32_t offset, std::size_t length) {
    if (!journal || length == 0 || offset >= kIopRamSize || !inRam(offset, length)) return;
    IopUndoEntry entry;
    entry.address = offset;
    entry.oldBytes.assign(ram.begin() + offset, ram.begin() + offset + length);
    entry.oldWritten.assign(written.begin() + offset, written.begin() + offset + length);
    journal->push_back(std::move(entry));
}

// The cursor moves on even when the access does not match, and the recorded value is still
// returned. The mismatch flag is only ever set here, so one difference marks the whole run.
std::uint32_t IopMemory::replayRead(std::uint32_t address, std::uint32_t size) {
    if (!replay) return 0;
    IopReplayCursor& cursor = *replay;
    // Running past the end of the trace is a mismatch as well, and the read gives 0.
    if (!cursor.trace || cursor.position >= cursor.trace->size()) {
        cursor.mismatch = true;
        return 0;
    }
    const IopReplayAccess& expected = (*cursor.trace)[cursor.position++];
    const bool matches = !expected.write && expected.address == address && expected.size == size &&
                         (!cursor.step || *cursor.step == expected.step);
    if (!matches) cursor.mismatch = true;
    return expected.value & widthMask(size);
}

// Compares only and stores nothing in the model. The recorded value must already be trimmed to the
// access width, because only the incoming one is masked.
void IopMemory::replayWrite(std::uint32_t address, std::uint32_t size, std::uint32_t value) {
    if (!replay) return;
    IopReplayCursor& cursor = *replay;
    if (!cursor.trace || cursor.position >= cursor.trace->size()) {
        cursor.mismatch = true;
        return;
    }
    const IopReplayAccess& expected = (*cursor.trace)[cursor.position++];
    const bool matches = expected.write && expected.address == address && expected.size == size &&
                         expected.value == (value & widthMask(size)) &&
                         (!cursor.step || *cursor.step == expected.step);
    if (!matches) cursor.mismatch = true;
}

void IopMemory::watchCode(std::uint32_t address, std::uint32_t length, bool on) {
    const std::uint32_t p = physicalAddress(address);
    if (p >= kIopRamSize || length == 0) return;
    // In 64 bits: a 32-bit p + length can wrap below p and run the loop past the bitmap.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{p} + length, kIopRamSize);
    // Words touched in part are watched whole: one byte at 0x1003 sets the bit for 0x1000 to
    // 0x1003. The bits are not counted, so switching one range off also drops words it shares with
    // another.
    const std::uint32_t last = static_cast<std::uint32_t>((end - 1) >> 2);
    for (std::uint32_t word = p >> 2; word <= last; ++word) {
        const auto bit = static_cast<std::uint8_t>(1u << (word & 7));
        if (on) codeWatch[word >> 3] |= bit;
        else codeWatch[word >> 3] &= static_cast<std::uint8_t>(~bit);
    }
}

// codeWatchHitAddress keeps its last value and means something only while codeWatchHit is set.
void IopMemory::clearCodeWatch() {
    std::fill(codeWatch.begin(), codeWatch.end(), 0);
    codeWatchHit = false;
}

void IopMemory::completeSpuDma(std::uint32_t code) {
    const std::optional<std::uint32_t> core = spuDmaEventCore(code);
    if (!core) return;
    const std::uint32_t chcr = *core == 0 ? kIopSpu2DmaCore0Chcr : kIopSpu2DmaCore1Chcr;
    // The start bit goes first, so the channel already reads as idle when the SPU2 is told.
    registers[chcr] &= ~kIopChcrStart;
    spu2->completeDma(*core);
}

bool IopMemory::spuDmaBusy(std::uint32_t code) const {
    const std::optional<std::uint32_t> core = spuDmaEventCore(code);
    if (!core) return false;
    // A lookup with find adds no entry; a channel never written is idle.
    const auto held = registers.find(*core == 0 ? kIopSpu2DmaCore0Chcr : kIopSpu2DmaCore1Chcr);
    return held != registers.end() && (held->second & kIopChcrStart) != 0;
}

// Empties the slot, so an event is handed out once.
std::optional<IopMemoryEvent> IopMemory::takePendingEvent() {
    std::optional<IopMemoryEvent> event = pendingEvent;
    pendingEvent.reset();
    return event;
}

// Stops at a zero byte, which is not included, or at the maximum length. It goes through read8, so
// outside RAM it can use up trace entries or trigger register side effects.
std::string IopMemory::readCString(std::uint32_t address, std::size_t maximumLength) {
    std::string text;
    for (std::size_t i = 0; i < maximumLength; ++i) {
        const std::uint8_t byte = read8(address + static_cast<std::uint32_t>(i));
        if (byte == 0) break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

}  // namespace korvo::iop
