#include "launcher/window/imgui_extras.h"

#include <imgui_internal.h>

#include <cstdarg>

namespace korvo::window {
namespace {

// The one item hovered at a time, and since when. Dear ImGui's own hover timer does not run
// for disabled items, which still show tooltips.
struct HoverTrack {
    ImGuiID id = 0;
    int lastFrame = -2;
    double since = 0;
};
HoverTrack hover;

}  // namespace

bool beginChild(const char* id, const ImVec2& size, int childFlags, ImGuiWindowFlags windowFlags) {
    if (childFlags & kChildAlwaysUseWindowPadding) windowFlags |= ImGuiWindowFlags_AlwaysUseWindowPadding;
    return ImGui::BeginChild(id, size, (childFlags & kChildBorders) != 0, windowFlags);
}

bool isItemHoveredFor(float seconds, ImGuiHoveredFlags flags) {
    const ImGuiID id = ImGui::GetItemID();
    const int frame = ImGui::GetFrameCount();
    if (!ImGui::IsItemHovered(flags)) {
        if (hover.id == id) hover.id = 0;
        return false;
    }
    if (hover.id != id || hover.lastFrame < frame - 1) {
        hover.id = id;
        hover.since = ImGui::GetTime();
    }
    hover.lastFrame = frame;
    return ImGui::GetTime() - hover.since >= seconds;
}

void setItemTooltip(const char* format, ...) {
    if (!isItemHoveredFor(kHoverDelayShort, ImGuiHoveredFlags_AllowWhenDisabled)) return;
    va_list args;
    va_start(args, format);
    ImGui::SetTooltipV(format, args);
    va_end(args);
}

}  // namespace korvo::window
