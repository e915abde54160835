/*
 * Draws the text lines, buttons and input fields of the wizard's pages, working straight on the
 * current Dear ImGui window. Clicks and edits go back to the caller as return values, and the only
 * wizard state written here is the flag that the page body has ended. The button row relies on the
 * content width, item spacing and job flag noted at the start of the frame. It has to come after
 * the body's widgets, because it closes the region they are drawn in.
 */
#include "launcher/wizard_widgets.h"

#include "launcher/window/imgui_extras.h"
#include "launcher/window/replay.h"
#include "launcher/window/window.h"
#include "launcher/wizard_style.h"

#include <imgui.h>

#include <algorithm>

namespace korvo::setup {

// The text is passed as an argument, never as the format, so a percent sign in a path or message
// is shown as it is.
void lineText(const std::string& text) { ImGui::TextWrapped("%s", text.c_str()); }

void colouredLine(const ImVec4& colour, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    lineText(text);
    ImGui::PopStyleColor();
}

void drawErrorText(const std::string& text) {
    if (!text.empty()) colouredLine(kErrorText, text);
}

std::uint16_t wizardButtonRow(Wizard& w, const char* back, const char* primary, bool enabled, bool destructive) {
    // The disabled block was opened inside the child region, so it must be closed first.
    ImGui::EndDisabled();
    ImGui::EndChild();
    w.bodyEnded = true;
    ImGui::Separator();

    const float spacing = w.itemSpacingX;
    float width = 0;
    float row = 0;
    if (back && primary) {
        // With a content width of 500 and spacing of 9, each button is capped at 180, the row is
        // 369 and starts 131 further right. At 300 each gets 145.5 and the row fills the width, so
        // nothing is shifted.
        width = std::min((w.contentWidth - spacing) / 2, kRowButtonMaxWidth);
        row = 2 * width + spacing;
    } else if (back || primary) {
        width = std::min(w.contentWidth, kRowButtonMaxWidth);
        row = width;
    }
    if (row > 0 && row < w.contentWidth) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w.contentWidth - row));

    bool backClicked = false;
    if (back) {
        ImGui::BeginDisabled(w.jobRunning);
        backClicked = ImGui::Button(back, ImVec2(width, kButtonHeight));
        korvo::window::markItem(back);
        ImGui::EndDisabled();
        if (!primary) return backClicked ? kBackClicked : 0;
        ImGui::SameLine();
    }
    bool primaryClicked = false;
    if (primary) {
        ImGui::PushStyleColor(ImGuiCol_Button, destructive ? kDestructiveButton : kPrimaryButton);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, destructive ? kDestructiveButtonHovered : kPrimaryButtonHovered);
        ImGui::BeginDisabled(!enabled || w.jobRunning);
        primaryClicked = ImGui::Button(primary, ImVec2(width, kButtonHeight));
        korvo::window::markItem(primary);
        ImGui::EndDisabled();
        ImGui::PopStyleColor(2);
    }
    return static_cast<std::uint16_t>((backClicked ? kBackClicked : 0) | (primaryClicked ? kPrimaryClicked : 0));
}

bool iconButton(const char* id, const char* tooltip) {
    const bool clicked = ImGui::Button(id, ImVec2(kButtonHeight, kButtonHeight));
    korvo::window::markItem(id);
    if (korvo::window::isWindowFocused() && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        korvo::window::isItemHoveredFor(korvo::window::kHoverDelayNormal))
        ImGui::SetTooltip("%s", tooltip);
    // This is still the button's corner. The outline spans 9 to 27 across and 11 to 25 down, which
    // centres it in the 36 pixel square.
    const ImVec2 m = ImGui::GetItemRectMin();
    const ImVec2 points[] = {
        {m.x + 9, m.y + 25}, {m.x + 9, m.y + 11}, {m.x + 16, m.y + 11},
        {m.x + 19, m.y + 14}, {m.x + 27, m.y + 14}, {m.x + 27, m.y + 25},
    };
    ImVec4 colour = ImGui::GetStyle().Colors[ImGuiCol_Text];
    // Full opacity, and a conversion that ignores the style's alpha, keep the outline from dimming
    // inside a disabled block.
    colour.w = 1.0f;
    ImGui::GetWindowDrawList()->AddPolyline(points, 6, ImGui::ColorConvertFloat4ToU32(colour), ImDrawFlags_Closed, 1.5f);
    return clicked;
}

bool wizardField(const char* id, std::array<char, kFieldBytes>& field, float width) {
    ImGui::SetNextItemWidth(width);
    // Vertical padding makes up the button height: a 16 pixel font gets 10 above and below, 36 in
    // all.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, (kButtonHeight - ImGui::GetFontSize()) / 2));
    const bool edited = ImGui::InputText(id, field.data(), field.size());
    korvo::window::markItem(id);
    ImGui::PopStyleVar();
    return edited;
}

bool wideButton(const char* label) {
    const bool clicked = ImGui::Button(label, ImVec2(0, kButtonHeight));
    korvo::window::markItem(label);
    return clicked;
}

}  // namespace korvo::setup
