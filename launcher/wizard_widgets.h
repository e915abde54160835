#pragma once
// The drawing helpers every wizard page uses.

#include "launcher/wizard_session.h"

#include <imgui.h>

#include <cstdint>
#include <string>

namespace korvo::setup {

inline constexpr std::uint16_t kBackClicked = 1u << 0;
inline constexpr std::uint16_t kPrimaryClicked = 1u << 8;

// The text as one wrapped line in the error colour; nothing for an empty text.
void drawErrorText(const std::string& text);

// Ends the page body and draws the right-aligned row of a back button and a primary button
// (either may be null). Bit 0 of the answer: back clicked; bit 8: primary clicked.
std::uint16_t wizardButtonRow(Wizard& w, const char* back, const char* primary, bool enabled, bool destructive);

// A 36 by 36 button with a folder outline; the identifier begins with "##".
bool iconButton(const char* id, const char* tooltip);

// The label of a primary button, or its busy label while a job runs.
inline const char* busyLabel(const Wizard& w, const char* label, const char* busy) {
    return w.jobRunning ? busy : label;
}

// A text field as high as the buttons beside it, of the given width. True when edited.
bool wizardField(const char* id, std::array<char, kFieldBytes>& field, float width);

// A button of automatic width, 36 high.
bool wideButton(const char* label);

// Wrapped text, and wrapped text in a colour.
void lineText(const std::string& text);
void colouredLine(const ImVec4& colour, const std::string& text);

}  // namespace korvo::setup
