#include "launcher/wizard_style.h"

#include <stb/stb_truetype.h>

#include <cstdint>
#include <fstream>

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

constexpr std::uintmax_t kMaxFontBytes = 1048576;

// The file whole into a buffer of Dear ImGui's allocator, handed to the atlas; false leaves
// nothing allocated.
bool addFontFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 1 || static_cast<std::uintmax_t>(size) > kMaxFontBytes) return false;
    in.seekg(0);
    void* buffer = ImGui::MemAlloc(static_cast<std::size_t>(size));
    if (!buffer || !in.read(static_cast<char*>(buffer), size)) {
        ImGui::MemFree(buffer);
        return false;
    }
    // The atlas stops the program on a file that is no font; such a file counts as missing.
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    const int offset = size < 12 ? -1 : stbtt_GetFontOffsetForIndex(bytes, 0);
    stbtt_fontinfo info;
    if (offset < 0 || !stbtt_InitFont(&info, bytes, offset)) {
        ImGui::MemFree(buffer);
        return false;
    }
    ImGuiIO& io = ImGui::GetIO();
    ImFont* font = io.Fonts->AddFontFromMemoryTTF(buffer, static_cast<int>(size), 16.0f);
    if (!font) return false;  // the atlas owns the buffer either way
    io.FontDefault = font;
    return true;
}

}  // namespace

void applyWizardStyle() {
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(20, 14);
    style.WindowRounding = 6;
    style.FramePadding = ImVec2(12, 7);
    style.FrameRounding = 5;
    style.ItemSpacing = ImVec2(9, 9);
    style.Colors[ImGuiCol_WindowBg] = ImVec4(0.10f, 0.11f, 0.13f, 1.00f);
    style.Colors[ImGuiCol_Button] = ImVec4(0.19f, 0.22f, 0.27f, 1.00f);
    style.Colors[ImGuiCol_ButtonHovered] = ImVec4(0.25f, 0.30f, 0.37f, 1.00f);
    style.Colors[ImGuiCol_Header] = ImVec4(0.20f, 0.25f, 0.32f, 1.00f);
    style.Colors[ImGuiCol_PlotHistogram] = ImVec4(0.25f, 0.65f, 0.45f, 1.00f);
}

bool loadWizardFont(const fs::path& projectRoot) {
    const fs::path relative = "deps/imgui-src/misc/fonts/Roboto-Medium.ttf";
    for (const fs::path& file : {projectRoot / "app" / relative, fs::path("/") / relative})
        if (addFontFile(file)) return true;
    return false;
}

}  // namespace korvo::setup
