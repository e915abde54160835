#pragma once
// The wizard's look: the colours and sizes on top of Dear ImGui's dark style, and its font.

#include <imgui.h>

#include <filesystem>

namespace korvo::setup {

inline constexpr float kButtonHeight = 36;
inline constexpr float kRowButtonMaxWidth = 180;

inline const ImVec4 kPrimaryButton{0.22f, 0.43f, 0.66f, 1.00f};
inline const ImVec4 kPrimaryButtonHovered{0.28f, 0.52f, 0.76f, 1.00f};
inline const ImVec4 kDestructiveButton{0.62f, 0.21f, 0.24f, 1.00f};
inline const ImVec4 kDestructiveButtonHovered{0.74f, 0.26f, 0.30f, 1.00f};
inline const ImVec4 kErrorText{0.95f, 0.30f, 0.30f, 1.00f};
inline const ImVec4 kFailureText{0.95f, 0.25f, 0.25f, 1.00f};
inline const ImVec4 kSuccessText{0.25f, 0.85f, 0.45f, 1.00f};
inline const ImVec4 kFolderBoxBackground{0.14f, 0.17f, 0.21f, 1.00f};

// The window's padding, roundings, spacing and colours (the dark colours are set before).
void applyWizardStyle();

// Roboto-Medium.ttf at 16 pixels from the release (or the fixed fallback folder) as the
// default font; without a usable file Dear ImGui's built-in font stays. True when loaded.
bool loadWizardFont(const std::filesystem::path& projectRoot);

}  // namespace korvo::setup
