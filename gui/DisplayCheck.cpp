/*
 * Before Qt starts, checks whether a window can open by matching the first platform in
 * QT_QPA_PLATFORM against the display variables.
 */
#include "gui/DisplayCheck.h"

#include <cstdlib>
#include <string_view>

namespace kxt::gui {
namespace {

// QT_QPA_PLATFORM's first choice, without its options: "xcb:dpi=96;wayland" is xcb.
std::string FirstPlatform(std::string platforms) {
    // With no ';' or ':', find gives npos and substr keeps the whole string, so "wayland" stays
    // "wayland".
    platforms = platforms.substr(0, platforms.find(';'));
    return platforms.substr(0, platforms.find(':'));
}

}  // namespace

std::optional<std::string> MissingDisplay(const EnvironmentLookup& environment) {
    const std::string platform = FirstPlatform(environment("QT_QPA_PLATFORM"));
    const bool x11 = !environment("DISPLAY").empty();
    const bool wayland = !environment("WAYLAND_DISPLAY").empty();
    // No platform named: either variable will do; "xcb" needs DISPLAY, "wayland-egl" needs
    // WAYLAND_DISPLAY, and any other platform is let through.
    const bool found = platform.empty()                      ? x11 || wayland
                       : platform == "xcb"                   ? x11
                       : std::string_view(platform).starts_with("wayland") ? wayland
                                                                            : true;
    if (found) {
        return std::nullopt;
    }
    return "no display to open the window on: set DISPLAY or WAYLAND_DISPLAY, or use kxtfw, "
           "which does the same work in a terminal";
}

std::string ProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace kxt::gui
