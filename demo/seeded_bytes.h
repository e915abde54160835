#pragma once
// The one seeded generator of the demo, the tests and the benchmarks: the same seed gives the
// same bytes and the same draws on every machine.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace korvo::demo {

// splitmix64: tiny, portable, and good enough that no two demo files look alike.
struct SeededBytes {
    std::uint64_t state;
    explicit SeededBytes(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Each value gives 8 bytes, lowest first; a piece that is not a multiple of 8 drops the
    // rest of its last value, so streamed pieces must be whole multiples of 8 but the last.
    void fill(char* out, std::size_t size) {
        std::size_t i = 0;
        if constexpr (std::endian::native == std::endian::little) {
            for (; i + 8 <= size; i += 8) {
                const std::uint64_t v = next();
                std::memcpy(out + i, &v, 8);
            }
        }
        for (; i < size; i += 8) {
            std::uint64_t v = next();
            for (std::size_t b = 0; b < 8 && i + b < size; ++b, v >>= 8) out[i + b] = static_cast<char>(v & 0xFF);
        }
    }
    void fill(std::string& out, std::size_t size) {
        out.resize(size);
        fill(out.data(), size);
    }
    // Draws for generated programs and cases; below(0) is 0.
    std::uint32_t word() { return static_cast<std::uint32_t>(next()); }
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(next() % n); }
    std::uint32_t between(std::uint32_t low, std::uint32_t high) { return low + below(high - low + 1); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    template <typename T>
    void shuffle(std::vector<T>& items) {
        for (std::size_t i = items.size(); i > 1; --i)
            std::swap(items[i - 1], items[below(static_cast<std::uint32_t>(i))]);
    }
};

// FNV-1a-64 of a text: a stable seed per file name.
inline std::uint64_t seedOf(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

}  // namespace korvo::demo
