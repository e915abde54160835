#pragma once
// The SPU2 sound processor as the IOP sees it: 2 MiB of sound memory, two cores of 24
// voices, a window of 16-bit registers, DMA in and out of sound memory (block transfers and
// streamed auto-DMA input), IRQ address watching and a stereo output delivered to a sink.
// IopMemory owns one and routes its register window and DMA channels here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace korvo::iop {

inline constexpr std::uint32_t kSpu2SoundRamWords = 0x100000;
inline constexpr std::uint32_t kSpu2AddressMask = 0xFFFFF;
inline constexpr std::uint32_t kSpu2RegisterBytes = 0x800;
inline constexpr std::uint32_t kSpu2VoiceCount = 24;
inline constexpr std::uint32_t kSpu2VoiceMask = 0xFFFFFF;
inline constexpr std::uint64_t kSpu2CyclesPerSample = 768;
inline constexpr std::size_t kSpu2OutputBlockValues = 512;
inline constexpr std::size_t kSpu2QueueChunkFrames = 1024;

// Register roles, as offsets in core 0's layout (see spu2RegisterSlot).
inline constexpr std::uint32_t kSpu2VoiceRegisterEnd = 0x180;
inline constexpr std::uint32_t kSpu2PitchModulation = 0x180;
inline constexpr std::uint32_t kSpu2NoiseEnable = 0x184;
inline constexpr std::uint32_t kSpu2VoiceRoutingDryLeft = 0x188;
inline constexpr std::uint32_t kSpu2VoiceRoutingWetLeft = 0x18C;
inline constexpr std::uint32_t kSpu2VoiceRoutingDryRight = 0x190;
inline constexpr std::uint32_t kSpu2VoiceRoutingWetRight = 0x194;
inline constexpr std::uint32_t kSpu2MixRouting = 0x198;
inline constexpr std::uint32_t kSpu2Attributes = 0x19A;
inline constexpr std::uint32_t kSpu2IrqAddress = 0x19C;
inline constexpr std::uint32_t kSpu2KeyOn = 0x1A0;
inline constexpr std::uint32_t kSpu2KeyOff = 0x1A4;
inline constexpr std::uint32_t kSpu2TransferAddress = 0x1A8;
inline constexpr std::uint32_t kSpu2DataPort = 0x1AC;
inline constexpr std::uint32_t kSpu2AutoDma = 0x1B0;
inline constexpr std::uint32_t kSpu2VoiceAddresses = 0x1C0;
inline constexpr std::uint32_t kSpu2VoiceAddressesEnd = 0x2E0;
inline constexpr std::uint32_t kSpu2ReverbStart = 0x2E0;
inline constexpr std::uint32_t kSpu2ReverbEnd = 0x33C;
inline constexpr std::uint32_t kSpu2EndFlags = 0x340;
inline constexpr std::uint32_t kSpu2Status = 0x344;
inline constexpr std::uint32_t kSpu2MasterVolume = 0x760;
inline constexpr std::uint32_t kSpu2ReverbReturnVolume = 0x764;
inline constexpr std::uint32_t kSpu2ExternalVolume = 0x768;
inline constexpr std::uint32_t kSpu2StreamVolume = 0x76C;
inline constexpr std::uint32_t kSpu2CurrentMasterVolume = 0x770;
inline constexpr std::uint32_t kSpu2ReverbCoefficients = 0x774;
inline constexpr std::uint32_t kSpu2IrqFlags = 0x7C2;  // one register for both cores

inline constexpr std::uint16_t kSpu2AttrCoreOn = 0x8000;
inline constexpr std::uint16_t kSpu2AttrReverbWrites = 0x0080;
inline constexpr std::uint16_t kSpu2AttrIrqOn = 0x0040;
inline constexpr std::uint16_t kSpu2AttrDmaMode = 0x0030;
inline constexpr std::uint16_t kSpu2StatusDmaReady = 0x0080;
inline constexpr std::uint16_t kSpu2StatusDmaBusy = 0x0400;

// A register offset's core and its offset in core 0's layout. Offsets 0x400-0x7FF repeat
// core 0's layout for core 1, except the block 0x760-0x7AF where core 1 sits 0x28 higher.
struct Spu2RegisterSlot {
    std::uint32_t core = 0;
    std::uint32_t field = 0;
    bool operator==(const Spu2RegisterSlot&) const = default;
};
Spu2RegisterSlot spu2RegisterSlot(std::uint32_t offset);

// Where a core's register of core-0 offset `field` lies. Inline: the mixer reads its
// registers through this for every voice of every sample.
inline constexpr std::uint32_t kSpu2CoreStride = 0x400;
inline constexpr std::uint32_t kSpu2UpperBlockStart = 0x760;
inline constexpr std::uint32_t kSpu2UpperBlockStride = 0x28;
inline std::uint32_t spu2RegisterOffset(std::uint32_t core, std::uint32_t field) {
    return field >= kSpu2UpperBlockStart ? field + core * kSpu2UpperBlockStride : field + core * kSpu2CoreStride;
}

// A 20-bit address register pair: bits 16-19 in the first word's low 4 bits, then bits 0-15.
inline std::uint32_t spu2JoinAddress(std::uint16_t high, std::uint16_t low) {
    return (static_cast<std::uint32_t>(high & 0xF) << 16) | low;
}

// The word after `address` in sound memory; the last word wraps to the first.
std::uint32_t spu2NextWordAddress(std::uint32_t address);

// IOP cycles until a transfer counts as done: a stream ends when it has drained to 256
// queued frames; a block transfer takes 2 cycles a word, at least 64.
std::uint64_t spu2DmaCycles(bool autoDma, std::size_t queuedFrames, std::uint32_t words);

// Samples made by `cycles` more IOP cycles from `remainder`, and the cycles left over.
struct Spu2ClockStep {
    std::uint64_t samples = 0;
    std::uint64_t remainder = 0;
};
Spu2ClockStep spu2ClockStep(std::uint64_t cycles, std::uint64_t remainder);

// The SPU2's own reading of QARN_SPU2_TRACE, made at each construction: on when set, not
// empty and not exactly "0".
bool spu2TraceRequested(const char* value);

// Streamed stereo frames (left in bits 0-15, right in 16-31), first in first out. Frames
// live in fixed chunks so that streaming never moves queued data.
class Spu2FrameQueue {
public:
    void push(std::uint32_t frame);
    std::uint32_t front() const;
    void pop();
    void clear();
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

private:
    std::deque<std::array<std::uint32_t, kSpu2QueueChunkFrames>> chunks_;
    std::size_t head_ = 0;  // index of the first frame in the first chunk
    std::size_t count_ = 0;
};

struct Spu2Volume {
    std::uint16_t setting = 0;
    std::int16_t current = 0;
    std::uint32_t counter = 0;
};

// The predictors of a voice's ADPCM decoding, newest first, carried from block to block.
struct Spu2Predictors {
    std::int32_t p1 = 0;
    std::int32_t p2 = 0;
    bool operator==(const Spu2Predictors&) const = default;
};

struct Spu2Voice {
    Spu2Volume volumeLeft;
    Spu2Volume volumeRight;
    std::int32_t envelopePhase = 0;  // 0 off, 1 attack, 2 decay, 3 sustain, 4 release
    std::int16_t envelopeLevel = 0;
    std::uint32_t envelopeCounter = 0;
    std::uint32_t address = 0;
    std::uint32_t pitchCounter = 0;
    std::array<std::int16_t, 28> decoded{};
    std::array<std::int16_t, 4> history{};
    std::int32_t decodedIndex = 28;
    std::uint8_t blockFlags = 0;
    std::int32_t predictor1 = 0;
    std::int32_t predictor2 = 0;
    bool loopSetByRegister = false;
};

struct Spu2Core {
    std::array<Spu2Voice, kSpu2VoiceCount> voices{};
    Spu2Volume masterLeft;
    Spu2Volume masterRight;
    std::uint32_t keyOnPending = 0;
    std::uint32_t keyOffPending = 0;
    std::uint32_t endFlags = kSpu2VoiceMask;
    std::uint32_t noiseLevel = 1;
    std::int32_t noiseTimer = 0;
    bool dmaActive = false;
    bool autoDma = false;
    Spu2FrameQueue dmaQueue;
    std::uint32_t inputCounter = 0;
    std::uint32_t reverbPosition = 0;
    std::int16_t reverbOutLeft = 0;
    std::int16_t reverbOutRight = 0;
    std::int32_t reverbInLeft = 0;
    std::int32_t reverbInRight = 0;
};

struct Spu2Statistics {
    std::uint64_t frames = 0;
    std::uint64_t nonzeroFrames = 0;
    std::uint64_t dmaWrites = 0;
    std::uint64_t dmaReads = 0;
    std::uint64_t dmaBytes = 0;
    std::uint64_t keyOns = 0;
    std::uint64_t blocksDecoded = 0;
    std::uint64_t irqs = 0;
};

// The words the two cores watch for their IRQ, read once where no callback can change them
// between the accesses checked (inside a mix). An address past sound memory watches nothing.
inline constexpr std::uint32_t kSpu2Unwatched = 0xFFFFFFFFu;

struct Spu2IrqWatch {
    std::array<std::uint32_t, 2> words{kSpu2Unwatched, kSpu2Unwatched};
    bool watches(std::uint32_t word) const { return word == words[0] || word == words[1]; }
};

// The reverb's work area, from the start pair and the end register. A start above the end
// collapses the area: every reverb access then hits the start.
struct Spu2ReverbArea {
    std::uint32_t start = 0;
    std::uint64_t size = 1;  // words; 1 when collapsed
    bool collapsed = false;
};

// Where a reverb step's accesses lie in its work area, as offsets from its position already
// wrapped into the area: the filters' previous, source and destination words (left then
// right, first stage then second), the comb taps (left then right of each), and the all-pass
// stages' reads and writes (left then right of each).
struct Spu2ReverbOffsets {
    std::array<std::array<std::uint32_t, 3>, 4> filters{};
    std::array<std::uint32_t, 8> combs{};
    std::array<std::uint32_t, 4> allPassReads{};
    std::array<std::uint32_t, 4> allPassWrites{};
};

// What a core's sample reads of its registers after the voices, read once for a run of
// samples: volumes (signed), the mix routing, and the reverb's area, the offsets of its
// accesses (from the address pairs 0x2E4-0x338), coefficients (0x774-0x786) and write switch.
struct Spu2CoreSettings {
    std::int32_t streamVolumeLeft = 0;
    std::int32_t streamVolumeRight = 0;
    std::int32_t externalVolumeLeft = 0;
    std::int32_t externalVolumeRight = 0;
    std::int32_t reverbReturnLeft = 0;
    std::int32_t reverbReturnRight = 0;
    std::uint16_t mixRouting = 0;
    Spu2IrqWatch irqWatch;  // both cores' watched words
    Spu2ReverbArea reverbArea;
    Spu2ReverbOffsets reverbOffsets;
    std::array<std::int64_t, 10> reverbCoefficients{};
    bool reverbWrites = false;
};

// Samples mixed at most at once, voice by voice (see Spu2::mixRun).
inline constexpr std::uint32_t kSpu2RunSamples = kSpu2OutputBlockValues / 2;

// A core's voices over a run of samples: the noise value of each sample, the four sums (dry
// left, dry right, wet left, wet right) and the clamped outputs of voices 1 and 3, which go
// to their rings.
struct Spu2VoiceRun {
    Spu2CoreSettings settings;
    std::array<std::int32_t, kSpu2RunSamples> noise{};
    std::array<std::array<std::int32_t, kSpu2RunSamples>, 4> sums{};
    std::array<std::array<std::int16_t, kSpu2RunSamples>, 2> rings{};
};

// What a run learns while its voices render: blocks read that hold a watched word (checked
// later, in their own sample), and whether a voice read words the mix writes.
struct Spu2RunLog {
    Spu2IrqWatch watch;
    std::array<std::array<std::uint32_t, 2>, 3> written{};  // [first, end) ranges
    std::uint32_t writtenCount = 0;
    std::uint32_t sample = 0;
    bool hazard = false;
    std::vector<std::array<std::uint32_t, 2>> reads;  // the sample, the first word of the block
};

// What rendering a run's voices changes, kept to put it back: voices, key masks, noise, end
// flags, the voices' address registers and two counters.
inline constexpr std::uint32_t kSpu2VoiceAddressWords = (kSpu2VoiceAddressesEnd - kSpu2VoiceAddresses) / 2;
struct Spu2RunSnapshot {
    std::array<std::array<Spu2Voice, kSpu2VoiceCount>, 2> voices{};
    std::array<std::uint32_t, 2> endFlags{}, keyOnPending{}, keyOffPending{}, noiseLevel{};
    std::array<std::int32_t, 2> noiseTimer{};
    std::array<std::array<std::uint16_t, kSpu2VoiceAddressWords>, 2> addresses{};
    std::uint64_t keyOns = 0;
    std::uint64_t blocksDecoded = 0;
};

// The blocks a voice of a run will take, decoded ahead two voices at a time (see
// spu2DecodeAdpcmPair). Each is taken only where the voice stands at the block it was
// decoded for, with the predictors it was decoded from; none outlives the run's voices.
inline constexpr std::uint32_t kSpu2BlocksAhead = 32;
struct Spu2BlocksAhead {
    struct Block {
        std::uint32_t first = 0;  // the block's first word
        Spu2Predictors before, after;
        std::uint8_t flags = 0;
        std::array<std::int16_t, 28> samples{};
    };
    std::uint32_t count = 0;
    std::uint32_t taken = 0;
    std::array<Block, kSpu2BlocksAhead> blocks{};
};

using Spu2SampleSink = std::function<void(const std::int16_t* samples, std::size_t count)>;
using Spu2IrqCallback = std::function<void()>;

class Spu2 {
public:
    std::vector<std::uint16_t> soundRam;
    std::array<std::uint16_t, kSpu2RegisterBytes / 2> registerImage{};
    std::array<Spu2Core, 2> cores{};
    std::vector<std::int16_t> output;
    Spu2SampleSink sampleSink;
    Spu2IrqCallback irqCallback;
    std::uint64_t cycleRemainder = 0;
    std::uint64_t frames = 0;
    std::uint64_t nonzeroFrames = 0;
    std::uint64_t dmaWrites = 0;
    std::uint64_t dmaReads = 0;
    std::uint64_t dmaBytes = 0;
    std::uint64_t keyOns = 0;
    std::uint64_t blocksDecoded = 0;
    std::uint64_t irqs = 0;
    bool trace = false;
    std::uint64_t registerWrites = 0;
    std::array<std::uint64_t, 2> dataPortWrites{};

    Spu2();
    Spu2(const Spu2&) = delete;
    Spu2& operator=(const Spu2&) = delete;

    static void create(std::unique_ptr<Spu2>& owner);
    static void destroy(std::unique_ptr<Spu2>& owner);

    void reset();
    std::uint16_t readRegister(std::uint32_t offset);
    void writeRegister(std::uint32_t offset, std::uint16_t value);
    // What a register reads back, without the data port's transfer.
    std::uint16_t peekRegister(std::uint32_t offset) const;

    void dmaTransfer(std::uint32_t core, bool toSoundRam, std::uint8_t* memory, std::uint32_t words);
    std::uint64_t dmaCycles(std::uint32_t core, std::uint32_t words) const;
    void completeDma(std::uint32_t core);
    void cancelDma(std::uint32_t core);
    void cancelAutoDma(std::uint32_t core);

    void setSampleSink(Spu2SampleSink sink);
    void setIrqCallback(Spu2IrqCallback callback);
    Spu2Statistics statistics() const;
    void checkIrq(std::uint32_t wordAddress);

    // The sample clock and mixer (spu2_sound.cpp), the voices (spu2_voice.cpp) and the reverb
    // (spu2_reverb.cpp).
    void advance(std::uint64_t cycles);
    std::int64_t cyclesUntilNextSample() const;
    void flushOutput();
    void tickBlock();
    std::uint32_t mixCore(std::uint32_t core, std::uint32_t input);
    void keyOn(std::uint32_t core);
    std::int32_t stepVoice(std::uint32_t core, std::uint32_t voice, std::int32_t previous);
    void decodeAdpcmBlock(std::uint32_t core, std::uint32_t voice);
    void updateEnvelope(std::uint32_t core, std::uint32_t voice);
    void processReverb(std::uint32_t core, std::int32_t wetLeft, std::int32_t wetRight);

    // A core's register by its core-0 offset.
    std::uint16_t& reg(std::uint32_t core, std::uint32_t field) {
        return registerImage[spu2RegisterOffset(core, field) / 2];
    }
    std::uint16_t reg(std::uint32_t core, std::uint32_t field) const {
        return registerImage[spu2RegisterOffset(core, field) / 2];
    }
    std::uint32_t transferAddress(std::uint32_t core) const;
    void setTransferAddress(std::uint32_t core, std::uint32_t address);

    // A 24-voice bit mask held in a register pair (voices 0-15, then 16-23).
    std::uint32_t voiceMask(std::uint32_t core, std::uint32_t field) const {
        return (reg(core, field) | (std::uint32_t{reg(core, field + 2)} << 16)) & kSpu2VoiceMask;
    }

    // The IRQ check of a sound-memory access, made only where a core watches that word (the
    // mixer makes dozens of accesses a sample; almost none hit a watched word).
    void checkIrqIfWatched(std::uint32_t wordAddress) {
        wordAddress &= kSpu2AddressMask;
        if (watchedBy(0, wordAddress, 1) || watchedBy(1, wordAddress, 1)) checkIrq(wordAddress);
    }
    // A store of the sound generation, after its IRQ check.
    void storeSoundWord(std::uint32_t wordAddress, std::uint16_t value) {
        checkIrqIfWatched(wordAddress);
        soundRam[wordAddress & kSpu2AddressMask] = value;
    }
    // The same with the words watched already read.
    void storeSoundWord(std::uint32_t wordAddress, std::uint16_t value, const Spu2IrqWatch& watch) {
        wordAddress &= kSpu2AddressMask;
        if (watch.watches(wordAddress)) checkIrq(wordAddress);
        soundRam[wordAddress] = value;
    }
    // The same for the words first … first + count - 1 (not wrapping), checked in that order.
    void checkIrqRange(std::uint32_t first, std::uint32_t count) {
        if (!watchedBy(0, first, count) && !watchedBy(1, first, count)) return;
        for (std::uint32_t k = 0; k < count; ++k) checkIrq(first + k);
    }

    Spu2IrqWatch irqWatch() const { return {{watchedWord(0), watchedWord(1)}}; }

private:
    // The word a core watches for its IRQ; kSpu2Unwatched while its IRQ is off.
    std::uint32_t watchedWord(std::uint32_t core) const {
        if ((reg(core, kSpu2Attributes) & kSpu2AttrIrqOn) == 0) return kSpu2Unwatched;
        return spu2JoinAddress(reg(core, kSpu2IrqAddress), reg(core, kSpu2IrqAddress + 2));
    }
    bool watchedBy(std::uint32_t core, std::uint32_t first, std::uint32_t count) const {
        const std::uint32_t watched = watchedWord(core);
        return watched != kSpu2Unwatched && watched - first < count;
    }

    // While a sample is being mixed the IRQ callbacks wait for its end, so that a callback
    // (which may cancel a DMA, write registers or replace itself) never runs under the mixer.
    class IrqDeferral {
    public:
        explicit IrqDeferral(Spu2& spu) : spu_(spu) { ++spu_.irqDeferDepth_; }
        ~IrqDeferral() { --spu_.irqDeferDepth_; }
        IrqDeferral(const IrqDeferral&) = delete;
        IrqDeferral& operator=(const IrqDeferral&) = delete;

    private:
        Spu2& spu_;
    };
    std::uint32_t irqDeferDepth_ = 0;
    std::uint64_t deferredIrqCallbacks_ = 0;
    void callIrqCallback();
    void deliverDeferredIrqCallbacks();

    std::uint32_t mixCoreSample(std::uint32_t core, std::uint32_t input);
    // The part of a core's sample after its voices: the sums into their rings, the streamed
    // input, the reverb and the master volume.
    std::uint32_t finishCoreSample(std::uint32_t core, std::uint32_t input, const std::array<std::int32_t, 4>& sums,
                                   const Spu2CoreSettings& settings);
    Spu2CoreSettings coreSettings(std::uint32_t core) const;
    void processReverb(std::uint32_t core, std::int32_t wetLeft, std::int32_t wetRight,
                       const Spu2CoreSettings& settings);
    // Key on and the noise generator for `samples` samples of a core, then its 24 voices one
    // after another over them, into `run`. With `ringIndex` set (one sample), voices 1 and 3
    // are stored into their rings at that index as they are made.
    void renderVoices(std::uint32_t core, std::uint32_t samples, Spu2VoiceRun& run, const std::uint32_t* ringIndex);
    // One voice over a run of samples: its outputs (unless `out` is null: nothing reads them),
    // and those scaled by its volumes added into the two sums (its volumes swept first when
    // `sweep` is set).
    void renderVoiceRun(std::uint32_t core, std::uint32_t voice, std::uint32_t samples, const Spu2VoiceRun& run,
                        const std::int32_t* previous, std::int32_t* out, std::int32_t* leftSum, std::int32_t* rightSum,
                        bool sweep);
    template <bool noise, bool modulated, bool keepsOut>
    void renderVoiceRunAs(std::uint32_t core, std::uint32_t voice, std::uint32_t samples, const Spu2VoiceRun& run,
                          const std::int32_t* previous, std::int32_t* out, std::int32_t* leftSum,
                          std::int32_t* rightSum, bool sweep);
    // The voice's next block, decoded into the 28 samples at `decoded`.
    void decodeAdpcmBlock(std::uint32_t core, std::uint32_t voice, std::int16_t* decoded);
    // The IRQ check (or its note in a run's log) of a block the voice reads.
    void noteVoiceBlock(std::uint32_t first);
    // What taking a block does to the voice after its decoding: its flags, the loop address
    // on a loop start, the next block's address.
    void finishVoiceBlock(std::uint32_t core, std::uint32_t voice, std::uint32_t first, std::uint8_t flags);
    // The blocks a core's voices will take over `samples` samples, decoded ahead; and the
    // next of them taken by a voice into `decoded`, false where there is none.
    void decodeBlocksAhead(std::uint32_t core, std::uint32_t samples);
    bool takeBlockAhead(std::uint32_t core, std::uint32_t voice, std::int16_t* decoded);
    std::uint32_t blocksWanted(std::uint32_t core, std::uint32_t voice, std::uint32_t samples) const;
    std::array<Spu2BlocksAhead, kSpu2VoiceCount> blocksAhead_{};
    // The samples taken past a block's end, decoding the blocks that follow.
    void stepAcrossBlocks(std::uint32_t core, std::uint32_t voice, std::uint32_t counter);

    // Mixes up to `wanted` samples (spu2_run.cpp): the voices of both cores first, each over
    // the whole run, then the rest of each sample in order. Returns the samples mixed.
    std::uint64_t mixRun(std::uint64_t wanted);
    // A frame of both cores into the output, from their voices (runSample null) or from
    // sample *runSample of the voices already rendered for a run.
    void mixFrame(const std::uint32_t* runSample);
    // After a frame: the deferred IRQ callbacks, a full output block to the sink, the trace.
    void endFrame();
    std::uint32_t mixRunSample(std::uint32_t core, std::uint32_t input, std::uint32_t sample);
    void replayRunReads(std::uint32_t sample);
    void noteBlockRead(std::uint32_t first);
    void runLogSample(std::uint32_t sample) { runLog_->sample = sample; }
    void saveRunSnapshot();
    void restoreRunSnapshot();
    void renderRunVoices(std::uint32_t samples);
    Spu2RunLog* runLog_ = nullptr;  // set while a run renders its voices and mixes its samples
    Spu2RunLog runLogStore_;
    Spu2RunSnapshot runSnapshot_;
    std::array<Spu2VoiceRun, 2> runs_{};
    void traceStatus() const;
    void stopCore(std::uint32_t core);
    void cancelTransfer(std::uint32_t core);
    std::uint16_t dataPortRead(std::uint32_t core);
};

}  // namespace korvo::iop
