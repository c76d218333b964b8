// "YES" on a KXT850 and on a KXT861 (by blocks and by sectors) while one request
// of the run does not finish: the device never answers it (the kernel's timeout)
// or resets in the middle of it. Every request of an undisturbed run is tried in
// turn. The run must not report a success that the flash does not bear out, and
// after the request that did not finish nothing more is written to the flash until
// the device has answered again (an INQUIRY that came back).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/WindowTexts.h"
#include "emulator/Scenario.h"
#include "tests/support/WindowFixture.h"

namespace kxt::app {
namespace {

using emulator::RequestEnd;
using testing::WindowFixture;

const std::set<std::string> kFlashChanging{"WriteFlashBlock", "WriteFlash", "EraseFlashSector",
                                           "EraseFlashChip"};

struct UpdatePath {
    const char* name;
    const char* device;
};

// Older firmware in every flash, so that the scan offers the update.
const UpdatePath kPaths[] = {
    {"KXT850", R"({"chip": "kxt850", "flash": {"regions": [{"random": 5, "length": 49152}, {"offset": "0xC0FE", "text": "KX"}]}})"},
    {"KXT861ByBlocks", R"({"chip": "kxt861", "flash": {"regions": [{"random": 9, "length": 65536}]}})"},
    {"KXT861BySectors", R"({"chip": "kxt861", "xdata": {"0x505E": [0, 0, 0]}, "flash": {"regions": [{"random": 9, "length": 65536}]}})"},
};

// The request of the run that is hit: the n-th of its name, counted from the click.
struct Hit {
    std::string command;
    int occurrence;
};

struct Rig {
    WindowFixture f;
    os::DevicePath path;
    TK71xFwTool* window = nullptr;

    explicit Rig(const UpdatePath& update) {
        f.CarryKXT861Image();
        path = f.Add(update.device);
        window = &f.Open();
        f.emulated.bus.ClearLog();
    }
    void Plan(const Hit& hit, const char* kind) {
        emulator::EmulatedBus planned(f.emulated.clock);
        emulator::LoadScenarioText(std::string(R"({"devices": [{"faults": [{"kind": ")") + kind +
                                       R"(", "command": ")" + hit.command + R"(", "occurrence": )" +
                                       std::to_string(hit.occurrence) + "}]}]}",
                                   "fault", ".", planned);
        emulator::EmulatedDevice& device = f.emulated.Device(path);
        device.occurrences.clear();
        device.faults = planned.Devices()[0]->faults;
    }
};

// Every request of an undisturbed run, named by its command and occurrence.
std::vector<Hit> RequestsOf(const UpdatePath& update) {
    Rig rig(update);
    EXPECT_TRUE(rig.window->EraseButtonClick()) << "the undisturbed run fails";
    std::vector<Hit> hits;
    std::map<std::string, int> seen;
    for (const emulator::LoggedCommand& command : rig.f.emulated.bus.Log()) {
        hits.push_back({command.name, ++seen[command.name]});
    }
    return hits;
}

class UnfinishedRequest : public ::testing::TestWithParam<std::tuple<UpdatePath, const char*>> {};

TEST_P(UnfinishedRequest, NeitherFalseSuccessNorWritesAfterIt) {
    const auto& [update, kind] = GetParam();
    const std::vector<Hit> hits = RequestsOf(update);
    ASSERT_FALSE(hits.empty());
    for (const Hit& hit : hits) {
        SCOPED_TRACE(hit.command + " #" + std::to_string(hit.occurrence));
        Rig rig(update);
        rig.Plan(hit, kind);

        const os::Result outcome = rig.window->EraseButtonClick();

        const emulator::CommandLog log = rig.f.emulated.bus.Log();
        std::size_t unfinished = log.size();
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].end == RequestEnd::TimedOut || log[i].end == RequestEnd::Reset) {
                unfinished = i;
                break;
            }
        }
        ASSERT_LT(unfinished, log.size()) << "the planned request was not sent";
        for (std::size_t i = unfinished + 1; i < log.size(); ++i) {
            if (log[i].name == "Inquiry" && log[i].end == RequestEnd::Completed) {
                break;
            }
            EXPECT_FALSE(kFlashChanging.contains(log[i].name) && log[i].end == RequestEnd::Completed)
                << log[i].name << " written after the request that did not finish, before the device answered again";
        }
        if (outcome) {
            // A success must stand: once the device is back, a rescan finds it current.
            rig.f.emulated.clock.Sleep(std::chrono::seconds(3));
            rig.f.emulated.Device(rig.path).faults.clear();
            rig.window->RefreshBtnClick();
            EXPECT_EQ(rig.window->devLable.text, std::string(texts::kAlreadyUpdated))
                << "reported updated, but the flash does not hold the image";
        } else {
            EXPECT_EQ(rig.window->devLable.text, std::string(texts::kUpdateFailed));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryRequest, UnfinishedRequest,
    ::testing::Combine(::testing::ValuesIn(kPaths), ::testing::Values("hang", "reset")),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param);
    });

}  // namespace
}  // namespace kxt::app
