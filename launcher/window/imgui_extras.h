#pragma once
// Small equivalents of later Dear ImGui conveniences the wizard is written with: child
// regions with flags, hover delays, and tooltips for the last item.

#include <imgui.h>

namespace korvo::window {

// Hover delays of later Dear ImGui versions (seconds).
inline constexpr float kHoverDelayNormal = 0.40f;
inline constexpr float kHoverDelayShort = 0.15f;

enum : int {
    kChildBorders = 1 << 0,
    kChildAlwaysUseWindowPadding = 1 << 1,  // padding also without a border
};

// ImGui::BeginChild with child flags; end it with ImGui::EndChild.
bool beginChild(const char* id, const ImVec2& size, int childFlags, ImGuiWindowFlags windowFlags = 0);

// The last item has been hovered, without a break, for at least this long.
bool isItemHoveredFor(float seconds, ImGuiHoveredFlags flags = 0);

// A tooltip for the last item once it has been hovered for the short delay, also when it
// is disabled.
void setItemTooltip(const char* format, ...) IM_FMTARGS(1);

}  // namespace korvo::window
