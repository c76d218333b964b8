/*
 * Feeds MissingDisplay a table of environments through a lookup function. It checks when a missing
 * display is reported, and that each report is a single line containing "no display".
 */
#include "gui/DisplayCheck.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kxt {
namespace {

struct DisplayCase {
    std::map<std::string, std::string> environment;
    bool opens;
};

// Which environments let Qt try to open the window, and which would make it abort.
TEST(DisplayCheckTest, AWindowIsTriedOnlyWhereThePlatformHasADisplay) {
    // When set, QT_QPA_PLATFORM decides which display is needed. Offscreen and minimal need none,
    // xcb needs DISPLAY and wayland needs WAYLAND_DISPLAY. Text after a colon is ignored, and
    // "wayland-egl;xcb" opens with only WAYLAND_DISPLAY. An empty value falls back to either
    // variable.
    const DisplayCase cases[] = {
        {{}, false},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
        {{{"DISPLAY", ":0"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
        {{{"QT_QPA_PLATFORM", "minimal"}}, true},
        {{{"QT_QPA_PLATFORM", "xcb"}}, false},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {{{"QT_QPA_PLATFORM", "xcb:dpi=96"}, {"DISPLAY", ":1"}}, true},
        {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, false},
        {{{"QT_QPA_PLATFORM", "wayland-egl;xcb"}, {"WAYLAND_DISPLAY", "w"}}, true},
        {{{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":0"}}, true},
    };
    for (const DisplayCase& c : cases) {
        // Unset names come back as an empty string, so an empty variable counts the same as a
        // missing one.
        const auto missing = gui::MissingDisplay([&c](const char* name) {
            const auto found = c.environment.find(name);
            return found != c.environment.end() ? found->second : std::string();
        });
        std::string described;
        for (const auto& [name, value] : c.environment) {
            described += name + "=" + value + " ";
        }
        EXPECT_EQ(!missing.has_value(), c.opens) << described;
        if (missing) {
            EXPECT_NE(missing->find("no display"), std::string::npos);
            EXPECT_EQ(missing->find('\n'), std::string::npos) << "one line";
        }
    }
}

}  // namespace
}  // namespace kxt
