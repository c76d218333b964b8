// The program's window controller on emulated devices: the real window, worker
// thread, device notices and rescan timer, clicked through as a user would.
#include "gui/program/WindowController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include "emulator/BridgeChip.h"
#include "emulator/CommandLog.h"
#include "emulator/Scenario.h"
#include "gui/EmulatedDeviceNotices.h"
#include "gui/screenshots/SampleStates.h"
#include "tests/support/FirmwareImages.h"
#include "tests/support/DismissedAuthorisation.h"
#include "tests/support/InterceptingPassThrough.h"
#include "os/linux/LinuxFileReader.h"
#include "os/linux/LinuxFileWriter.h"
#include "tests/support/TestPlatform.h"

namespace kxt {
namespace {

namespace samples = gui::samples;

const QColor kRed(255, 0, 0);
constexpr int kWaitMs = 15000;  // bound of every wait; the flows take a few seconds

// Presses OK on every message box as soon as it is open (unless told to hold the
// boxes open), and remembers what each said and which of the window's controls were
// to be seen behind it when it opened.
class BoxClicker {
  public:
    struct Seen {
        std::string text, caption;
        std::set<std::string> controlsBehind;
    };

    explicit BoxClicker(std::function<std::set<std::string>()> controls)
        : controls_(std::move(controls)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start(20);
    }

    // The message box on the screen, if any.
    static QMessageBox* OpenBox() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box != nullptr && box->isVisible()) {
                return box;
            }
        }
        return nullptr;
    }

    std::vector<Seen> boxes;
    bool hold = false;

private:
    void Tick() {
        QMessageBox* box = OpenBox();
        if (box == nullptr) {
            return;
        }
        if (!box->property("seen").toBool()) {
            box->setProperty("seen", true);
            boxes.push_back(
                {box->text().toStdString(), box->windowTitle().toStdString(), controls_()});
        }
        if (!hold) {
            box->button(QMessageBox::Ok)->click();
        }
    }

    std::function<std::set<std::string>()> controls_;
    QTimer timer_;
};

// Holds the first block write until the test lets it go, so a "long" write can be
// caught in the middle; every other request passes straight to the bus.
class WriteGate final : public testing::InterceptingPassThrough {
  public:
    using InterceptingPassThrough::InterceptingPassThrough;
    ~WriteGate() override { Release(); }

    // The next block write waits until Release().
    void Arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    bool Holding() const { return holding_; }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
    }

  private:
    os::ScsiCompletion Intercept(os::ScsiHandle& device, const os::ScsiCommand& command) override {
        Pass(command);
        return device.Submit(command);
    }

    void Pass(const os::ScsiCommand& command) {
        if (emulator::CommandName(emulator::DecodeCommand(command.cdb)) != "WriteFlashBlock") {
            return;
        }
        std::unique_lock lock(mutex_);
        if (!armed_) {
            return;
        }
        armed_ = false;
        holding_ = !released_;
        wake_.wait(lock, [this] { return released_; });
        holding_ = false;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool armed_ = false;
    bool released_ = false;
    std::atomic<bool> holding_{false};
};

// A KXT850 whose flash holds older code and its own settings, so it needs the
// update; it comes back 300 ms after its reset.
constexpr const char* kKXT850 = R"({"id": "kxt850", "chip": "kxt850", "reattachDelayMs": 300,
    "flash": {"part": "MXIC", "regions": [{"offset": "0x0000", "random": 3, "length": "0xBFF0"},
                                          {"offset": "0xC0FE", "text": "KX"}]}})";
constexpr const char* kUsbCdrom = R"({"id": "cd", "chip": "foreign", "interface": "cdrom"})";

class WindowControllerTest : public ::testing::Test {
  protected:
    WindowControllerTest() { firmware.Add("KXT850", "FW6701", testing::MakeKXT850Image(850)); }
    ~WindowControllerTest() override {
        gate.Release();
        clicker.hold = false;  // the window closes after its boxes
        controller.reset();
    }

    void Start(const std::vector<const char*>& devices, bool engineering = false) {
        std::string scenario = R"({"devices": [)";
        for (const char* device : devices) {
            scenario += (scenario.back() == '[' ? "" : ",") + std::string(device);
        }
        emulator::LoadScenarioText(scenario + "]}", "test", ".", bus);
        platform = std::make_unique<os::Platform>(
            os::Platform{inFront ? *inFront : gate, clock, firmware, ui, bus, files, reader, state.Path()});
        controller = std::make_unique<gui::WindowController>(
            *platform, ui,
            [this]() -> std::unique_ptr<os::DeviceChangeNotices> {
                return gui::EmulatedDeviceNotices::Attach(bus);
            },
            gui::ControllerOptions{.engineering = engineering, .emulatedBus = &bus});
        ASSERT_TRUE(QTest::qWaitFor([this] { return Window().isVisible(); }, kWaitMs));
    }

    gui::MainWindow& Window() { return controller->Window(); }

    template <typename W>
    W& Control(const char* name) {
        W* widget = Window().findChild<W*>(QString::fromLatin1(name));
        if (widget == nullptr) {
            throw std::runtime_error(std::string("no control ") + name);
        }
        return *widget;
    }

    std::string LabelText(const char* name) { return Control<QLabel>(name).text().toStdString(); }

    // The window's own controls that the user can see: shown and at least partly
    // inside the client area.
    std::set<std::string> SeenControls() {
        std::set<std::string> seen;
        for (const QWidget* child :
             Window().findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->isVisible() && child->geometry().intersects(Window().rect())) {
                seen.insert(child->objectName().toStdString());
            }
        }
        return seen;
    }

    void Click(const char* button) {
        QTest::mouseClick(&Control<QAbstractButton>(button), Qt::LeftButton);
    }

    // Positions in the bus log of the commands with this name.
    std::vector<std::size_t> Positions(const std::string& name) {
        std::vector<std::size_t> at;
        const emulator::CommandLog log = bus.Log();
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].name == name) {
                at.push_back(i);
            }
        }
        return at;
    }

    std::vector<std::string> PathsOf(const std::string& name) {
        std::vector<std::string> paths;
        for (const auto& command : emulator::CommandsNamed(bus.Log(), name)) {
            paths.push_back(command.path);
        }
        return paths;
    }

    emulator::VirtualClock clock;
    emulator::EmulatedBus bus{clock};
    WriteGate gate{bus};
    testing::InMemoryFirmware firmware;
    gui::QtUiServices ui;
    os::linux_impl::LinuxFileWriter files;
    os::linux_impl::LinuxFileReader reader;
    testing::ScratchDirectory state;  // the backups of the updates
    std::unique_ptr<os::ScsiPassThrough> inFront;  // set before Start: in front of the gate
    std::unique_ptr<os::Platform> platform;
    BoxClicker clicker{[this] { return controller ? SeenControls() : std::set<std::string>{}; }};
    std::unique_ptr<gui::WindowController> controller;
};

TEST_F(WindowControllerTest, NoDeviceOpensWithOnlyExitAndTheRedTextInTheShrunkWindow) {
    Start({});
    EXPECT_EQ(SeenControls(), (std::set<std::string>{"devLable", "ExtBtn"}));
    EXPECT_EQ(LabelText("devLable"), samples::kNoDeviceText);
    EXPECT_EQ(Control<QLabel>("devLable").palette().color(QPalette::WindowText), kRed);
    EXPECT_EQ(Window().size(), QSize(411, 100));
    EXPECT_TRUE(clicker.boxes.empty());
}

TEST_F(WindowControllerTest, KXT850ThatNeedsTheUpdateOffersYesLeftAndNoRightWithTheGapEmpty) {
    Start({kKXT850});
    EXPECT_EQ(SeenControls(), (std::set<std::string>{"devLable", "EraseButton", "ExitBtn"}));
    EXPECT_EQ(LabelText("devLable"), samples::kReadyText);
    const QRect yes = Control<QPushButton>("EraseButton").geometry();
    const QRect no = Control<QPushButton>("ExitBtn").geometry();
    ASSERT_LT(yes.right(), no.left());
    const QRect gap(QPoint(yes.right() + 1, yes.top()), QPoint(no.left() - 1, yes.bottom()));
    for (const QWidget* child :
         Window().findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        EXPECT_FALSE(child->isVisible() && child->geometry().intersects(gap))
            << child->objectName().toStdString();
    }
}

TEST_F(WindowControllerTest, YesUpdatesThenTheReattachedChipIsFoundUpdatedWithoutAClick) {
    Start({kKXT850});
    Click("EraseButton");

    ASSERT_TRUE(QTest::qWaitFor([this] { return !clicker.boxes.empty(); }, kWaitMs));
    const BoxClicker::Seen& autoReset = clicker.boxes.front();
    EXPECT_EQ(autoReset.text, "KXT850 Auto reset, Please wait device re-attached!");
    EXPECT_EQ(autoReset.caption, "Message");
    // Behind the box the window is *updated*.
    EXPECT_EQ(autoReset.controlsBehind, (std::set<std::string>{"replugLable1", "ExtBtn"}));

    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return LabelText("devLable") == samples::kAlreadyUpdatedText; }, kWaitMs));
    EXPECT_EQ(SeenControls(), (std::set<std::string>{"devLable", "ExtBtn"}));
    EXPECT_EQ(Positions("ResetChip").size(), 1U);
    EXPECT_EQ(clicker.boxes.size(), 1U);
}

// The box holds no device work: the chip re-attaches, the rescan runs and the window
// draws its result while the user has not yet pressed OK.
TEST_F(WindowControllerTest, AfterYesTheReattachedChipShowsUpdatedWhileTheAutoResetBoxIsStillOpen) {
    Start({kKXT850});
    clicker.hold = true;
    Click("EraseButton");

    ASSERT_TRUE(QTest::qWaitFor([this] { return !clicker.boxes.empty(); }, kWaitMs));
    EXPECT_EQ(clicker.boxes.front().text, "KXT850 Auto reset, Please wait device re-attached!");
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return LabelText("devLable") == samples::kAlreadyUpdatedText; }, kWaitMs));
    ASSERT_NE(BoxClicker::OpenBox(), nullptr) << "the box closed before the rescan showed";
    EXPECT_EQ(BoxClicker::OpenBox()->text().toStdString(), clicker.boxes.front().text);
    EXPECT_EQ(SeenControls(), (std::set<std::string>{"devLable", "ExtBtn"}));
    // Not modal: the window keeps its own close box meanwhile.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    clicker.hold = false;
    ASSERT_TRUE(QTest::qWaitFor([] { return BoxClicker::OpenBox() == nullptr; }, kWaitMs));
    EXPECT_EQ(clicker.boxes.size(), 1U);
    EXPECT_EQ(Positions("ResetChip").size(), 1U);
}

// Closing while a box is open is not lost: the devices are released once no handler
// runs, and the window closes when the user has read the box.
TEST_F(WindowControllerTest, CloseWhileABoxIsOpenIsCarriedOutAfterOk) {
    Start({kKXT850, kUsbCdrom});
    clicker.hold = true;
    Click("EraseButton");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !clicker.boxes.empty(); }, kWaitMs));

    Window().close();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return PathsOf("DisableVendorMode") == std::vector<std::string>{"emu:cd"}; },
        kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(Window().isVisible()) << "the window closed over an unread box";
    EXPECT_FALSE(controller->Finished());
    ASSERT_NE(BoxClicker::OpenBox(), nullptr);

    clicker.hold = false;
    ASSERT_TRUE(QTest::qWaitFor([this] { return controller->Finished(); }, kWaitMs));
    EXPECT_FALSE(Window().isVisible());
    EXPECT_EQ(BoxClicker::OpenBox(), nullptr);
    EXPECT_EQ(clicker.boxes.size(), 1U);
}

TEST_F(WindowControllerTest, NoAfterAScanThatFoundAUsbCdromReleasesItAndCloses) {
    Start({kKXT850, kUsbCdrom});
    ASSERT_EQ(LabelText("devLable"), samples::kReadyText);
    ASSERT_EQ(PathsOf("EnableVendorMode").size(), 2U) << "the scan switches both on";
    ASSERT_TRUE(PathsOf("DisableVendorMode").empty());

    Click("ExitBtn");
    ASSERT_TRUE(QTest::qWaitFor([this] { return controller->Finished(); }, kWaitMs));
    EXPECT_FALSE(Window().isVisible());
    EXPECT_EQ(PathsOf("DisableVendorMode"), std::vector<std::string>{"emu:cd"});
}

TEST_F(WindowControllerTest, CloseDuringAWriteWaitsForTheRunWhileTheWindowKeepsDrawing) {
    Start({kKXT850, kUsbCdrom});
    gate.Arm();
    Click("EraseButton");
    ASSERT_TRUE(QTest::qWaitFor([this] { return gate.Holding(); }, kWaitMs));

    // The worker is stuck in the write, yet the window draws *updating*.
    ASSERT_TRUE(QTest::qWaitFor([this] { return SeenControls().contains("FwUpdatBar"); }, kWaitMs));
    EXPECT_FALSE(Control<QPushButton>("EraseButton").isEnabled());

    Window().close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Window().isVisible()) << "the close box waits for the run";
    EXPECT_FALSE(controller->Finished());
    EXPECT_TRUE(PathsOf("DisableVendorMode").empty());

    gate.Release();
    ASSERT_TRUE(QTest::qWaitFor([this] { return controller->Finished(); }, kWaitMs));
    EXPECT_FALSE(Window().isVisible());
    // The run ended as a whole (written, reset) before the devices were released.
    const auto writes = Positions("WriteFlashBlock");
    const auto resets = Positions("ResetChip");
    const auto releases = Positions("DisableVendorMode");
    ASSERT_FALSE(writes.empty());
    ASSERT_EQ(resets.size(), 1U);
    ASSERT_EQ(releases.size(), 1U);
    EXPECT_LT(writes.back(), resets.front());
    EXPECT_LT(resets.front(), releases.front());
    ASSERT_EQ(clicker.boxes.size(), 1U);
    EXPECT_EQ(clicker.boxes.front().text, "KXT850 Auto reset, Please wait device re-attached!");
}

// A failure the user can act on ends with one error box, shown over the window's
// *update failed* state, that says what to do.
void ExpectFailureBox(const BoxClicker::Seen& box, const std::vector<std::string>& words) {
    EXPECT_EQ(box.caption, "Error");
    for (const std::string& word : words) {
        EXPECT_NE(box.text.find(word), std::string::npos) << "\"" << word << "\" missing from: " << box.text;
    }
    EXPECT_EQ(box.controlsBehind, (std::set<std::string>{"devLable", "ExtBtn"}));
}

TEST_F(WindowControllerTest, VendorCommandsRefusedForWantOfRawIoEndWithABoxOnWhatToDo) {
    Start({R"({"id": "locked", "chip": "kxt850", "rawIoDenied": true})"});
    ASSERT_EQ(LabelText("devLable"), samples::kReadyText) << "only INQUIRY passes, so YES is offered";
    Click("EraseButton");

    ASSERT_TRUE(QTest::qWaitFor([this] { return !clicker.boxes.empty(); }, kWaitMs));
    ExpectFailureBox(clicker.boxes.front(), {"Operation not permitted", "CAP_SYS_RAWIO", "kxtfw-helper"});
    EXPECT_EQ(LabelText("devLable"), samples::kUpdateFailText);
    EXPECT_EQ(clicker.boxes.size(), 1U);
}

// The user may not open the nodes and dismisses the helper's authorisation: the
// window shows its *no device* state, and one box says that the authorisation was
// refused; the refusal holds for the run, so rescans and a device that arrives
// later add no box.
TEST_F(WindowControllerTest, ADismissedAuthorisationIsToldInOneBoxForTheWholeRun) {
    auto dismissed = std::make_unique<testing::DismissedAuthorisation>(gate, true);
    testing::DismissedAuthorisation& devices = *dismissed;
    inFront = std::move(dismissed);
    Start({kKXT850});

    ASSERT_TRUE(QTest::qWaitFor([this] { return !clicker.boxes.empty(); }, kWaitMs));
    ExpectFailureBox(clicker.boxes.front(), {"authorisation refused", "emu:kxt850", "dismissed",
                                             "start the program again"});
    EXPECT_EQ(LabelText("devLable"), samples::kNoDeviceText);

    // Scans run one after the other: once a scan opens a device, the one before it
    // has ended, with any box it showed.
    const auto rescan = [&] {
        const std::size_t opensBefore = devices.Opens();
        controller->OnRefreshButton();
        ASSERT_TRUE(QTest::qWaitFor([&] { return devices.Opens() > opensBefore; }, kWaitMs));
    };
    rescan();
    emulator::LoadScenarioText(R"({"devices": [{"id": "later", "chip": "kxt850"}]})", "test", ".", bus);
    rescan();
    rescan();

    EXPECT_EQ(clicker.boxes.size(), 1U);
    EXPECT_EQ(LabelText("devLable"), samples::kNoDeviceText);
    EXPECT_TRUE(bus.Log().empty()) << "nothing reached the devices";
}

TEST_F(WindowControllerTest, AKXT861WithoutItsFirmwareEndsInUpdateFailAndABoxNamingIt) {
    Start({R"({"id": "kxt861", "chip": "kxt861"})"});
    ASSERT_EQ(LabelText("devLable"), samples::kReadyText);
    Click("EraseButton");

    ASSERT_TRUE(QTest::qWaitFor([this] { return !clicker.boxes.empty(); }, kWaitMs));
    ExpectFailureBox(clicker.boxes.front(), {"KXT861", "FW1802", "KXT_FIRMWARE_DIR"});
    EXPECT_EQ(LabelText("devLable"), samples::kUpdateFailText);
    EXPECT_TRUE(PathsOf("WriteFlashBlock").empty());
    EXPECT_TRUE(PathsOf("WriteFlash").empty());
    EXPECT_EQ(clicker.boxes.size(), 1U);
}

TEST_F(WindowControllerTest, AFailedUpdateSaysInOneBoxWhereTheBackupIsAndHowToRestoreIt) {
    Start({R"({"id": "kxt850", "chip": "kxt850",
               "faults": [{"kind": "fail", "command": "WriteFlashBlock", "occurrence": 1, "onwards": true}]})"});
    ASSERT_EQ(LabelText("devLable"), samples::kReadyText);
    Click("EraseButton");

    ASSERT_TRUE(QTest::qWaitFor([this] { return !clicker.boxes.empty(); }, kWaitMs));
    std::vector<std::filesystem::path> saved;
    for (const auto& entry : std::filesystem::directory_iterator(state.Path())) {
        if (entry.path().extension() == ".bin")
            saved.push_back(entry.path());
    }
    ASSERT_EQ(saved.size(), 1U);
    const BoxClicker::Seen& box = clicker.boxes.front();
    EXPECT_EQ(box.caption, "Message");
    EXPECT_EQ(box.text, "The flash as it was before the update is saved in\n" + saved[0].string() +
                            "\nTo write it back: kxtfw restore " + saved[0].string());
    EXPECT_EQ(box.controlsBehind, (std::set<std::string>{"devLable", "ExtBtn"}));
    EXPECT_EQ(LabelText("devLable"), samples::kUpdateFailText);
    EXPECT_EQ(clicker.boxes.size(), 1U);
}

struct WindowMode {
    bool engineering, panelOpen;
};

class FailedYesTest : public WindowControllerTest, public ::testing::WithParamInterface<WindowMode> {};

// A failed "YES" gets the box with its reason in engineering mode too, with the
// panel closed or open, as in the normal window.
TEST_P(FailedYesTest, GetsTheSameReasonBoxInEveryMode) {
    Start({R"({"id": "kxt861", "chip": "kxt861"})"}, GetParam().engineering);
    if (GetParam().panelOpen) {
        Click("RdCheckBox");
        ASSERT_TRUE(QTest::qWaitFor([this] { return SeenControls().contains("RdPanel"); }, kWaitMs));
    }
    ASSERT_EQ(LabelText("devLable"), samples::kReadyText);
    Click("EraseButton");

    ASSERT_TRUE(QTest::qWaitFor([this] { return !clicker.boxes.empty(); }, kWaitMs));
    EXPECT_EQ(clicker.boxes.front().caption, "Error");
    for (const char* word : {"KXT861", "FW1802", "KXT_FIRMWARE_DIR"}) {
        EXPECT_NE(clicker.boxes.front().text.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(LabelText("devLable"), samples::kUpdateFailText);
    EXPECT_EQ(clicker.boxes.size(), 1U);
}

// A write the device refuses: the box that names the backup and the command that
// restores it, in every mode.
TEST_P(FailedYesTest, NamesTheBackupAndItsRestoreInEveryMode) {
    Start({R"({"id": "kxt850", "chip": "kxt850",
               "faults": [{"kind": "fail", "command": "WriteFlashBlock", "occurrence": 1, "onwards": true}]})"},
          GetParam().engineering);
    if (GetParam().panelOpen) {
        Click("RdCheckBox");
        ASSERT_TRUE(QTest::qWaitFor([this] { return SeenControls().contains("RdPanel"); }, kWaitMs));
    }
    Click("EraseButton");

    ASSERT_TRUE(QTest::qWaitFor([this] { return !clicker.boxes.empty(); }, kWaitMs));
    const BoxClicker::Seen& box = clicker.boxes.front();
    EXPECT_EQ(box.caption, "Message");
    EXPECT_NE(box.text.find("To write it back: kxtfw restore " + state.Path().string()), std::string::npos)
        << box.text;
    EXPECT_EQ(LabelText("devLable"), samples::kUpdateFailText);
    EXPECT_EQ(clicker.boxes.size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Modes, FailedYesTest,
                         ::testing::Values(WindowMode{false, false}, WindowMode{true, false},
                                           WindowMode{true, true}),
                         [](const auto& test) {
                             return std::string(test.param.engineering ? "Engineering" : "Normal") +
                                    (test.param.panelOpen ? "PanelOpen" : "");
                         });

struct RefusingBridge {
    const char* chip;
    const char* reason;
};

class RefusedYesTest : public WindowControllerTest,
                       public ::testing::WithParamInterface<RefusingBridge> {};

// The engineering window offers "YES" for the older bridges too; where their run
// refuses, "Update    fail!!" comes with a box that says why.
TEST_P(RefusedYesTest, SaysWhyInABoxInEngineeringMode) {
    const std::string device = R"({"id": "older", "chip": ")" + std::string(GetParam().chip) +
                               R"(", "flash": {"regions": [{"random": 12, "length": 65536}]}})";
    Start({device.c_str()}, true);
    ASSERT_EQ(LabelText("devLable"), samples::kReadyText);
    Click("EraseButton");

    ASSERT_TRUE(QTest::qWaitFor([this] { return !clicker.boxes.empty(); }, kWaitMs));
    EXPECT_EQ(clicker.boxes.front().caption, "Error");
    EXPECT_NE(clicker.boxes.front().text.find(GetParam().reason), std::string::npos)
        << clicker.boxes.front().text;
    EXPECT_EQ(LabelText("devLable"), samples::kUpdateFailText);
    EXPECT_EQ(clicker.boxes.size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(OlderBridges, RefusedYesTest,
                         ::testing::Values(RefusingBridge{"kx40714", "does not update a KX40714"},
                                           RefusingBridge{"kx40716", "does not update a KX40716"},
                                           RefusingBridge{"kxr741", "no firmware for the older bridges"}),
                         [](const auto& test) { return std::string(test.param.chip); });

TEST_F(WindowControllerTest, EngineeringOptionShowsRdVersionWhichOpensAndClosesThePanel) {
    Start({kKXT850}, true);
    EXPECT_TRUE(SeenControls().contains("RdCheckBox"));
    EXPECT_FALSE(SeenControls().contains("RdPanel"));

    Click("RdCheckBox");
    // The band of engineering controls (Run, device list, files) and the panel below it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return Window().height() == 229 + 129; }, kWaitMs));
    EXPECT_TRUE(SeenControls().contains("RdPanel"));
    EXPECT_TRUE(SeenControls().contains("UpdateBtn"));
    EXPECT_TRUE(SeenControls().contains("DeviceList"));

    Click("RdCheckBox");
    ASSERT_TRUE(QTest::qWaitFor([this] { return Window().height() == 100; }, kWaitMs));
    EXPECT_FALSE(SeenControls().contains("RdPanel"));
    EXPECT_FALSE(SeenControls().contains("UpdateBtn"));
    EXPECT_EQ(LabelText("devLable"), samples::kReadyText);
}

}  // namespace
}  // namespace kxt
