// One second of SPU2 output (48000 samples) with both cores busy: 48 voices keyed on playing
// looping ADPCM (every filter) at pitches from 0x0600 to 0x2B85 (about 1.6 source samples an
// output sample on average), reverb on in both cores, the IRQ watch on. Timed, on one thread,
// against the real-time second it stands for; the processor time of the same runs is shown
// beside it. Target: at least 50 times faster than real time.
//
// Speed work must not change a sample: the output of every run and the sound memory it
// leaves behind are hashed and, for the one-second run, compared with the digest recorded
// when the mixer was first measured. A mismatch fails the benchmark whatever its speed.
//
//   korvo-bench-spu2 [--seconds 1] [--runs 5]

#include "bench/bench_support.h"
#include "lift/iop/fnv1a64.h"
#include "lift/iop/machine/spu2.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using korvo::iop::Spu2;

constexpr std::uint32_t kSampleBase = 0x20000;
constexpr std::uint32_t kBlocksPerSound = 64;
constexpr std::uint64_t kOneSecondDigest = 0x976F90205BD9CB78;

// FNV-1a over 16-bit values, low byte first.
struct Digest {
    std::uint64_t value = korvo::iop::kFnv1a64Basis;
    void add(std::uint16_t word) {
        value = korvo::iop::fnv1a64Step(value, static_cast<std::uint8_t>(word & 0xFF));
        value = korvo::iop::fnv1a64Step(value, static_cast<std::uint8_t>(word >> 8));
    }
};

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void write(Spu2& spu, std::uint32_t core, std::uint32_t field, std::uint16_t value) {
    spu.writeRegister(korvo::iop::spu2RegisterOffset(core, field), value);
}

// Eight looping sounds of 64 blocks with seeded nibbles, every filter and several shifts.
void writeSounds(Spu2& spu) {
    std::uint32_t seed = 12345;
    for (std::uint32_t sound = 0; sound < 8; ++sound) {
        for (std::uint32_t block = 0; block < kBlocksPerSound; ++block) {
            const std::uint32_t address = kSampleBase + (sound * kBlocksPerSound + block) * 8;
            std::uint16_t flags = block == 0 ? 4 : 0;
            if (block + 1 == kBlocksPerSound) flags = 3;
            spu.soundRam[address] = static_cast<std::uint16_t>((flags << 8) | ((block % 5) << 4) | (4 + block % 6));
            for (std::uint32_t k = 1; k < 8; ++k) {
                seed = seed * 1103515245 + 12345;
                spu.soundRam[address + k] = static_cast<std::uint16_t>(seed >> 16);
            }
        }
    }
}

void setUp(Spu2& spu) {
    writeSounds(spu);
    for (std::uint32_t core = 0; core < 2; ++core) {
        write(spu, core, korvo::iop::kSpu2Attributes, 0xC0C0);  // core on, reverb writes, IRQ watch
        write(spu, core, korvo::iop::kSpu2IrqAddress, 0x000F);
        write(spu, core, korvo::iop::kSpu2IrqAddress + 2, 0xFFF0);
        for (std::uint32_t v = 0; v < korvo::iop::kSpu2VoiceCount; ++v) {
            const std::uint32_t start = kSampleBase + ((v + core) % 8) * kBlocksPerSound * 8;
            write(spu, core, 16 * v + 0x0, static_cast<std::uint16_t>(0x1000 + 0x80 * v));
            write(spu, core, 16 * v + 0x2, v % 3 == 0 ? 0xC05F : 0x0E00);
            write(spu, core, 16 * v + 0x4, static_cast<std::uint16_t>(0x0600 + 0x1A3 * v));
            write(spu, core, 16 * v + 0x6, 0x3F8A);
            write(spu, core, 16 * v + 0x8, 0x8A4E);
            write(spu, core, korvo::iop::kSpu2VoiceAddresses + 12 * v, static_cast<std::uint16_t>(start >> 16));
            write(spu, core, korvo::iop::kSpu2VoiceAddresses + 12 * v + 2, static_cast<std::uint16_t>(start & 0xFFFF));
        }
        for (const std::uint32_t routing : {0x188u, 0x18Cu, 0x190u, 0x194u}) {
            write(spu, core, routing, 0xFFFF);
            write(spu, core, routing + 2, 0x00FF);
        }
        write(spu, core, korvo::iop::kSpu2PitchModulation, 0x0010);
        write(spu, core, korvo::iop::kSpu2NoiseEnable, 0x0100);
        write(spu, core, korvo::iop::kSpu2MixRouting, 0x0FFF);
        write(spu, core, korvo::iop::kSpu2MasterVolume, 0x3FFF);
        write(spu, core, korvo::iop::kSpu2MasterVolume + 2, 0x3FFF);
        write(spu, core, korvo::iop::kSpu2ReverbReturnVolume, 0x5000);
        write(spu, core, korvo::iop::kSpu2ReverbReturnVolume + 2, 0x5000);
        write(spu, core, korvo::iop::kSpu2ExternalVolume, 0x7FFF);
        write(spu, core, korvo::iop::kSpu2ExternalVolume + 2, 0x7FFF);
        // A room-like reverb over 0x10000 words below the end of sound memory.
        write(spu, core, korvo::iop::kSpu2ReverbStart, 0x000E + core);
        write(spu, core, korvo::iop::kSpu2ReverbStart + 2, 0x0000);
        write(spu, core, korvo::iop::kSpu2ReverbEnd, 0x000E + core);
        for (std::uint32_t pair = 0; pair < 22; ++pair)
            write(spu, core, 0x2E6 + 4 * pair, static_cast<std::uint16_t>(0x0200 + 0x2B0 * pair));
        const std::uint16_t coefficients[] = {0x7080, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0,
                                              0xB4C0, 0x5280, 0x5380, 0x8000, 0x8000};
        for (std::uint32_t k = 0; k < std::size(coefficients); ++k) write(spu, core, 0x774 + 2 * k, coefficients[k]);
        write(spu, core, korvo::iop::kSpu2KeyOn, 0xFFFF);
        write(spu, core, korvo::iop::kSpu2KeyOn + 2, 0x00FF);
    }
}

}  // namespace

int main(int argc, char** argv) try {
    const long seconds = std::max(1L, korvo::bench::numberOption(argc, argv, "seconds", 1));
    const int runs = static_cast<int>(korvo::bench::numberOption(argc, argv, "runs", 5));
    long long checksum = 0;
    std::uint64_t digest = 0;
    std::uint64_t nonzero = 0, blocks = 0;
    double spuSeconds = 1e300;
    double cpuSeconds = 1e300;  // the same runs in processor time: steadier on a busy machine
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<Spu2> spu;
        Spu2::create(spu);
        // The sink only keeps the samples: hashing them waits until the clock has stopped.
        std::vector<std::int16_t> samples;
        samples.reserve(2 * 48000 * static_cast<std::size_t>(seconds));
        spu->setSampleSink([&samples](const std::int16_t* block, std::size_t count) {
            samples.insert(samples.end(), block, block + count);
        });
        setUp(*spu);
        const double cpuStart = threadCpuSeconds();
        spuSeconds =
            std::min(spuSeconds, korvo::bench::bestSeconds(1, [&] {
                         spu->advance(korvo::iop::kSpu2CyclesPerSample * 48000 * static_cast<std::uint64_t>(seconds));
                         spu->flushOutput();
                     }));
        cpuSeconds = std::min(cpuSeconds, threadCpuSeconds() - cpuStart);
        nonzero = spu->statistics().nonzeroFrames;
        blocks = spu->statistics().blocksDecoded;
        Digest runDigest;
        for (const std::int16_t sample : samples) {
            checksum += sample;
            runDigest.add(static_cast<std::uint16_t>(sample));
        }
        for (const std::uint16_t word : spu->soundRam) runDigest.add(word);
        if (run > 0 && runDigest.value != digest) {
            std::fprintf(stderr, "korvo-bench-spu2: run %d gave digest %016llx, run 1 gave %016llx\n", run + 1,
                         static_cast<unsigned long long>(runDigest.value), static_cast<unsigned long long>(digest));
            return 3;
        }
        digest = runDigest.value;
    }
    const double realSeconds = static_cast<double>(seconds);
    const double ratio = realSeconds / spuSeconds;
    std::printf("SPU2: %ld s of output, 48 voices, reverb on, best of %d\n", seconds, runs);
    std::printf("  mixed      %8.4f s (%llu non-zero frames, %llu blocks decoded, checksum %lld)\n", spuSeconds,
                static_cast<unsigned long long>(nonzero), static_cast<unsigned long long>(blocks), checksum);
    std::printf("  processor  %8.4f s (%.1f times faster than real time)\n", cpuSeconds, realSeconds / cpuSeconds);
    std::printf("  real time  %8.4f s\n", realSeconds);
    std::printf("  digest     %016llx", static_cast<unsigned long long>(digest));
    if (seconds == 1 && digest != kOneSecondDigest) {
        std::printf(", recorded %016llx: the output changed\n", static_cast<unsigned long long>(kOneSecondDigest));
        return 3;
    }
    std::printf("%s\n", seconds == 1 ? ", as recorded" : "");
    std::printf("  ratio %.1f times faster than real time, target >= 50: %s\n", ratio, ratio >= 50 ? "met" : "NOT met");
    return ratio >= 50 ? 0 : 1;
} catch (const std::exception& e) {
    std::fprintf(stderr, "korvo-bench-spu2: %s\n", e.what());
    return 2;
}
