// Mixing a run of samples: the voices of each core render the whole run one voice after
// another, which keeps a voice's state in registers and its settings read once, and then the
// rest of each sample (rings, stream input, reverb, output) follows in order.
//
// Nothing observable may change under a run. Register writes cannot happen inside it (only
// an IRQ callback could make one, and callbacks wait for the end of their sample); a block a
// voice reads that holds a watched word is checked for its IRQ in the sample that read it.
// A run also ends at the next output block, as the sink may do anything. Two cases undo
// work. A callback due before the run's last sample ends the run there: the voices are put
// back as they were at its start and rendered again up to that sample, so that the callback
// sees the voices of its own sample. A voice reading words the mix itself writes (the rings
// or a reverb work area) would need the mix's writes of the samples before: the run is put
// back and mixed sample by sample.

#include "lift/iop/machine/spu2.h"
#include "lift/iop/machine/spu2_dsp.h"

#include <algorithm>

namespace korvo::iop {

namespace {

// The words the sound generation writes below the reverb: the voice, sum and stream rings.
constexpr std::uint32_t kRingsFirst = kSpu2Voice1Ring;
constexpr std::uint32_t kRingWords = 0x200;
constexpr std::uint32_t kRingsEnd = kSpu2StreamRightRing + kSpu2StreamRingCoreStride + kRingWords;

}  // namespace

void Spu2::saveRunSnapshot() {
    Spu2RunSnapshot& saved = runSnapshot_;
    for (std::uint32_t c = 0; c < 2; ++c) {
        const Spu2Core& core = cores[c];
        saved.voices[c] = core.voices;
        saved.endFlags[c] = core.endFlags;
        saved.keyOnPending[c] = core.keyOnPending;
        saved.keyOffPending[c] = core.keyOffPending;
        saved.noiseLevel[c] = core.noiseLevel;
        saved.noiseTimer[c] = core.noiseTimer;
        std::copy_n(&reg(c, kSpu2VoiceAddresses), kSpu2VoiceAddressWords, saved.addresses[c].begin());
    }
    saved.keyOns = keyOns;
    saved.blocksDecoded = blocksDecoded;
}

void Spu2::restoreRunSnapshot() {
    const Spu2RunSnapshot& saved = runSnapshot_;
    for (std::uint32_t c = 0; c < 2; ++c) {
        Spu2Core& core = cores[c];
        core.voices = saved.voices[c];
        core.endFlags = saved.endFlags[c];
        core.keyOnPending = saved.keyOnPending[c];
        core.keyOffPending = saved.keyOffPending[c];
        core.noiseLevel = saved.noiseLevel[c];
        core.noiseTimer = saved.noiseTimer[c];
        std::copy_n(saved.addresses[c].begin(), kSpu2VoiceAddressWords, &reg(c, kSpu2VoiceAddresses));
    }
    keyOns = saved.keyOns;
    blocksDecoded = saved.blocksDecoded;
}

namespace {

// Apart from noteBlockRead, which runs for every block a run's voices read: growing the list
// would otherwise make every call save and restore registers.
[[gnu::noinline]] void logWatchedRead(Spu2RunLog& log, std::uint32_t first) {
    log.reads.push_back({log.sample, first});
}

}  // namespace

void Spu2::noteBlockRead(std::uint32_t first) {
    Spu2RunLog& log = *runLog_;
    if (log.watch.words[0] - first < 8 || log.watch.words[1] - first < 8) [[unlikely]]
        logWatchedRead(log, first);
    for (std::uint32_t r = 0; r < log.writtenCount; ++r)
        if (first < log.written[r][1] && first + 8 > log.written[r][0]) log.hazard = true;
}

void Spu2::replayRunReads(std::uint32_t sample) {
    for (const auto& [readSample, first] : runLog_->reads)
        if (readSample == sample) checkIrqRange(first, 8);
}

void Spu2::renderRunVoices(std::uint32_t samples) {
    runLog_->reads.clear();
    for (std::uint32_t c = 0; c < 2; ++c)
        if ((reg(c, kSpu2Attributes) & kSpu2AttrCoreOn) != 0) renderVoices(c, samples, runs_[c], nullptr);
}

std::uint32_t Spu2::mixRunSample(std::uint32_t c, std::uint32_t input, std::uint32_t sample) {
    if ((reg(c, kSpu2Attributes) & kSpu2AttrCoreOn) == 0) return 0;
    const Spu2VoiceRun& run = runs_[c];
    const std::uint32_t f = static_cast<std::uint32_t>(frames & 0x1FF);
    storeSoundWord(kSpu2Voice1Ring + kSpu2RingCoreStride * c + f, static_cast<std::uint16_t>(run.rings[0][sample]),
                   run.settings.irqWatch);
    storeSoundWord(kSpu2Voice3Ring + kSpu2RingCoreStride * c + f, static_cast<std::uint16_t>(run.rings[1][sample]),
                   run.settings.irqWatch);
    return finishCoreSample(
        c, input, {run.sums[0][sample], run.sums[1][sample], run.sums[2][sample], run.sums[3][sample]}, run.settings);
}

std::uint64_t Spu2::mixRun(std::uint64_t wanted) {
    // A run ends where the output goes to the sink, which may do anything.
    const std::uint64_t untilFlush = (kSpu2OutputBlockValues - output.size() + 1) / 2;
    const auto samples = static_cast<std::uint32_t>(std::min<std::uint64_t>({wanted, kSpu2RunSamples, untilFlush}));
    if (trace || samples < 2) {
        tickBlock();
        return 1;
    }
    Spu2RunLog& log = runLogStore_;
    log.watch = irqWatch();
    log.hazard = false;
    log.written[0] = {kRingsFirst, kRingsEnd};
    log.writtenCount = 1;
    for (std::uint32_t c = 0; c < 2; ++c) {
        runs_[c].settings = coreSettings(c);
        const Spu2ReverbArea& area = runs_[c].settings.reverbArea;
        if ((reg(c, kSpu2Attributes) & kSpu2AttrCoreOn) != 0 && runs_[c].settings.reverbWrites)
            log.written[log.writtenCount++] = {area.start, static_cast<std::uint32_t>(area.start + area.size)};
    }

    saveRunSnapshot();
    runLog_ = &log;
    renderRunVoices(samples);
    if (log.hazard) {
        runLog_ = nullptr;
        restoreRunSnapshot();
        for (std::uint32_t k = 0; k < samples; ++k) tickBlock();
        return samples;
    }
    for (std::uint32_t k = 0; k < samples; ++k) {
        mixFrame(&k);
        const bool last = k + 1 == samples;
        if (!last && deferredIrqCallbacks_ > 0 && irqCallback) {
            restoreRunSnapshot();
            renderRunVoices(k + 1);
            runLog_ = nullptr;
            endFrame();
            return k + 1;
        }
        // The callbacks and the sink run outside the run.
        if (last) runLog_ = nullptr;
        endFrame();
    }
    return samples;
}

}  // namespace korvo::iop
