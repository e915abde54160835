// The SPU2's sample clock and output. Each output sample is one tickBlock: core 0's sample goes
// to its output rings in sound memory (where the IRQ address check sees it) and into core 1 as
// its external input; core 1's sample is the console's output, delivered to the sink in blocks.
// The cores' sound generation below gives silence and leaves the key masks, the queue and the
// reverb state as they are, so a core's sample is 0; the clock, the delivery and the ring IRQ
// checks depend only on the sample timing, never on what is mixed.

#include "lift/iop/machine/spu2.h"

namespace korvo::iop {

namespace {

constexpr std::uint32_t kCore0LeftRing = 0x800;
constexpr std::uint32_t kCore0RightRing = 0xA00;

}  // namespace

void Spu2::advance(std::uint64_t cycles) {
    const Spu2ClockStep step = spu2ClockStep(cycles, cycleRemainder);
    cycleRemainder = step.remainder;
    for (std::uint64_t i = 0; i < step.samples; ++i) tickBlock();
}

std::int64_t Spu2::cyclesUntilNextSample() const {
    const bool irqWatched = ((reg(0, kSpu2Attributes) | reg(1, kSpu2Attributes)) & kSpu2AttrIrqOn) != 0;
    if (!irqWatched) return -1;
    return static_cast<std::int64_t>(kSpu2CyclesPerSample - cycleRemainder);
}

void Spu2::flushOutput() {
    if (sampleSink && !output.empty()) sampleSink(output.data(), output.size());
    output.clear();
}

void Spu2::tickBlock() {
    const std::uint32_t s0 = mixCore(0, 0);
    const std::uint32_t ring = static_cast<std::uint32_t>(frames & 0x1FF);
    checkIrq(kCore0LeftRing | ring);
    soundRam[kCore0LeftRing | ring] = static_cast<std::uint16_t>(s0 & 0xFFFF);
    checkIrq(kCore0RightRing | ring);
    soundRam[kCore0RightRing | ring] = static_cast<std::uint16_t>(s0 >> 16);

    const std::uint32_t s1 = mixCore(1, s0);
    const auto left = static_cast<std::int16_t>(s1 & 0xFFFF);
    const auto right = static_cast<std::int16_t>(s1 >> 16);
    output.push_back(left);
    output.push_back(right);
    if (left != 0 || right != 0) ++nonzeroFrames;
    ++frames;
    if (output.size() >= kSpu2OutputBlockValues) flushOutput();
}

std::uint32_t Spu2::mixCore(std::uint32_t, std::uint32_t) { return 0; }

void Spu2::keyOn(std::uint32_t) {}

std::int32_t Spu2::stepVoice(std::uint32_t, std::uint32_t, std::int32_t) { return 0; }

void Spu2::decodeAdpcmBlock(std::uint32_t, std::uint32_t) {}

void Spu2::updateEnvelope(std::uint32_t, std::uint32_t) {}

void Spu2::processReverb(std::uint32_t, std::int32_t, std::int32_t) {}

}  // namespace korvo::iop
