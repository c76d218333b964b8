/*
 * Tests QtUiServices, which shows message boxes and runs timers for the program. A box asked for
 * from a worker thread does not block that worker. Such boxes open on the GUI thread one at a
 * time, are not modal, and run a callback when the last one closes. A box asked for on the GUI
 * thread blocks its caller until OK is pressed. QTest::qWaitFor spins the event loop so that
 * queued work reaches the GUI thread, and BoxDriver's timer keeps ticking inside a modal loop.
 */
#include "gui/QtUiServices.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <future>
#include <thread>

#include "gui/Fonts.h"
#include "gui/Layout.h"

namespace kxt {
namespace {

using namespace std::chrono_literals;

// Snapshot taken the first time a tick sees the box; onGuiThread records whether that tick ran on
// the application's thread.
struct SeenBox {
    std::string text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool onGuiThread = false;
    bool callerWaited = true;  // the caller had not returned while the box was open
};

// Finds the modal message box from inside its own loop, watches it for a few
// ticks, then presses OK, as a user would.
class BoxDriver {
  public:
    // The timer runs on the constructing thread and keeps firing inside the modal loop that
    // ShowMessage enters, so the driver must exist before that call. The referenced flag must
    // outlive the driver.
    explicit BoxDriver(const std::atomic<bool>& callerReturned) : returned_(callerReturned) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start(10);
    }

    std::optional<SeenBox> seen;

  private:
    void Tick() {
        // Only the active modal widget is looked at, so boxes that are not modal are never seen or
        // clicked here.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        if (!seen) {
            seen = SeenBox{box->text().toStdString(), box->windowTitle().toStdString(), box->icon(),
                           box->standardButtons(), QThread::currentThread() == qApp->thread()};
        }
        // Once any tick sees the caller returned, this stays false for good.
        seen->callerWaited = seen->callerWaited && !returned_.load();
        // At the 10 ms interval, five ticks give about 50 ms of watching before OK is pressed.
        if (++ticks_ >= 5) {
            box->button(QMessageBox::Ok)->click();
        }
    }

    const std::atomic<bool>& returned_;
    QTimer timer_;
    int ticks_ = 0;
};

// The message boxes on the screen.
std::vector<QMessageBox*> OpenBoxes() {
    std::vector<QMessageBox*> open;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // A box that still exists but is hidden is left out, so a closed box does not count.
        if (box != nullptr && box->isVisible()) {
            open.push_back(box);
        }
    }
    return open;
}

// A worker that asks for boxes goes on at once (the device work is not held), and the
// boxes open on the GUI thread one after the other, without blocking other windows.
TEST(QtUiServicesTest, MessagesFromAWorkerOpenInTurnOnTheGuiThreadWithoutHoldingIt) {
    gui::QtUiServices ui;
    std::promise<void> asked;
    // Both calls must return without anyone pressing OK; if either waited, the 10 s bound below
    // would expire.
    std::thread worker([&] {
        ui.ShowMessage("Update fail!", "Error", os::MessageIcon::Error);
        ui.ShowMessage("Auto reset", "Message", os::MessageIcon::None);
        asked.set_value();
    });
    const bool returned = asked.get_future().wait_for(10s) == std::future_status::ready;
    ASSERT_TRUE(returned) << "the worker waits for the user";
    worker.join();

    // Spinning the event loop lets the queued box requests run on the GUI thread.
    ASSERT_TRUE(QTest::qWaitFor([] { return !OpenBoxes().empty(); }, 10000));
    // The second box stays queued while the first is open.
    ASSERT_EQ(OpenBoxes().size(), 1U);
    QMessageBox* first = OpenBoxes().front();
    EXPECT_EQ(first->text().toStdString(), "Update fail!");
    EXPECT_EQ(first->windowTitle().toStdString(), "Error");
    EXPECT_EQ(first->icon(), QMessageBox::Critical);
    EXPECT_EQ(first->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(first->thread(), qApp->thread());
    // No active modal widget means the box does not block the other windows.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(ui.BoxesOpen());
    bool allClosed = false;
    // Registered while boxes are open; it must fire only after the last one closes, which is
    // checked after each click.
    ui.WhenBoxesClosed([&allClosed] { allClosed = true; });

    first->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            return OpenBoxes().size() == 1 &&
                   OpenBoxes().front()->text() == QStringLiteral("Auto reset");
        },
        10000));
    EXPECT_EQ(OpenBoxes().front()->icon(), QMessageBox::NoIcon);
    EXPECT_FALSE(allClosed);

    OpenBoxes().front()->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([&allClosed] { return allClosed; }, 10000));
    EXPECT_FALSE(ui.BoxesOpen());
    EXPECT_TRUE(OpenBoxes().empty());
}

// A box speaks in the window's font, and a long path in it is shown whole (never cut
// inside a name) and can be selected to copy it.
TEST(QtUiServicesTest, BoxesUseTheWindowsFontAndKeepALongPathWholeAndSelectable) {
    // The path is long enough to be wider than 500 px in the window font.
    const std::string path =
        "/home/someone-with-a-long-name/.local/state/kxtfw/backups/"
        "20261213T090412Z-KXT850-emu_kxt850-before-update-of-the-firmware.bin";
    gui::QtUiServices ui;
    std::thread worker([&] {
        ui.ShowMessage("The flash as it was is saved in " + path + " .", "Message",
                       os::MessageIcon::None);
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([] { return !OpenBoxes().empty(); }, 10000));
    QMessageBox* box = OpenBoxes().front();
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);

    const QFont windowFont = gui::MakeFont(gui::layout::kWindowFont);
    EXPECT_EQ(label->font().family(), windowFont.family());
    EXPECT_EQ(label->font().pixelSize(), windowFont.pixelSize());
    EXPECT_EQ(box->button(QMessageBox::Ok)->font().family(), windowFont.family());

    const int pathWidth = QFontMetrics(label->font()).horizontalAdvance(QString::fromStdString(path));
    EXPECT_GT(pathWidth, 500) << "the path must be longer than Qt would let a word be";
    // A label at least as wide as the path means the path was not wrapped inside a name.
    EXPECT_GE(label->contentsRect().width(), pathWidth);
    EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));

    box->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([&ui] { return !ui.BoxesOpen(); }, 10000));
}

// A box that names a backup shows what its sidecar holds: a crafted text is shown
// as the characters it is made of, neither as markup nor with its controls.
TEST(QtUiServicesTest, TextFromAFileIsShownPlainWithItsControlsEscaped) {
    gui::QtUiServices ui;
    std::thread worker([&] {
        // Mixes tags, control bytes, a newline and a non-ASCII sequence, to check how each is
        // shown.
        ui.ShowMessage("the backup of <b>KXT850</b>\x1b]0;owned\x07\nsaved \xe2\x80\xae" "2026",
                       "Message\x1b[2J", os::MessageIcon::None);
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([] { return !OpenBoxes().empty(); }, 10000));
    QMessageBox* box = OpenBoxes().front();

    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text().toStdString(),
              "the backup of <b>KXT850</b>\\x1b]0;owned\\x07\nsaved \\u202e2026");
    EXPECT_EQ(box->windowTitle().toStdString(), "Message\\x1b[2J");

    box->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([&ui] { return !ui.BoxesOpen(); }, 10000));
}

TEST(QtUiServicesTest, NoticeOnTheGuiThreadHasNoIconAndReturnsAfterOk) {
    gui::QtUiServices ui;
    std::atomic<bool> returned{false};
    BoxDriver driver(returned);
    // On the GUI thread this blocks until the driver clicks OK; returned is set only afterwards,
    // so every tick should have seen false.
    ui.ShowMessage("Auto reset", "Message", os::MessageIcon::None);
    returned = true;
    ASSERT_TRUE(driver.seen.has_value());
    EXPECT_EQ(driver.seen->caption, "Message");
    EXPECT_EQ(driver.seen->icon, QMessageBox::NoIcon);
    EXPECT_TRUE(driver.seen->callerWaited);
}

TEST(QtUiServicesTest, TimersFireOnceOnTheGuiThreadAndKillStopsThem) {
    gui::QtUiServices ui;
    std::vector<int> fired;
    bool onGuiThread = true;
    ui.SetTimerHandler([&](int id) {
        fired.push_back(id);
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
    });
    std::thread worker([&] {
        ui.SetTimer(101, 5ms);
        ui.SetTimer(102, 5ms);
        // Killed from the same thread right after being set, so only 101 should reach the handler.
        ui.KillTimer(102);
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fired.empty(); }, 5000));
    // The extra 50 ms would catch a repeat of 101 or a late 102.
    QTest::qWait(50);
    EXPECT_EQ(fired, std::vector<int>{101});
    EXPECT_TRUE(onGuiThread);
}

TEST(QtUiServicesTest, SettingARunningTimerAgainRestartsIt) {
    gui::QtUiServices ui;
    int fired = 0;
    ui.SetTimerHandler([&](int) { ++fired; });
    ui.SetTimer(101, 200ms);
    QTest::qWait(100);
    // Without the restart the timer would fire at 200 ms, before the check at 250 ms. With it, the
    // timer fires at about 300 ms.
    ui.SetTimer(101, 200ms);
    QTest::qWait(150);  // 250 ms after the first start, 150 ms after the second
    EXPECT_EQ(fired, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired > 0; }, 5000));
    QTest::qWait(50);
    // Exactly one firing shows the timer is one-shot.
    EXPECT_EQ(fired, 1);
}

TEST(QtUiServicesTest, FileFilterBecomesQtNameFilters) {
    // Each description|pattern pair becomes "description (pattern)", the pairs are joined by ";;",
    // and *.* becomes *.
    EXPECT_EQ(gui::QtNameFilter("BinaryFile|*.bin|All Files|*.*"),
              QStringLiteral("BinaryFile (*.bin);;All Files (*)"));
}

}  // namespace
}  // namespace kxt
