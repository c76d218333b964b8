#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/UiServices.h"

namespace kxt::gui {

// The core's user-interface services on Qt. Create it on the GUI thread; its
// functions may be called from any thread, and open their windows on the GUI thread.
// A message box asked for on another thread does not hold that thread: the caller
// goes on at once (the device worker keeps scanning and drawing behind the box),
// and the boxes open one at a time, in the order asked for, without blocking the
// main window. On the GUI thread a box is modal and returns after OK. A file dialog
// always waits for the user; a caller that waits must not be waited for by the GUI
// thread, or both stop.
class QtUiServices final : public QObject, public os::UiServices {
  public:
    using TimerHandler = std::function<void(int id)>;

    QtUiServices();
    ~QtUiServices() override;

    // Receives every timer that falls due, on the GUI thread.
    void SetTimerHandler(TimerHandler handler);

    // GUI thread: a message box asked for from another thread is open or waiting
    // to open.
    bool BoxesOpen() const { return !boxes_.empty(); }
    // GUI thread: runs `then` once, as soon as no box is open or waiting (at once
    // when none is).
    void WhenBoxesClosed(std::function<void()> then);
    // Any thread: how many message boxes have been asked for so far.
    std::size_t MessagesAsked() const { return messagesAsked_.load(); }

    void ShowMessage(std::string_view text, std::string_view caption,
                     os::MessageIcon icon) override;
    void ProcessPendingMessages() override;
    void DebugTrace(std::string_view text) override;
    void SetTimer(int id, std::chrono::milliseconds delay) override;
    void KillTimer(int id) override;

    std::optional<std::string> ChooseOpenFile(const std::string& initialFolder,
                                              std::string_view filter) override;

  private:
      struct Box {
          QString text, caption;
          os::MessageIcon icon;
      };

    void RunOnGuiThread(const std::function<void()>& work, Qt::ConnectionType elsewhere);
    QTimer& Timer(int id);
    // GUI thread: opens the first waiting box; when it closes, the next.
    void OpenNextBox();

    TimerHandler handler_;
    std::map<int, std::unique_ptr<QTimer>> timers_;
    std::deque<Box> boxes_;  // the first one is open
    // The box on the screen; a closed one goes when the next opens, after its own
    // signals are through.
    std::unique_ptr<QMessageBox> openBox_;
    std::vector<std::function<void()>> whenBoxesClosed_;
    std::atomic<std::size_t> messagesAsked_{0};
};

// "BinaryFile|*.bin|All Files|*.*" as a Qt name filter: "BinaryFile (*.bin);;All Files (*)".
QString QtNameFilter(std::string_view filter);

}  // namespace kxt::gui
