/*
 * Drives the main window through the sample states and checks both what the user sees and what
 * reaches the actions. The fixture renders the constructed state, shows the window centred and
 * finds controls by object name. A RecordingActions object logs each action as a string in calls,
 * which tests compare with expected lists. Parameterised cases compare the visible direct children
 * with each state's expected set. Other tests check geometry, colours, fonts, the panel strip,
 * closing, and redraws sent from a worker thread.
 */
#include "gui/MainWindowView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QFontInfo>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <set>
#include <thread>

#include "gui/screenshots/SampleStates.h"
#include "tests/gui/RecordingActions.h"

namespace kxt {
namespace {

namespace samples = gui::samples;

// Colours are compared for exact equality, so only pure black and pure red match.
const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);

class MainWindowTest : public ::testing::Test {
  protected:
    // As the program does: construction draws its state before the window is shown.
    MainWindowTest() {
        window.Render(samples::Constructed());
        window.ShowCentred();
    }

    template <typename W>
    W& Control(const char* name) {
        // Searches all descendants by object name and reports a missing name as a failure with
        // that name.
        W* widget = window.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return *widget;
    }

    // The names of the window's own controls that the user can see: shown and at
    // least partly inside the client area.
    std::set<std::string> SeenControls() {
        std::set<std::string> seen;
        // Only direct children are listed, so a control nested inside another widget is covered by
        // the widget that holds it.
        for (const QWidget* child :
             window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->isVisible() && child->geometry().intersects(window.rect())) {
                seen.insert(child->objectName().toStdString());
            }
        }
        return seen;
    }

    testing::RecordingActions actions;
    gui::MainWindow window{actions};
};

QColor TextColour(const QLabel& label) {
    return label.palette().color(QPalette::WindowText);
}

// What the user sees in each state, control by control.
struct StateView {
    const char* name;
    // This is the state handed to Render; the fields after it say what should then be seen.
    app::WindowControls controls;
    const char* devLable;  // null: hidden
    QColor devLableColour;
    const char* replugLable1;  // null: hidden
    // bar stands for FwUpdatBar. yes is EraseButton, with its enabled state in yesEnabled, no is
    // ExitBtn and exit is ExtBtn.
    bool bar;
    bool yes, yesEnabled, no, exit;
};

class WindowStateTest : public MainWindowTest, public ::testing::WithParamInterface<StateView> {};

TEST_P(WindowStateTest, ShowsExactlyTheStatesControlsTextsAndColours) {
    const StateView& v = GetParam();
    window.Render(v.controls);

    std::set<std::string> expected;
    auto& devLable = Control<QLabel>("devLable");
    if (v.devLable != nullptr) {
        expected.insert("devLable");
        EXPECT_EQ(devLable.text().toStdString(), v.devLable);
        EXPECT_EQ(TextColour(devLable), v.devLableColour);
    }
    auto& replug = Control<QLabel>("replugLable1");
    if (v.replugLable1 != nullptr) {
        expected.insert("replugLable1");
        EXPECT_EQ(replug.text().toStdString(), v.replugLable1);
        EXPECT_EQ(TextColour(replug), kBlack);
    }
    if (v.bar) {
        expected.insert("FwUpdatBar");
    }
    if (v.yes) {
        expected.insert("EraseButton");
        EXPECT_EQ(Control<QPushButton>("EraseButton").isEnabled(), v.yesEnabled);
    }
    if (v.no) {
        expected.insert("ExitBtn");
    }
    if (v.exit) {
        expected.insert("ExtBtn");
        EXPECT_TRUE(Control<QPushButton>("ExtBtn").isEnabled());
    }
    // The comparison is exact set equality, so a control that is shown but not expected fails just
    // as a missing one does.
    EXPECT_EQ(SeenControls(), expected);
    // Every state keeps the 411 by 100 size of the window without its panel.
    EXPECT_EQ(window.size(), QSize(411, 100));
}

// The name lambda names each case, as in
// FiveStates/WindowStateTest.ShowsExactlyTheStatesControlsTextsAndColours/Ready. Texts must match
// exactly, leading spaces included.
INSTANTIATE_TEST_SUITE_P(
    FiveStates, WindowStateTest,
    ::testing::Values(
        StateView{"Ready", samples::Ready(), "Click 'Yes' to proceed with the firmware update",
                  kBlack, nullptr, false, true, true, true, false},
        StateView{"AlreadyUpdated", samples::NothingToUpdate(samples::kAlreadyUpdatedText),
                  "               The chip already updated!!", kRed, nullptr, false, false, false,
                  false, true},
        StateView{"NoDevice", samples::NothingToUpdate(samples::kNoDeviceText),
                  "                 No device found!!", kRed, nullptr, false, false, false, false,
                  true},
        StateView{"Updating", samples::Updating(20), nullptr, kBlack, nullptr, true, true, false,
                  true, false},
        StateView{"Updated", samples::Updated(samples::kReattachText), nullptr, kBlack,
                  "Please wait device re-attached!", false, false, false, false, true},
        StateView{"UpdateFailed", samples::UpdateFailed(), "                     Update    fail!!",
                  kRed, nullptr, false, false, false, false, true}),
    [](const auto& param) { return std::string(param.param.name); });

// Counts the pixels of the window that are drawn in pure red.
int RedPixels(QWidget& widget) {
    // Only exact 255,0,0 pixels count; blended edge pixels of red text do not.
    const QImage image = widget.grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            red += image.pixelColor(x, y) == kRed ? 1 : 0;
        }
    }
    return red;
}

TEST_F(MainWindowTest, FailureTextsAreDrawnInRedAndThePromptIsNot) {
    window.Render(samples::NothingToUpdate(samples::kNoDeviceText));
    EXPECT_GT(RedPixels(window), 50);
    window.Render(samples::Ready());
    // A count of zero after Ready shows the red is reset when the prompt replaces the failure
    // text, not left over from before.
    EXPECT_EQ(RedPixels(window), 0);
}

// QRect's right edge is left plus width minus one, so EraseButton spans x 112 to 186, ExtBtn 176
// to 250 and ExitBtn 240 to 314. ExtBtn overlaps both of the others, and the state table shows it
// only where the other two are hidden.
TEST_F(MainWindowTest, ControlsSitAtTheirDesignedPlaces) {
    window.Render(samples::Updating(20));
    EXPECT_EQ(Control<QProgressBar>("FwUpdatBar").geometry(), QRect(40, 32, 337, 25));
    EXPECT_EQ(Control<QProgressBar>("FwUpdatBar").value(), 20);
    EXPECT_EQ(Control<QProgressBar>("FwUpdatBar").maximum(), 100);
    EXPECT_EQ(Control<QPushButton>("EraseButton").geometry(), QRect(112, 64, 75, 25));
    EXPECT_EQ(Control<QPushButton>("ExtBtn").geometry(), QRect(176, 64, 75, 25));
    EXPECT_EQ(Control<QPushButton>("ExitBtn").geometry(), QRect(240, 64, 75, 25));
    EXPECT_EQ(Control<QLabel>("devLable").pos(), QPoint(8, 16));
    EXPECT_EQ(Control<QLabel>("replugLable1").pos(), QPoint(72, 16));
}

TEST_F(MainWindowTest, ReadyShowsYesLeftAndNoRightWithTheGapEmpty) {
    window.Render(samples::Ready());
    const QRect yes = Control<QPushButton>("EraseButton").geometry();
    const QRect no = Control<QPushButton>("ExitBtn").geometry();
    ASSERT_LT(yes.right(), no.left());
    // With the sizes above, the gap starts at x 187 and is 240 - 186 - 1 = 53 wide, a span ExtBtn
    // would partly cover.
    const QRect gap(yes.right() + 1, yes.top(), no.left() - yes.right() - 1, yes.height());
    for (const QWidget* child : window.findChildren<QWidget*>()) {
        if (child->isVisible()) {
            // findChildren is recursive here, so nested widgets are mapped to window coordinates
            // before being tested against the gap.
            EXPECT_FALSE(QRect(child->mapTo(&window, QPoint()), child->size()).intersects(gap))
                << child->objectName().toStdString();
        }
    }
}

TEST_F(MainWindowTest, WindowIsFixedCentredAndHasOnlyTheCloseBox) {
    window.Render(samples::Ready());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kavrix KXT850 Firmware Update Utility v0.2"));
    EXPECT_EQ(QApplication::applicationName(),
              QStringLiteral("Kavrix KXT850 Firmware Update Utility"));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(window.windowIcon().isNull());
    const QRect desktop = window.screen()->availableGeometry();
    const QRect placed = window.frameGeometry();
    // Doubling both sides avoids halving odd widths, and the frame's centre must lie within one
    // pixel of the desktop's. For a desktop at 0 that is 1920 wide, a 421-wide frame at 749 gives
    // 1919 against 1920, a difference of 1.
    EXPECT_LE(std::abs(2 * placed.left() + placed.width() - 2 * desktop.left() - desktop.width()),
              2);
    EXPECT_LE(std::abs(2 * placed.top() + placed.height() - 2 * desktop.top() - desktop.height()),
              2);
}

TEST_F(MainWindowTest, DesktopMatchesTheWindowToTheInstalledDesktopEntry) {
    // The entry is named by the application's desktop file name, which desktop shells use to pair
    // a running window with its .desktop entry.
    const QString entry = QStringLiteral(KXT_SOURCE_DIR "/resources/") +
                          QGuiApplication::desktopFileName() + QStringLiteral(".desktop");
    EXPECT_TRUE(QFileInfo::exists(entry)) << entry.toStdString();
}

// A status longer than its field shows its first words; only the user's own fields
// keep the cursor where typing left it.
TEST_F(MainWindowTest, ProgramFilledFieldsShowTheStartOfALongText) {
    app::WindowControls state = samples::Ready();
    state.StatusEdit.text =
        "Read flash and backup success! The backup is in /a/long/folder/name/oldflash.bak";
    state.StatusEdit.shown = true;
    window.Render(state);
    // A cursor at 0 keeps the start of the text in view rather than its end.
    EXPECT_EQ(Control<QLineEdit>("StatusEdit").cursorPosition(), 0);

    state.StatusEdit.text = "Programming Success!! " + std::string(100, '.');
    window.Render(state);
    // Rendering a different text resets the cursor again instead of keeping the old position.
    EXPECT_EQ(Control<QLineEdit>("StatusEdit").cursorPosition(), 0);
}

TEST_F(MainWindowTest, FontsResolveToMetricCompatibleFacesAtTheirHeights) {
    // QFontInfo reports the face actually resolved, not the one requested, so this fails unless
    // one of these metric-compatible families is installed.
    const std::set<QString> compatible{QStringLiteral("Liberation Sans"), QStringLiteral("Arial")};
    const struct {
        const QWidget& widget;
        int pixels;
    } cases[] = {
        {window, 11},
        {Control<QLabel>("devLable"), 19},
        {Control<QLabel>("replugLable1"), 19},
        {Control<QPushButton>("EraseButton"), 13},
        {Control<QPushButton>("ExitBtn"), 13},
        {Control<QPushButton>("ExtBtn"), 13},
    };
    for (const auto& [widget, pixels] : cases) {
        const QFontInfo font(widget.font());
        EXPECT_TRUE(compatible.contains(font.family())) << font.family().toStdString();
        EXPECT_EQ(font.pixelSize(), pixels) << widget.objectName().toStdString();
    }
}

TEST_F(MainWindowTest, OpenPanelFillsTheAddedStripAndClosingHidesAllOfIt) {
    app::WindowControls open = samples::Constructed();
    // The strip adds kRdPanelHeight to the height: 229 minus 100 makes it 129, which is the
    // panel's own height starting at y 100, so the panel fills the strip exactly.
    open.clientHeight += app::kRdPanelHeight;
    open.RdPanel.shown = true;
    window.Render(open);
    auto& panel = Control<QFrame>("RdPanel");
    EXPECT_EQ(window.size(), QSize(411, 229));
    ASSERT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.geometry(), QRect(8, 100, 345, 129));
    EXPECT_TRUE(window.rect().contains(panel.geometry()));
    EXPECT_EQ(Control<QCheckBox>("EraseOnlyCheck").pos(), QPoint(8, 28));
    EXPECT_EQ(Control<QCheckBox>("BackupFWCheckBox").pos(), QPoint(8, 48));

    window.Render(samples::Constructed());
    EXPECT_EQ(window.size(), QSize(411, 100));
    // Rendering the constructed state again shrinks the window back and hides the panel together
    // with its contents.
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(Control<QCheckBox>("EraseOnlyCheck").isVisible());
}

TEST_F(MainWindowTest, ClicksReachTheActionsAndADisabledYesDoesNothing) {
    window.Render(samples::Ready());
    QTest::mouseClick(&Control<QPushButton>("EraseButton"), Qt::LeftButton);
    QTest::mouseClick(&Control<QPushButton>("ExitBtn"), Qt::LeftButton);
    window.Render(samples::Updating(20));
    QTest::mouseClick(&Control<QPushButton>("EraseButton"), Qt::LeftButton);
    window.Render(samples::UpdateFailed());
    QTest::mouseClick(&Control<QPushButton>("ExtBtn"), Qt::LeftButton);
    // Both ExitBtn and ExtBtn record Exit, while the click on the disabled EraseButton during
    // Updating records nothing, so only three entries appear.
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"EraseButton", "Exit", "Exit"}));
}

TEST_F(MainWindowTest, PanelControlsForwardTheUsersChoices) {
    app::WindowControls open = samples::Constructed();
    open.clientHeight += app::kRdPanelHeight;
    open.RdPanel.shown = true;
    open.FwSizeCheck.shown = open.FwSizeLable.shown = true;
    window.Render(open);

    // Each expected string pairs a control with the user's value: the check box's new checked
    // state, BackupBtn's Browse, the combo index after one Down key, and the typed text.
    QTest::mouseClick(&Control<QCheckBox>("EraseOnlyCheck"), Qt::LeftButton);
    QTest::mouseClick(&Control<QPushButton>("BackupBtn"), Qt::LeftButton);
    auto& sizes = Control<QComboBox>("FwSizeCheck");
    sizes.setFocus();
    QTest::keyClick(&sizes, Qt::Key_Down);
    auto& backupFile = Control<QLineEdit>("BackupFileEdit");
    backupFile.setFocus();
    QTest::keyClicks(&backupFile, "a");
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{"EraseOnlyCheck 1", "Browse", "FwSize 1", "BackupFile a"}));
}

TEST_F(MainWindowTest, DrawingAStateNeverCallsAnAction) {
    app::WindowControls everything = samples::Constructed();
    everything.clientHeight += app::kRdPanelHeight;
    everything.RdPanel.shown = true;
    everything.RdCheckBox = {"RD Version", true, true};
    everything.EraseOnlyCheck.checked = true;
    everything.BackupFWCheckBox.checked = true;
    everything.FwSizeCheck.index = 3;
    everything.FwPgSizeCheck.index = 4;
    everything.DeviceList = {{"<<USB>> Kavrix USB3 SATA Bridge"}, 0, true};
    everything.FwFilenameEdit.text = "/tmp/fw.bin";
    everything.BackupFileEdit.text = "oldflash.bak";
    // Every kind of control is set by the program here (check boxes, combo indexes, the device
    // list and text fields), so an empty log shows that none of these changes is passed on as a
    // user action.
    window.Render(everything);
    for (const auto& state : samples::AllStates()) {
        window.Render(state.controls);
    }
    EXPECT_TRUE(actions.calls.empty());
}

TEST_F(MainWindowTest, CloseBoxAsksAndTheWindowStaysUntilToldToClose) {
    // close() only records CloseRequested and leaves the window shown.
    window.close();
    EXPECT_EQ(actions.calls, std::vector<std::string>{"CloseRequested"});
    EXPECT_TRUE(window.isVisible());
    window.CloseWindow();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowTest, CloseAllowedFromInsideTheRequestClosesAtOnce) {
    // Allowing the close from within the request leaves the window closed by the time close()
    // returns.
    actions.onCloseRequested = [this] { window.CloseWindow(); };
    window.close();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowTest, StatesFromAWorkerAreDrawnOnTheGuiThreadLatestLast) {
    window.Render(samples::Ready());
    std::thread worker([this] {
        // Redraw hands the state over to the GUI thread; after three states in a row, the last one
        // must be what ends up drawn.
        window.Redraw(samples::Updating(20));
        window.Redraw(samples::Updating(40));
        window.Redraw(samples::Updated(samples::kReattachText));
    });
    worker.join();
    // Nothing was drawn from the worker itself.
    EXPECT_TRUE(Control<QPushButton>("ExitBtn").isVisible());

    auto& replug = Control<QLabel>("replugLable1");
    // qWaitFor runs the event loop until the handed-over redraws arrive, for up to five seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return replug.isVisible(); }, 5000));
    // Draining the events once more leaves the final state. Updated shows just replugLable1 and
    // ExtBtn, and a visible FwUpdatBar would mean an earlier state was drawn last.
    QApplication::processEvents();
    EXPECT_EQ(SeenControls(), (std::set<std::string>{"replugLable1", "ExtBtn"}));
}

}  // namespace
}  // namespace kxt
