// The SPU2's sample clock, mixer and output. Each output sample is one tickBlock: core 0's
// sample goes to its output rings in sound memory (where the IRQ address check sees it) and
// into core 1 as its external input; core 1's sample is the console's output, delivered to the
// sink in blocks.

#include "lift/iop/machine/spu2.h"
#include "lift/iop/machine/spu2_dsp.h"

#include <cstdio>

namespace korvo::iop {

namespace {

constexpr std::uint64_t kSamplesPerSecond = 48000;

// A stereo sample travels as one 32-bit word, left in the low half and right in the high half. The
// cast to 16 bits restores the sign, so a half of 0xFFFF becomes -1 and not 65535.
std::int32_t leftHalf(std::uint32_t sample) { return static_cast<std::int16_t>(sample & 0xFFFF); }
std::int32_t rightHalf(std::uint32_t sample) { return static_cast<std::int16_t>(sample >> 16); }

// A mixed term counts only when its bit of the mix-routing register is set.
std::int32_t routed(std::uint16_t mixRouting, unsigned bit, std::int32_t term) {
    return (mixRouting >> bit) & 1 ? term : 0;
}

}  // namespace

// Turns elapsed cycles into whole samples and carries the rest over to the next call. mixRun
// returns at least 1 and at most what it was asked for, so the loop ends and the unsigned count
// cannot pass below zero.
void Spu2::advance(std::uint64_t cycles) {
    const Spu2ClockStep step = spu2ClockStep(cycles, cycleRemainder);
    cycleRemainder = step.remainder;
    for (std::uint64_t left = step.samples; left > 0;) left -= mixRun(left);
}

// Returns -1 when neither core has its IRQ enabled. Otherwise the result is the distance to the
// next sample, counted from the remainder that advance left behind.
std::int64_t Spu2::cyclesUntilNextSample() const {
    const bool irqWatched = ((reg(0, kSpu2Attributes) | reg(1, kSpu2Attributes)) & kSpu2AttrIrqOn) != 0;
    if (!irqWatched) return -1;
    return static_cast<std::int64_t>(kSpu2CyclesPerSample - cycleRemainder);
}

// The sink gets a count of 16-bit values, two per stereo sample. The buffer is emptied even
// without a sink, or it would grow without bound.
void Spu2::flushOutput() {
    if (sampleSink && !output.empty()) sampleSink(output.data(), output.size());
    output.clear();
}

void Spu2::tickBlock() {
    mixFrame(nullptr);
    endFrame();
}

// Mixes one frame, core 0 before core 1 because core 1 takes core 0's result as input. A null
// runSample renders the voices now; otherwise it is the index into sums that mixRun has already
// rendered. endFrame has to follow, since it delivers the callbacks held back here.
void Spu2::mixFrame(const std::uint32_t* runSample) {
    IrqDeferral hold(*this);
    // A run's voices read their blocks before any of its frames was mixed, so the IRQ checks for
    // those reads are made here, in the frame they belong to.
    if (runSample != nullptr) replayRunReads(*runSample);
    const auto coreSample = [this, runSample](std::uint32_t c, std::uint32_t input) {
        return runSample == nullptr ? mixCore(c, input) : mixRunSample(c, input, *runSample);
    };
    const std::uint32_t s0 = coreSample(0, 0);
    // The rings hold 512 words, so frame 513 lands in slot 1.
    const std::uint32_t ring = static_cast<std::uint32_t>(frames & 0x1FF);
    // The watch cannot change within the frame: its callbacks wait for the end.
    const Spu2IrqWatch watch = runSample != nullptr ? runs_[0].settings.irqWatch : irqWatch();
    storeSoundWord(kSpu2Core0LeftRing | ring, static_cast<std::uint16_t>(s0 & 0xFFFF), watch);
    storeSoundWord(kSpu2Core0RightRing | ring, static_cast<std::uint16_t>(s0 >> 16), watch);

    const std::uint32_t s1 = coreSample(1, s0);
    const auto left = static_cast<std::int16_t>(s1 & 0xFFFF);
    const auto right = static_cast<std::int16_t>(s1 >> 16);
    output.push_back(left);
    output.push_back(right);
    if (left != 0 || right != 0) ++nonzeroFrames;
    // Counted last, because the ring slots and the reverb's every-second-sample test must see the
    // same number throughout the frame.
    ++frames;
}

// Callbacks come before the sink, and both may change state, so mixRun clears runLog_ before it
// calls this.
void Spu2::endFrame() {
    deliverDeferredIrqCallbacks();
    if (output.size() >= kSpu2OutputBlockValues) flushOutput();
    if (trace && frames % kSamplesPerSecond == 0) traceStatus();
}

// The inner scope ends this function's own hold before the delivery below, which is why the sample
// is declared outside it.
std::uint32_t Spu2::mixCore(std::uint32_t core, std::uint32_t input) {
    std::uint32_t sample = 0;
    {
        IrqDeferral hold(*this);
        sample = mixCoreSample(core, input);
    }
    deliverDeferredIrqCallbacks();
    return sample;
}

// A core that is switched off gives silence and does nothing else: its voices, rings, reverb and
// master volume sweep all stand still.
std::uint32_t Spu2::mixCoreSample(std::uint32_t c, std::uint32_t input) {
    if (c > 1) return 0;
    if ((reg(c, kSpu2Attributes) & kSpu2AttrCoreOn) == 0) return 0;
    Spu2VoiceRun& run = runs_[c];
    const std::uint32_t f = static_cast<std::uint32_t>(frames & 0x1FF);
    // Renders a run of one sample into the same buffers mixRun uses, with the ring position passed
    // along. A longer run passes null here, and mixRunSample stores the voice ring words later.
    renderVoices(c, 1, run, &f);
    // Settings are read afresh, as those kept in the run buffers may date from an earlier run.
    return finishCoreSample(c, input, {run.sums[0][0], run.sums[1][0], run.sums[2][0], run.sums[3][0]},
                            coreSettings(c));
}

// Gathers what finishCoreSample and the reverb need from the registers. mixRun reuses one copy for
// a whole run, which holds only while no register is written.
Spu2CoreSettings Spu2::coreSettings(std::uint32_t c) const {
    const auto volume = [this, c](std::uint32_t field) { return spu2Signed(reg(c, field)); };
    Spu2CoreSettings settings;
    settings.streamVolumeLeft = volume(kSpu2StreamVolume);
    settings.streamVolumeRight = volume(kSpu2StreamVolume + 2);
    settings.externalVolumeLeft = volume(kSpu2ExternalVolume);
    settings.externalVolumeRight = volume(kSpu2ExternalVolume + 2);
    settings.reverbReturnLeft = volume(kSpu2ReverbReturnVolume);
    settings.reverbReturnRight = volume(kSpu2ReverbReturnVolume + 2);
    settings.mixRouting = reg(c, kSpu2MixRouting);
    settings.irqWatch = irqWatch();
    settings.reverbArea =
        spu2ReverbArea(reg(c, kSpu2ReverbStart), reg(c, kSpu2ReverbStart + 2), reg(c, kSpu2ReverbEnd));
    std::array<std::uint32_t, 22> pairs;
    for (std::uint32_t k = 0; k < pairs.size(); ++k) {
        // The pairs start one pair after the area's start address, and spu2ReverbOffsets undoes
        // this with its division and minus one: k = 3 reads 16 bytes past the start, and 16 / 4 -
        // 1 gives 3 again.
        const std::uint32_t field = kSpu2ReverbStart + 4 + 4 * k;
        pairs[k] = spu2JoinAddress(reg(c, field), reg(c, field + 2));
    }
    settings.reverbOffsets = spu2ReverbOffsets(settings.reverbArea, pairs);
    for (std::uint32_t k = 0; k < settings.reverbCoefficients.size(); ++k)
        settings.reverbCoefficients[k] = volume(kSpu2ReverbCoefficients + 2 * k);
    // With this off the reverb still reads its area and produces output but stores nothing, so
    // mixRun need not list the area as written.
    settings.reverbWrites = (reg(c, kSpu2Attributes) & kSpu2AttrReverbWrites) != 0;
    return settings;
}

// Completes a sample from the four voice sums, ordered dry left, dry right, wet left, wet right.
// Single samples and runs both end here, so a change applies to both.
std::uint32_t Spu2::finishCoreSample(std::uint32_t c, std::uint32_t input, const std::array<std::int32_t, 4>& voiceSums,
                                     const Spu2CoreSettings& settings) {
    Spu2Core& core = cores[c];
    const std::uint32_t f = static_cast<std::uint32_t>(frames & 0x1FF);
    // The voice sums are clamped once, here: the rings and the mix below both take the clamped
    // values, so two loud voices cannot outweigh a streamed input of the other sign.
    const std::int32_t dryLeft = spu2Clamp(voiceSums[0]), dryRight = spu2Clamp(voiceSums[1]),
                       wetLeft = spu2Clamp(voiceSums[2]), wetRight = spu2Clamp(voiceSums[3]);

    const auto storeSum = [this, c, f, &settings](std::uint32_t ring, std::int32_t sum) {
        storeSoundWord(ring + kSpu2RingCoreStride * c + f, static_cast<std::uint16_t>(sum), settings.irqWatch);
    };
    storeSum(kSpu2DryLeftRing, dryLeft);
    storeSum(kSpu2WetLeftRing, wetLeft);
    storeSum(kSpu2DryRightRing, dryRight);
    storeSum(kSpu2WetRightRing, wetRight);

    // The frame is taken off the queue before its words are stored: the stores run the IRQ check.
    std::int32_t inLeft = 0, inRight = 0;
    // With an empty queue the stream input is silent, and neither its rings nor its counter move.
    if (!core.dmaQueue.empty()) {
        const std::uint32_t frame = core.dmaQueue.front();
        core.dmaQueue.pop();
        inLeft = leftHalf(frame);
        inRight = rightHalf(frame);
        // The slot follows the frames consumed, not the frames mixed, so gaps in the stream leave
        // no gaps in the ring.
        const std::uint32_t slot = kSpu2StreamRingCoreStride * c + (core.inputCounter & 0x1FF);
        storeSoundWord(kSpu2StreamLeftRing + slot, static_cast<std::uint16_t>(inLeft), settings.irqWatch);
        storeSoundWord(kSpu2StreamRightRing + slot, static_cast<std::uint16_t>(inRight), settings.irqWatch);
        ++core.inputCounter;
    }

    // Volumes are fractions of 0x8000: 0x4000 turns 1000 into 500. The shift rounds down, so -1 at
    // that volume stays -1.
    const std::int32_t streamLeft = (settings.streamVolumeLeft * inLeft) >> 15;
    const std::int32_t streamRight = (settings.streamVolumeRight * inRight) >> 15;
    const std::int32_t externalLeft = c == 1 ? (settings.externalVolumeLeft * leftHalf(input)) >> 15 : 0;
    const std::int32_t externalRight = c == 1 ? (settings.externalVolumeRight * rightHalf(input)) >> 15 : 0;

    // Each source has a left bit directly above its right bit. From the top: dry voices 11 and 10,
    // wet voices 9 and 8, then stream and external input, first to the output (7 and 6, 3 and 2)
    // and to the reverb (5 and 4, 1 and 0).
    const std::uint16_t mix = settings.mixRouting;
    const std::int32_t reverbLeft =
        spu2Clamp(routed(mix, 9, wetLeft) + routed(mix, 5, streamLeft) + routed(mix, 1, externalLeft));
    const std::int32_t reverbRight =
        spu2Clamp(routed(mix, 8, wetRight) + routed(mix, 4, streamRight) + routed(mix, 0, externalRight));
    // Must run before the output mix, which reads the reverb's result. On even frames it just
    // accumulates input, so the previous result is used again.
    processReverb(c, reverbLeft, reverbRight, settings);
    const std::int32_t outLeft = routed(mix, 11, dryLeft) + routed(mix, 7, streamLeft) + routed(mix, 3, externalLeft) +
                                 ((settings.reverbReturnLeft * core.reverbOutLeft) >> 15);
    const std::int32_t outRight = routed(mix, 10, dryRight) + routed(mix, 6, streamRight) +
                                  routed(mix, 2, externalRight) +
                                  ((settings.reverbReturnRight * core.reverbOutRight) >> 15);

    // The sweep steps first, so this sample is already scaled by the new volume.
    spu2SweepVolume(core.masterLeft);
    spu2SweepVolume(core.masterRight);
    // Full negative scale on both sides gives -32768 * -32768 >> 15 = 32768, which would turn into
    // -32768 when packed into 16 bits; the upper limit prevents that.
    const std::int32_t left = std::min((spu2Clamp(outLeft) * core.masterLeft.current) >> 15, 0x7FFF);
    const std::int32_t right = std::min((spu2Clamp(outRight) * core.masterRight.current) >> 15, 0x7FFF);
    // Without the mask, a negative left sample's sign bits would overwrite the right half. Left -1
    // and right 1 pack to 0x0001FFFF.
    return (static_cast<std::uint32_t>(left) & 0xFFFF) | (static_cast<std::uint32_t>(right) << 16);
}

// Reads registers and sound memory directly, without the IRQ check, so tracing raises no IRQ of
// its own.
void Spu2::traceStatus() const {
    const auto signedCurrent = [](const Spu2Volume& volume) { return static_cast<int>(volume.current); };
    std::fprintf(stderr,
                 "[SPU2] frames=%llu nonzero=%llu keys=%llu blocks=%llu dmaBytes=%llu attr=%04X/%04X mmix=%04X/%04X "
                 "ext0_in=%04X/%04X ext1_ext=%04X/%04X ml0=%d/%d ml1=%d/%d in0_sz=%zu\n",
                 static_cast<unsigned long long>(frames), static_cast<unsigned long long>(nonzeroFrames),
                 static_cast<unsigned long long>(keyOns), static_cast<unsigned long long>(blocksDecoded),
                 static_cast<unsigned long long>(dmaBytes), reg(0, kSpu2Attributes), reg(1, kSpu2Attributes),
                 reg(0, kSpu2MixRouting), reg(1, kSpu2MixRouting), reg(0, kSpu2StreamVolume),
                 reg(0, kSpu2StreamVolume + 2), reg(1, kSpu2ExternalVolume), reg(1, kSpu2ExternalVolume + 2),
                 signedCurrent(cores[0].masterLeft), signedCurrent(cores[0].masterRight),
                 signedCurrent(cores[1].masterLeft), signedCurrent(cores[1].masterRight), cores[0].dmaQueue.size());
    std::fprintf(stderr, "[SPU2] pio=%llu/%llu tsa=%05X/%05X\n", static_cast<unsigned long long>(dataPortWrites[0]),
                 static_cast<unsigned long long>(dataPortWrites[1]), transferAddress(0), transferAddress(1));
    std::fprintf(stderr, "[SPU2] ringflags:");
    // Looks at every eighth word, 512 in all, and prints the address and high byte of those whose
    // high byte is not 2.
    for (std::uint32_t word = 0x2808; word <= 0x3800; word += 8) {
        const unsigned high = soundRam[word] >> 8;
        if (high != 2) std::fprintf(stderr, " %05X=%02X", word, high);
    }
    std::fprintf(stderr, "\n");
    const auto address = [this](std::uint32_t field) { return spu2JoinAddress(reg(1, field), reg(1, field + 2)); };
    // Each voice has 12 bytes of addresses, three pairs of 4, so voice 22 begins 264 bytes in. The
    // lambda above reads them from core 1.
    const std::uint32_t voice22 = kSpu2VoiceAddresses + 12 * 22;
    std::fprintf(stderr, "[SPU2] irqa=%05X/%05X irqinfo=%04X irqs=%llu v22 nax=%05X lsa=%05X ssa=%05X\n",
                 spu2JoinAddress(reg(0, kSpu2IrqAddress), reg(0, kSpu2IrqAddress + 2)),
                 spu2JoinAddress(reg(1, kSpu2IrqAddress), reg(1, kSpu2IrqAddress + 2)),
                 registerImage[kSpu2IrqFlags / 2], static_cast<unsigned long long>(irqs), address(voice22 + 8),
                 address(voice22 + 4), address(voice22));
}

}  // namespace korvo::iop
