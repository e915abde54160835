/*
 * Models the register side of a two-core sound processor: register reads and writes, DMA to and
 * from sound RAM, and address-match interrupts. A write lands in a shared register image and,
 * where it has an effect, also updates the live state of the addressed core; reads prefer that
 * live state over the image. The data port and plain DMA both work through a per-core transfer
 * address kept in the image, and each word they touch goes through checkIrq. Auto DMA instead
 * fills a per-core frame queue. A transfer moves its data at once in dmaTransfer, dmaCycles then
 * gives its duration, and completeDma ends the busy state.
 */
#include "lift/iop/machine/spu2.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace korvo::iop {

namespace {

constexpr std::uint32_t kUpperBlockEnd = 0x7B0;
constexpr std::uint64_t kTracedFirstWrites = 256;

// One register serves both cores: bit 2 is core 0's interrupt flag and bit 3 is core 1's, which is
// why callers use 4u << c.
std::uint16_t& irqFlags(Spu2& spu) { return spu.registerImage[kSpu2IrqFlags / 2]; }

bool dmaModeSet(std::uint16_t attributes) { return (attributes & kSpu2AttrDmaMode) != 0; }

// Register writes that are always worth a trace line: DMA, attributes and key masks.
bool alwaysTraced(std::uint32_t offset) {
    // Dropping bit 10 and above lets one comparison serve both cores: 0x5A0 is compared as 0x1A0.
    const std::uint32_t coreOffset = offset & 0x3FE;
    return coreOffset == kSpu2AutoDma || coreOffset == kSpu2Attributes ||
           (coreOffset >= kSpu2KeyOn && coreOffset <= kSpu2KeyOff + 3);
}

void writeVolume(Spu2Volume& volume, std::uint16_t value) {
    volume.setting = value;
    volume.counter = 0;
    // With bit 15 clear the setting is a fixed volume, and doubling moves bit 14 into the sign:
    // 0x3FFF gives 0x7FFE, 0x7FFF gives -2. With bit 15 set the current volume stays where it was
    // and only the setting and counter change.
    if ((value & 0x8000) == 0) volume.current = static_cast<std::int16_t>(value * 2);
}

}  // namespace

// Splits a register offset into a core and a field that means the same for both cores. Normally
// bit 10 picks the core, so 0x5A0 outside the upper block becomes core 1, field 0x1A0. In the
// upper block the cores sit one stride apart, so block start + stride + 4 becomes core 1, field
// block start + 4. Callers check the range first, because the core indexes an array.
Spu2RegisterSlot spu2RegisterSlot(std::uint32_t offset) {
    if (offset >= kSpu2UpperBlockStart && offset < kUpperBlockEnd) {
        const std::uint32_t core = (offset - kSpu2UpperBlockStart) / kSpu2UpperBlockStride;
        return {core, offset - core * kSpu2UpperBlockStride};
    }
    return {offset >> 10, offset & 0x3FE};
}

std::uint32_t spu2NextWordAddress(std::uint32_t address) { return (address + 1) & kSpu2AddressMask; }

std::uint64_t spu2DmaCycles(bool autoDma, std::size_t queuedFrames, std::uint32_t words) {
    // For auto DMA the time is what the queue needs to drain to 256 frames, so 512 queued frames
    // cost 256 sample periods. It relies on the new frames being queued already.
    if (autoDma) return queuedFrames > 256 ? (queuedFrames - 256) * kSpu2CyclesPerSample : 64;
    // Two cycles per word with a floor of 64: 16 words cost 64, 100 words cost 200.
    return std::max<std::uint64_t>(2ull * words, 64);
}

// Turns elapsed cycles into whole samples and a carry for the next call. Dividing before adding
// the remainder keeps a huge cycle count from overflowing. With N cycles per sample, 2N+5 cycles
// and a remainder of N-3 give 3 samples and carry 2.
Spu2ClockStep spu2ClockStep(std::uint64_t cycles, std::uint64_t remainder) {
    const std::uint64_t r = cycles % kSpu2CyclesPerSample + remainder;
    return {cycles / kSpu2CyclesPerSample + r / kSpu2CyclesPerSample, r % kSpu2CyclesPerSample};
}

bool spu2TraceRequested(const char* value) {
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// Frames live in fixed-size chunks; head_ is the read position inside the first one, so head_ +
// count_ is the write position counted from that chunk's start. When it equals the allocated
// capacity, also in the empty state of 0 and 0, a chunk is added.
void Spu2FrameQueue::push(std::uint32_t frame) {
    const std::size_t slot = head_ + count_;
    if (slot == chunks_.size() * kSpu2QueueChunkFrames) chunks_.emplace_back();
    chunks_[slot / kSpu2QueueChunkFrames][slot % kSpu2QueueChunkFrames] = frame;
    ++count_;
}

// An empty queue yields 0, the same value as a silent frame, so only the count tells them apart.
std::uint32_t Spu2FrameQueue::front() const { return count_ == 0 ? 0 : chunks_.front()[head_]; }

void Spu2FrameQueue::pop() {
    if (count_ == 0) return;
    --count_;
    // A chunk is released once its last frame is read, and the head moves to the start of the
    // next.
    if (++head_ == kSpu2QueueChunkFrames) {
        chunks_.pop_front();
        head_ = 0;
    }
    // Emptying the queue also drops a partly read chunk and returns the head to 0.
    if (count_ == 0) clear();
}

void Spu2FrameQueue::clear() {
    chunks_.clear();
    head_ = 0;
    count_ = 0;
}

Spu2::Spu2() : soundRam(kSpu2SoundRamWords, 0) {
    trace = spu2TraceRequested(std::getenv("QARN_SPU2_TRACE"));
}

void Spu2::create(std::unique_ptr<Spu2>& owner) {
    owner = std::make_unique<Spu2>();
    owner->reset();
}

void Spu2::destroy(std::unique_ptr<Spu2>& owner) { owner.reset(); }

// Returns sound RAM, registers, cores and statistics to zero. The sample sink, interrupt callback
// and trace switch survive, so a host need not install them again.
void Spu2::reset() {
    std::fill(soundRam.begin(), soundRam.end(), 0);
    registerImage.fill(0);
    for (Spu2Core& core : cores) core = Spu2Core{};
    output.clear();
    output.reserve(kSpu2OutputBlockValues);
    cycleRemainder = 0;
    frames = nonzeroFrames = dmaWrites = dmaReads = dmaBytes = keyOns = blocksDecoded = irqs = 0;
    registerWrites = 0;
}

// The high half sits in the first register and the low half two bytes later. Since the address
// exists only in the image, a plain register write moves it too.
std::uint32_t Spu2::transferAddress(std::uint32_t core) const {
    return spu2JoinAddress(reg(core, kSpu2TransferAddress), reg(core, kSpu2TransferAddress + 2));
}

void Spu2::setTransferAddress(std::uint32_t core, std::uint32_t address) {
    address &= kSpu2AddressMask;
    reg(core, kSpu2TransferAddress) = static_cast<std::uint16_t>(address >> 16);
    reg(core, kSpu2TransferAddress + 2) = static_cast<std::uint16_t>(address & 0xFFFF);
}

// Reads without side effects: the data port shows the current word but neither advances the
// address nor checks for an interrupt. Odd or out-of-range offsets give 0.
std::uint16_t Spu2::peekRegister(std::uint32_t offset) const {
    if ((offset & 1) != 0 || offset >= kSpu2RegisterBytes) return 0;
    const Spu2RegisterSlot slot = spu2RegisterSlot(offset);
    const Spu2Core& core = cores[slot.core];
    const std::uint32_t field = slot.field;
    if (field < kSpu2VoiceRegisterEnd) {
        // Each voice takes 16 bytes of registers: field 0x2C is voice 2, register 0xC.
        const Spu2Voice& voice = core.voices[field >> 4];
        switch (field & 0xF) {
        case 0xA: return static_cast<std::uint16_t>(voice.envelopeLevel);
        case 0xC: return static_cast<std::uint16_t>(voice.volumeLeft.current);
        case 0xE: return static_cast<std::uint16_t>(voice.volumeRight.current);
        default: break;
        }
    }
    switch (field) {
    case kSpu2DataPort: return soundRam[transferAddress(slot.core)];
    case kSpu2EndFlags: return static_cast<std::uint16_t>(core.endFlags & 0xFFFF);
    case kSpu2EndFlags + 2: return static_cast<std::uint16_t>(core.endFlags >> 16);
    case kSpu2CurrentMasterVolume: return static_cast<std::uint16_t>(core.masterLeft.current);
    case kSpu2CurrentMasterVolume + 2: return static_cast<std::uint16_t>(core.masterRight.current);
    default: return registerImage[offset / 2];
    }
}

// The address is captured before checkIrq, which may run the callback, so the word read and the
// advance belong to the same address.
std::uint16_t Spu2::dataPortRead(std::uint32_t core) {
    const std::uint32_t address = transferAddress(core);
    checkIrq(address);
    const std::uint16_t word = soundRam[address];
    setTransferAddress(core, address + 1);
    return word;
}

std::uint16_t Spu2::readRegister(std::uint32_t offset) {
    if ((offset & 1) == 0 && offset < kSpu2RegisterBytes) {
        const Spu2RegisterSlot slot = spu2RegisterSlot(offset);
        if (slot.field == kSpu2DataPort) return dataPortRead(slot.core);
    }
    return peekRegister(offset);
}

void Spu2::writeRegister(std::uint32_t offset, std::uint16_t value) {
    if ((offset & 1) != 0 || offset >= kSpu2RegisterBytes) return;
    // The old value is kept because the attribute and auto DMA cases act on bits that change, not
    // on their level.
    const std::uint16_t previous = registerImage[offset / 2];
    registerImage[offset / 2] = value;
    if (trace) {
        ++registerWrites;
        if (registerWrites <= kTracedFirstWrites || alwaysTraced(offset))
            std::fprintf(stderr, "[SPU2] reg offset=%03X value=%04X frame=%llu\n", offset, value,
                         static_cast<unsigned long long>(frames));
    }

    const Spu2RegisterSlot slot = spu2RegisterSlot(offset);
    const std::uint32_t c = slot.core;
    Spu2Core& core = cores[c];
    const std::uint32_t field = slot.field;

    if (field < kSpu2VoiceRegisterEnd) {
        Spu2Voice& voice = core.voices[field >> 4];
        switch (field & 0xF) {
        case 0x0: writeVolume(voice.volumeLeft, value); break;
        case 0x2: writeVolume(voice.volumeRight, value); break;
        case 0xA: voice.envelopeLevel = static_cast<std::int16_t>(value & 0x7FFF); break;
        case 0xC: voice.volumeLeft.current = static_cast<std::int16_t>(value); break;
        case 0xE: voice.volumeRight.current = static_cast<std::int16_t>(value); break;
        default: break;
        }
        return;
    }
    if (field >= kSpu2VoiceAddresses && field < kSpu2VoiceAddressesEnd) {
        // Each voice has 12 bytes of address registers, so 30 bytes in is voice 2, byte 6. Writing
        // either half at bytes 4 and 6 marks the loop address as set by register; the address
        // itself stays in the image.
        const std::uint32_t byteInVoice = (field - kSpu2VoiceAddresses) % 12;
        if (byteInVoice == 4 || byteInVoice == 6) core.voices[(field - kSpu2VoiceAddresses) / 12].loopSetByRegister = true;
        return;
    }

    switch (field) {
    case kSpu2Attributes: {
        // Turning the interrupt off also acknowledges it: checkIrq ignores further matches for
        // this core while its flag is set.
        if ((value & kSpu2AttrIrqOn) == 0) irqFlags(*this) &= static_cast<std::uint16_t>(~(4u << c));
        std::uint16_t& status = reg(c, kSpu2Status);
        // While a transfer runs, the ready bit is left to completeDma, which looks at the
        // attributes as they are then. Otherwise ready drops when the mode is cleared and rises
        // only when it goes from clear to set.
        if (!core.dmaActive) {
            if (!dmaModeSet(value))
                status &= static_cast<std::uint16_t>(~kSpu2StatusDmaReady);
            else if (!dmaModeSet(previous))
                status |= kSpu2StatusDmaReady;
        }
        if ((value & kSpu2AttrCoreOn) == 0) stopCore(c);
        break;
    }
    case kSpu2KeyOn:
    case kSpu2KeyOn + 2: {
        const std::uint32_t shift = field == kSpu2KeyOn ? 0 : 16;
        // Requests accumulate until they are consumed, and the second register holds voices 16 and
        // up: 3 written there sets bits 16 and 17. Key-on wins over key-off in either order, since
        // it removes a pending key-off here and the key-off case skips voices with a pending
        // key-on.
        core.keyOnPending = (core.keyOnPending | (std::uint32_t{value} << shift)) & kSpu2VoiceMask;
        core.keyOffPending &= ~core.keyOnPending;
        break;
    }
    case kSpu2KeyOff:
    case kSpu2KeyOff + 2: {
        const std::uint32_t shift = field == kSpu2KeyOff ? 0 : 16;
        core.keyOffPending |= (std::uint32_t{value} << shift) & kSpu2VoiceMask & ~core.keyOnPending;
        break;
    }
    case kSpu2DataPort: {
        ++dataPortWrites[c];
        const std::uint32_t address = transferAddress(c);
        checkIrq(address);
        soundRam[address] = value;
        setTransferAddress(c, address + 1);
        break;
    }
    case kSpu2AutoDma: {
        const std::uint16_t bit = static_cast<std::uint16_t>(1u << c);
        // Only the falling edge of this core's own bit cancels; rewriting 0 leaves a running plain
        // transfer alone.
        if ((previous & bit) != 0 && (value & bit) == 0) cancelAutoDma(c);
        break;
    }
    case kSpu2ReverbStart:
    case kSpu2ReverbStart + 2:
    case kSpu2ReverbEnd: core.reverbPosition = 0; break;
    // Writing any value clears this half of the end flags; the value itself goes unused, as reads
    // return the live flags.
    case kSpu2EndFlags: core.endFlags &= ~0xFFFFu; break;
    case kSpu2EndFlags + 2: core.endFlags &= 0xFFFFu; break;
    case kSpu2MasterVolume: writeVolume(core.masterLeft, value); break;
    case kSpu2MasterVolume + 2: writeVolume(core.masterRight, value); break;
    default: break;
    }
}

// Silences the voices and drops pending keys and queued frames. dmaActive stays as it is, so a
// transfer under way still finishes through completeDma.
void Spu2::stopCore(std::uint32_t c) {
    Spu2Core& core = cores[c];
    for (Spu2Voice& voice : core.voices) {
        voice.envelopePhase = 0;
        voice.envelopeLevel = 0;
    }
    core.keyOnPending = 0;
    core.keyOffPending = 0;
    core.dmaQueue.clear();
}

// The caller's memory must hold 4 * words bytes. It is read when toSoundRam is set and overwritten
// otherwise. A core above 1 or null memory leaves all state untouched.
void Spu2::dmaTransfer(std::uint32_t c, bool toSoundRam, std::uint8_t* memory, std::uint32_t words) {
    if (c > 1 || memory == nullptr) return;
    Spu2Core& core = cores[c];
    core.dmaActive = true;
    // Latched for the whole transfer, because dmaCycles and completeDma consult it later. Reads
    // from sound RAM are never automatic.
    core.autoDma = toSoundRam && (reg(c, kSpu2AutoDma) & (1u << c)) != 0;
    std::uint16_t& status = reg(c, kSpu2Status);
    status = static_cast<std::uint16_t>((status & ~0x480u) | kSpu2StatusDmaBusy);

    const std::uint32_t address = transferAddress(c);
    const std::uint64_t halfwords = 2ull * words;
    const auto halfword = [memory](std::uint64_t k) {
        return static_cast<std::uint16_t>(memory[2 * k] | (memory[2 * k + 1] << 8));
    };
    if (!core.autoDma) {
        for (std::uint64_t k = 0; k < halfwords; ++k) {
            // Masking each address lets a transfer run past the end of sound RAM and continue at
            // word 0.
            const std::uint32_t word = static_cast<std::uint32_t>((address + k) & kSpu2AddressMask);
            checkIrq(word);
            if (toSoundRam) {
                soundRam[word] = halfword(k);
            } else {
                memory[2 * k] = static_cast<std::uint8_t>(soundRam[word] & 0xFF);
                memory[2 * k + 1] = static_cast<std::uint8_t>(soundRam[word] >> 8);
            }
        }
        setTransferAddress(c, static_cast<std::uint32_t>((address + halfwords) & kSpu2AddressMask));
    } else {
        // 1024-byte chunks of 256 left samples followed by 256 right samples; a chunk cut
        // short keeps its left samples and pairs them with the right samples that arrived.
        for (std::uint64_t start = 0; start < halfwords; start += 512) {
            const std::uint64_t left = std::min<std::uint64_t>(halfwords - start, 256);
            // Guards the unsigned subtraction below. With 178 words there are 356 halfwords: 256
            // left and 100 right, so frames 0 to 99 are stereo and 100 to 255 carry 0 on the
            // right.
            const bool hasRight = start + 256 < halfwords;
            const std::uint64_t rights = hasRight ? halfwords - start - 256 : 0;
            for (std::uint64_t j = 0; j < left; ++j) {
                // The left sample fills the low 16 bits and the right sample the high 16.
                std::uint32_t frame = halfword(start + j);
                if (j < rights) frame |= std::uint32_t{halfword(start + 256 + j)} << 16;
                core.dmaQueue.push(frame);
            }
        }
    }

    if (toSoundRam) ++dmaWrites; else ++dmaReads;
    const std::uint64_t bytes = 4ull * words;
    dmaBytes += bytes;
    if (trace) {
        // Counted after the copy, so for a read it describes the data just delivered.
        std::uint64_t nonzero = 0;
        for (std::uint64_t i = 0; i < bytes; ++i) nonzero += memory[i] != 0;
        // A transfer of no words has no first bytes to show.
        const unsigned d0 = bytes > 0 ? memory[0] : 0;
        const unsigned d1 = bytes > 1 ? memory[1] : 0;
        std::fprintf(stderr,
                     "[SPU2] dma core=%u direction=%s words=%u tsa=%05X auto=%u queued=%zu nzBytes=%llu/%llu d0=%02X d1=%02X\n",
                     c, toSoundRam ? "write" : "read", words, address, core.autoDma ? 1u : 0u,
                     core.dmaQueue.size(), static_cast<unsigned long long>(nonzero),
                     static_cast<unsigned long long>(bytes), d0, d1);
    }
}

// Call after dmaTransfer, since the result depends on the mode and queue that it sets up.
std::uint64_t Spu2::dmaCycles(std::uint32_t c, std::uint32_t words) const {
    if (c > 1) return 64;
    return spu2DmaCycles(cores[c].autoDma, cores[c].dmaQueue.size(), words);
}

void Spu2::completeDma(std::uint32_t c) {
    // A completion that arrives after a cancel finds dmaActive false and changes nothing.
    if (c > 1 || !cores[c].dmaActive) return;
    cores[c].dmaActive = false;
    std::uint16_t& status = reg(c, kSpu2Status);
    status &= static_cast<std::uint16_t>(~kSpu2StatusDmaBusy);
    if (dmaModeSet(reg(c, kSpu2Attributes)) || cores[c].autoDma) status |= kSpu2StatusDmaReady;
}

// Abandons the transfer and its queued frames. Words already copied to or from sound RAM stay, as
// dmaTransfer moves them immediately.
void Spu2::cancelTransfer(std::uint32_t c) {
    if (c > 1) return;
    Spu2Core& core = cores[c];
    const std::size_t discarded = core.dmaQueue.size();
    core.dmaQueue.clear();
    core.dmaActive = false;
    core.autoDma = false;
    reg(c, kSpu2Status) &= static_cast<std::uint16_t>(~(kSpu2StatusDmaReady | kSpu2StatusDmaBusy));
    if (trace)
        std::fprintf(stderr, "[SPU2] dma-cancel core=%u discardedFrames=%zu frame=%llu\n", c, discarded,
                     static_cast<unsigned long long>(frames));
}

void Spu2::cancelDma(std::uint32_t c) { cancelTransfer(c); }

void Spu2::cancelAutoDma(std::uint32_t c) { cancelTransfer(c); }

void Spu2::setSampleSink(Spu2SampleSink sink) { sampleSink = std::move(sink); }

void Spu2::setIrqCallback(Spu2IrqCallback callback) { irqCallback = std::move(callback); }

Spu2Statistics Spu2::statistics() const {
    return {frames, nonzeroFrames, dmaWrites, dmaReads, dmaBytes, keyOns, blocksDecoded, irqs};
}

void Spu2::checkIrq(std::uint32_t wordAddress) {
    wordAddress &= kSpu2AddressMask;
    // Both cores' watched words are compared, whichever core made the access, so one access can
    // raise two interrupts.
    for (std::uint32_t c = 0; c < 2; ++c) {
        if (watchedWord(c) != wordAddress) continue;
        const std::uint16_t flag = static_cast<std::uint16_t>(4u << c);
        if ((irqFlags(*this) & flag) != 0) continue;
        // The flag is set before the callback runs, so the callback can see it and a nested access
        // to the same word does not raise it again.
        irqFlags(*this) |= flag;
        ++irqs;
        // Deferral postpones only the callback; flag and count change at once. One callback is
        // owed per interrupt.
        if (irqDeferDepth_ > 0)
            ++deferredIrqCallbacks_;
        else
            callIrqCallback();
        if (trace)
            std::fprintf(stderr, "[SPU2] irq core=%u word=%05X frame=%llu\n", c, wordAddress,
                         static_cast<unsigned long long>(frames));
    }
}

// A copy runs, so that a callback may replace or clear itself.
void Spu2::callIrqCallback() {
    // Without a callback the interrupt still shows in the flags and statistics.
    if (!irqCallback) return;
    const Spu2IrqCallback callback = irqCallback;
    callback();
}

void Spu2::deliverDeferredIrqCallbacks() {
    if (irqDeferDepth_ > 0) return;
    // The count is zeroed before the first call, so interrupts deferred during these callbacks are
    // counted afresh instead of being lost. Callers must bring the defer depth to 0 first, or
    // nothing is delivered.
    for (std::uint64_t pending = std::exchange(deferredIrqCallbacks_, 0); pending > 0; --pending) callIrqCallback();
}

}  // namespace korvo::iop
