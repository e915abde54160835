#pragma once
// Reading captured frames back for the window tests: PNG files as RGB pixels, compared with
// a small tolerance for the rounding of colours on their way to the screen.

#include <gtest/gtest.h>
#include <imgui.h>
#include <stb/stb_image.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

namespace korvo::test {

using Rgb = std::array<int, 3>;

inline Rgb rgbOf(const ImVec4& c) {
    return {static_cast<int>(c.x * 255 + 0.5f), static_cast<int>(c.y * 255 + 0.5f), static_cast<int>(c.z * 255 + 0.5f)};
}

inline bool near(const Rgb& a, const Rgb& b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 2) return false;
    return true;
}

struct Png {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    // The different colours on a grid of every step-th pixel: a flat image has one.
    std::size_t distinctColours(int step) const {
        std::set<Rgb> colours;
        for (int y = 0; y < height; y += step)
            for (int x = 0; x < width; x += step) colours.insert(at(x, y));
        return colours.size();
    }
    // The pixels near the colour.
    int count(const Rgb& colour) const {
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) n += near(at(x, y), colour);
        return n;
    }
};

inline Png readPng(const std::filesystem::path& file) {
    Png png;
    int channels = 0;
    if (unsigned char* pixels = stbi_load(file.c_str(), &png.width, &png.height, &channels, 4)) {
        png.rgba.assign(pixels, pixels + static_cast<std::size_t>(png.width) * png.height * 4);
        stbi_image_free(pixels);
    }
    return png;
}

// KORVO_TEST_SHOTS names a folder that keeps the captures for a look by eye.
inline void keepShot(const std::filesystem::path& file) {
    if (const char* keep = std::getenv("KORVO_TEST_SHOTS"))
        std::filesystem::copy_file(file, std::filesystem::path(keep) / file.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
}

}  // namespace korvo::test
