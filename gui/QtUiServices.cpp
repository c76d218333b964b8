#include "gui/QtUiServices.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <utility>

#include "gui/Fonts.h"
#include "gui/Layout.h"
#include "gui/QtText.h"
#include "os/DisplayText.h"

namespace kxt::gui {
QtUiServices::QtUiServices() = default;
QtUiServices::~QtUiServices() = default;

void QtUiServices::SetTimerHandler(TimerHandler handler) {
    handler_ = std::move(handler);
}

void QtUiServices::RunOnGuiThread(const std::function<void()>& work, Qt::ConnectionType elsewhere) {
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(this, work, elsewhere);
}

namespace {

// Qt cuts a word wider than a box's text anywhere; a path cut in the middle of a
// name is misread. The text is made at least as wide as its widest word (Qt still
// caps it at the screen), and can be selected and copied.
void KeepWordsWhole(QMessageBox& box) {
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label == nullptr) {
        return;
    }
    const QFontMetrics metrics(label->font());
    int widest = 0;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString& word : box.text().split(blanks, Qt::SkipEmptyParts)) {
        widest = std::max(widest, metrics.horizontalAdvance(word));
    }
    label->setMinimumWidth(widest);
}

// A box of the program: no owner window and a plain OK button, as the boxes have
// always had; some styles add an icon to it. Its texts take the window's font.
std::unique_ptr<QMessageBox> MakeBox(const QString& text, const QString& caption,
                                     os::MessageIcon icon) {
    const auto qtIcon =
        icon == os::MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon;
    auto box = std::make_unique<QMessageBox>(qtIcon, caption, text, QMessageBox::Ok);
    // Boxes carry names from files and devices: never taken for markup.
    box->setTextFormat(Qt::PlainText);
    box->setFont(MakeFont(layout::kWindowFont));
    box->button(QMessageBox::Ok)->setIcon(QIcon());
    KeepWordsWhole(*box);
    return box;
}

}  // namespace

void QtUiServices::ShowMessage(std::string_view text, std::string_view caption,
                               os::MessageIcon icon) {
    ++messagesAsked_;
    Box box{ToQString(os::DisplayText(text, os::LineBreaks::Kept)),
            ToQString(os::DisplayText(caption)), icon};
    if (QThread::currentThread() == thread()) {
        MakeBox(box.text, box.caption, box.icon)->exec();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, box = std::move(box)] {
            boxes_.push_back(box);
            if (boxes_.size() == 1) {
                OpenNextBox();
            }
        },
        Qt::QueuedConnection);
}

void QtUiServices::OpenNextBox() {
    openBox_.reset();
    if (boxes_.empty()) {
        for (auto& then : std::exchange(whenBoxesClosed_, {})) {
            then();
        }
        return;
    }
    // Not modal: the main window keeps taking its close box and clicks, which wait
    // their turn behind the handler that runs.
    openBox_ = MakeBox(boxes_.front().text, boxes_.front().caption, boxes_.front().icon);
    openBox_->setWindowModality(Qt::NonModal);
    connect(
        openBox_.get(), &QMessageBox::finished, this,
        [this] {
            boxes_.pop_front();
            OpenNextBox();
        },
        Qt::QueuedConnection);
    openBox_->show();
}

void QtUiServices::WhenBoxesClosed(std::function<void()> then) {
    if (boxes_.empty()) {
        then();
        return;
    }
    whenBoxesClosed_.push_back(std::move(then));
}

void QtUiServices::ProcessPendingMessages() {
    // Off the GUI thread there is nothing to let through: the window keeps running.
    if (QThread::currentThread() == thread()) {
        QCoreApplication::processEvents();
    }
}

void QtUiServices::DebugTrace(std::string_view text) {
    if (text.ends_with('\n')) {
        text.remove_suffix(1);  // qDebug ends the line itself
    }
    qDebug().noquote() << ToQString(text);
}

QTimer& QtUiServices::Timer(int id) {
    auto& timer = timers_[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        connect(timer.get(), &QTimer::timeout, this, [this, id] {
            if (handler_) {
                handler_(id);
            }
        });
    }
    return *timer;
}

void QtUiServices::SetTimer(int id, std::chrono::milliseconds delay) {
    RunOnGuiThread([this, id, delay] { Timer(id).start(delay); }, Qt::QueuedConnection);
}

void QtUiServices::KillTimer(int id) {
    RunOnGuiThread([this, id] { Timer(id).stop(); }, Qt::QueuedConnection);
}

std::optional<std::string> QtUiServices::ChooseOpenFile(const std::string& initialFolder,
                                                        std::string_view filter) {
    std::optional<std::string> chosen;
    const QString folder = initialFolder.empty() ? QCoreApplication::applicationDirPath()
                                                 : QString::fromStdString(initialFolder);
    const QString nameFilter = QtNameFilter(filter);
    RunOnGuiThread(
        [&] {
            const QString file = QFileDialog::getOpenFileName(nullptr, {}, folder, nameFilter);
            if (!file.isEmpty()) {
                chosen = file.toStdString();
            }
        },
        Qt::BlockingQueuedConnection);
    return chosen;
}

QString QtNameFilter(std::string_view filter) {
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        // "*.*" means every file; to Qt it means names with a dot.
        patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters.push_back(parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return filters.join(QStringLiteral(";;"));
}

}  // namespace kxt::gui
