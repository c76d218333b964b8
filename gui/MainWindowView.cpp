/*
 * Turns a WindowControls state into Qt widget settings and turns user clicks, choices and edits
 * into WindowActions calls. The constructor names, styles and places the widgets, wires their
 * signals, then draws an empty state. Redraw may come from any thread: off the GUI thread the
 * latest state waits in pending_, guarded by pendingMutex_, and one queued RenderPending draws it.
 * Closing always passes through closeEvent, which asks actions_ first unless CloseWindow has
 * already set closeAllowed_.
 */
#include "gui/MainWindowView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include "gui/Fonts.h"
#include "gui/Layout.h"
#include "gui/QtText.h"

namespace kxt::gui {
namespace {

const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kNavy(0, 0, 128);

// QRect takes a size rather than right and bottom edges, so the edges' Width and Height are used.
QRect Rect(const layout::Edges& edges) {
    return QRect(edges.left, edges.top, edges.Width(), edges.Height());
}

// Labels are only moved, never sized, so adjustSize gives each label its size. Comparing first
// means a redraw with the same text leaves the label alone.
void SetTextIfChanged(QLabel& label, const std::string& text) {
    if (label.text() != ToQString(text)) {
        label.setText(ToQString(text));
        label.adjustSize();
    }
}

void Apply(QLabel& widget, const app::Label& state) {
    SetTextIfChanged(widget, state.text);
    QPalette palette = widget.palette();
    // Every colour other than Red draws black.
    palette.setColor(QPalette::WindowText, state.colour == app::FontColour::Red ? kRed : kBlack);
    widget.setPalette(palette);
    widget.setVisible(state.shown);
}

void Apply(QPushButton& widget, const app::Button& state) {
    widget.setText(ToQString(state.text));
    widget.setEnabled(state.enabled);
    widget.setVisible(state.shown);
}

void Apply(QCheckBox& widget, const app::CheckBox& state) {
    // Check boxes are also only moved, so a new text must resize them as well.
    if (widget.text() != ToQString(state.text)) {
        widget.setText(ToQString(state.text));
        widget.adjustSize();
    }
    widget.setChecked(state.checked);
    widget.setEnabled(state.enabled);
    widget.setVisible(state.shown);
}

void Apply(QComboBox& widget, const app::ListBox& state) {
    QStringList items;
    for (const auto& item : state.items) {
        items.push_back(ToQString(item));
    }
    QStringList shown;
    for (int i = 0; i < widget.count(); ++i) {
        shown.push_back(widget.itemText(i));
    }
    // The list is cleared and refilled only when its item texts differ, so redraws with the same
    // items leave it untouched.
    if (shown != items) {
        widget.clear();
        widget.addItems(items);
    }
    // Setting the index from code does not emit activated, so drawing never calls back into the
    // actions.
    widget.setCurrentIndex(state.index);
    widget.setEnabled(state.enabled);
    widget.setVisible(state.shown);
}

void Apply(LabelledEdit& widget, const app::Edit& state) {
    // The caption is resized here, before the move below reads its width.
    SetTextIfChanged(widget.caption, state.label);
    // Keep the caption's right edge next to the edit whatever its text.
    widget.caption.move(widget.edit.x() - layout::kEditLabelGap - widget.caption.width(),
                        widget.edit.y() + (widget.edit.height() - widget.caption.height()) / 2);
    // Skipping equal text keeps the cursor of a field the user is typing in from jumping on every
    // redraw.
    if (widget.edit.text() != ToQString(state.text)) {
        widget.edit.setText(ToQString(state.text));
        // A field the program fills shows the start of a text too long for it, as
        // the user reads it, not its end.
        if (widget.edit.isReadOnly()) {
            widget.edit.setCursorPosition(0);
        }
    }
    widget.edit.setEnabled(state.enabled);
    widget.caption.setVisible(state.shown);
    widget.edit.setVisible(state.shown);
}

void Apply(QProgressBar& widget, const app::ProgressBar& state) {
    widget.setValue(state.position);
    widget.setVisible(state.shown);
}

void Apply(QFrame& widget, const app::Panel& state) {
    widget.setVisible(state.shown);
}

// Decides whether a call may touch the widgets directly or must be queued to the GUI thread.
bool OnThreadOf(const QObject& object) {
    return QThread::currentThread() == object.thread();
}

}  // namespace

// Both widgets are children of the window, not of each other. The buddy lets the caption's
// shortcut move focus to the edit.
LabelledEdit::LabelledEdit(QWidget* parent, const char* name) : caption(parent), edit(parent) {
    edit.setObjectName(name);
    caption.setObjectName(QString::fromLatin1(name) + QStringLiteral("Caption"));
    caption.setBuddy(&edit);
}

// Members are built in declaration order, so RdPanel_ exists before the controls that take it as
// their parent.
MainWindow::MainWindow(WindowActions& actions)
    : actions_(actions),
      devLable_(this),
      replugLable1_(this),
      FwUpdatBar_(this),
      EraseButton_(this),
      ExtBtn_(this),
      ExitBtn_(this),
      RdCheckBox_(this),
      RefreshBtn_(this),
      DeviceList_(this),
      ChipLabelEdit_(this, "ChipLabelEdit"),
      DiskLetterLable_(this, "DiskLetterLable"),
      FwVerLableEdit_(this, "FwVerLableEdit"),
      SFlashTypeLable_(this, "SFlashTypeLable"),
      StatusEdit_(this, "StatusEdit"),
      FwFilenameEdit_(this, "FwFilenameEdit"),
      LoadBtn_(this),
      UpdateBtn_(this),
      FlashTypeList_(this),
      FwPgSizeCheck_(this),
      FlashTypeLabel_(this),
      diskLabel_(this),
      Label1_(this),
      Panel1_(this),
      RdPanel_(this),
      A1ChipCheck_(&RdPanel_),
      EraseOnlyCheck_(&RdPanel_),
      NVRAMCheck_(&RdPanel_),
      BackupFWCheckBox_(&RdPanel_),
      BackupBtn_(&RdPanel_),
      FwSizeCheck_(&RdPanel_),
      FwSizeLable_(&RdPanel_),
      BackupFileEdit_(&RdPanel_, "BackupFileEdit") {
    // Render comes last so every widget starts from the defaults of an empty state and the window
    // has its height before it is shown.
    BuildWindow();
    Place();
    Connect();
    Render(app::WindowControls{});
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildWindow() {
    // Installed before any MakeFont call below.
    InstallFontSubstitutions();
    // CustomizeWindowHint without minimize or maximize hints leaves only the title and close
    // button. Together with setFixedSize in Render, the window keeps the size the state gives it.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(ToQString(layout::kCaption));
    setWindowIcon(QIcon(ToQString(layout::kIconResource)));
    // The button-face colour as the window's own, so texts keep their window roles.
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    setFont(MakeFont(layout::kWindowFont));

    // The LabelledEdit fields are named by their own constructor, so they do not appear here.
    const struct {
        QObject& widget;
        const char* name;
    } names[] = {
        {devLable_, "devLable"},
        {replugLable1_, "replugLable1"},
        {FwUpdatBar_, "FwUpdatBar"},
        {EraseButton_, "EraseButton"},
        {ExtBtn_, "ExtBtn"},
        {ExitBtn_, "ExitBtn"},
        {RdCheckBox_, "RdCheckBox"},
        {RefreshBtn_, "RefreshBtn"},
        {DeviceList_, "DeviceList"},
        {LoadBtn_, "LoadBtn"},
        {UpdateBtn_, "UpdateBtn"},
        {FlashTypeList_, "FlashTypeList"},
        {FwPgSizeCheck_, "FwPgSizeCheck"},
        {FlashTypeLabel_, "FlashTypeLabel"},
        {diskLabel_, "diskLabel"},
        {Label1_, "Label1"},
        {Panel1_, "Panel1"},
        {RdPanel_, "RdPanel"},
        {A1ChipCheck_, "A1ChipCheck"},
        {EraseOnlyCheck_, "EraseOnlyCheck"},
        {NVRAMCheck_, "NVRAMCheck"},
        {BackupFWCheckBox_, "BackupFWCheckBox"},
        {BackupBtn_, "BackupBtn"},
        {FwSizeCheck_, "FwSizeCheck"},
        {FwSizeLable_, "FwSizeLable"},
    };
    for (const auto& [widget, name] : names) {
        widget.setObjectName(QString::fromLatin1(name));
    }

    for (QLabel* label : {&devLable_, &replugLable1_}) {
        label->setFont(MakeFont(layout::kMessageFont));
    }
    for (QPushButton* button : {&EraseButton_, &ExtBtn_, &ExitBtn_}) {
        button->setFont(MakeFont(layout::kButtonFont));
    }
    for (QWidget* widget : std::initializer_list<QWidget*>{&FwSizeCheck_, &FwSizeLable_}) {
        widget->setFont(MakeFont(layout::kSizeListFont));
    }
    // Plain text keeps device and file names from being read as rich text.
    for (QLabel* label :
         {&devLable_, &replugLable1_, &FlashTypeLabel_, &diskLabel_, &Label1_, &FwSizeLable_}) {
        label->setTextFormat(Qt::PlainText);
    }

    FwUpdatBar_.setRange(0, layout::kProgressMaximum);
    FwUpdatBar_.setTextVisible(false);
    // FwFilenameEdit_ and BackupFileEdit_ are left editable, since they report the user's typing
    // through textEdited.
    for (LabelledEdit* field :
         {&ChipLabelEdit_, &DiskLetterLable_, &FwVerLableEdit_, &SFlashTypeLable_, &StatusEdit_}) {
        field->edit.setReadOnly(true);
    }
    Panel1_.setAutoFillBackground(true);
    QPalette navy = Panel1_.palette();
    navy.setColor(QPalette::Window, kNavy);
    Panel1_.setPalette(navy);
    // RdPanel_ is positioned in Render, because its top depends on the client height of each
    // state.
    RdPanel_.setFrameStyle(QFrame::Panel | QFrame::Raised);
    RdPanel_.setAutoFillBackground(true);
}

void MainWindow::Place() {
    using namespace layout;
    // Labels and check boxes are only moved; Apply sizes them to their text.
    devLable_.move(kDevLable.left, kDevLable.top);
    replugLable1_.move(kReplugLable1.left, kReplugLable1.top);
    FwUpdatBar_.setGeometry(Rect(kFwUpdatBar));
    EraseButton_.setGeometry(Rect(kEraseButton));
    ExtBtn_.setGeometry(Rect(kExtBtn));
    ExitBtn_.setGeometry(Rect(kExitBtn));

    RdCheckBox_.move(kRdCheckBox.left, kRdCheckBox.top);
    diskLabel_.move(kDiskLabel.left, kDiskLabel.top);
    DeviceList_.setGeometry(Rect(kDeviceList));
    RefreshBtn_.setGeometry(Rect(kRefreshBtn));
    // Only the edit is placed; Apply puts the caption to its left.
    ChipLabelEdit_.edit.setGeometry(Rect(kChipLabelEdit));
    DiskLetterLable_.edit.setGeometry(Rect(kDiskLetterLable));
    FwVerLableEdit_.edit.setGeometry(Rect(kFwVerLableEdit));
    FwFilenameEdit_.edit.setGeometry(Rect(kFwFilenameEdit));
    LoadBtn_.setGeometry(Rect(kLoadBtn));
    FlashTypeLabel_.move(kFlashTypeLabel.left, kFlashTypeLabel.top);
    FlashTypeList_.setGeometry(Rect(kFlashTypeList));
    Label1_.move(kLabel1.left, kLabel1.top);
    FwPgSizeCheck_.setGeometry(Rect(kFwPgSizeCheck));
    UpdateBtn_.setGeometry(Rect(kUpdateBtn));
    SFlashTypeLable_.edit.setGeometry(Rect(kSFlashTypeLable));
    StatusEdit_.edit.setGeometry(Rect(kStatusEdit));
    Panel1_.setGeometry(Rect(kPanel1));

    // Only its size is fixed here; Render moves it.
    RdPanel_.resize(kRdPanelWidth, kRdPanelHeight);
    A1ChipCheck_.move(kA1ChipCheck.left, kA1ChipCheck.top);
    EraseOnlyCheck_.move(kEraseOnlyCheck.left, kEraseOnlyCheck.top);
    NVRAMCheck_.move(kNVRAMCheck.left, kNVRAMCheck.top);
    BackupFWCheckBox_.move(kBackupFWCheckBox.left, kBackupFWCheckBox.top);
    BackupBtn_.setGeometry(Rect(kBackupBtn));
    FwSizeCheck_.setGeometry(Rect(kFwSizeCheck));
    FwSizeLable_.move(kFwSizeLable.left, kFwSizeLable.top);
    BackupFileEdit_.edit.setGeometry(Rect(kBackupFileEdit));
}

void MainWindow::Connect() {
    // The lambdas hold a reference to actions_, so the actions object must outlive the window.
    // Using this as the context drops the connections when the window goes.
    WindowActions& a = actions_;
    connect(&EraseButton_, &QPushButton::clicked, this, [&a] { a.OnEraseButton(); });
    connect(&ExtBtn_, &QPushButton::clicked, this, [&a] { a.OnExit(); });
    connect(&ExitBtn_, &QPushButton::clicked, this, [&a] { a.OnExit(); });
    connect(&RefreshBtn_, &QPushButton::clicked, this, [&a] { a.OnRefreshButton(); });
    connect(&LoadBtn_, &QPushButton::clicked, this, [&a] { a.OnLoad(); });
    connect(&BackupBtn_, &QPushButton::clicked, this, [&a] { a.OnBrowse(); });
    connect(&UpdateBtn_, &QPushButton::clicked, this, [&a] { a.OnRun(); });

    // clicked, activated and textEdited come from the user only, never from drawing.
    connect(&RdCheckBox_, &QCheckBox::clicked, this, [&a](bool on) { a.OnRdCheckBox(on); });
    connect(&EraseOnlyCheck_, &QCheckBox::clicked, this, [&a](bool on) { a.OnEraseOnlyCheck(on); });
    connect(&BackupFWCheckBox_, &QCheckBox::clicked, this,
            [&a](bool on) { a.OnBackupFwCheck(on); });
    connect(&A1ChipCheck_, &QCheckBox::clicked, this, [&a](bool on) { a.OnA1ChipCheck(on); });
    connect(&NVRAMCheck_, &QCheckBox::clicked, this, [&a](bool on) { a.OnNvramCheck(on); });

    connect(&DeviceList_, &QComboBox::activated, this,
            [&a](int index) { a.OnDeviceListChanged(index); });
    connect(&FlashTypeList_, &QComboBox::activated, this,
            [&a](int index) { a.OnFlashTypeChanged(index); });
    connect(&FwSizeCheck_, &QComboBox::activated, this,
            [&a](int index) { a.OnFwSizeChanged(index); });
    connect(&FwPgSizeCheck_, &QComboBox::activated, this,
            [&a](int index) { a.OnPgSizeChanged(index); });

    connect(&FwFilenameEdit_.edit, &QLineEdit::textEdited, this,
            [&a](const QString& text) { a.OnFirmwareFileEdited(text.toStdString()); });
    connect(&BackupFileEdit_.edit, &QLineEdit::textEdited, this,
            [&a](const QString& text) { a.OnBackupFileEdited(text.toStdString()); });
}

void MainWindow::Redraw(const app::WindowControls& controls) {
    // A state drawn now is newer than any waiting one. Dropping the waiting state stops a queued
    // RenderPending from painting an older state over it.
    if (OnThreadOf(*this)) {
        {
            std::lock_guard lock(pendingMutex_);
            pending_.reset();  // older than this one
        }
        Render(controls);
        return;
    }
    bool schedule = false;
    {
        std::lock_guard lock(pendingMutex_);
        // Only the first state after an empty slot queues a call; later ones just replace it.
        // Example: three Redraws from a worker before the GUI thread runs give one RenderPending,
        // which draws the third state.
        schedule = !pending_.has_value();
        pending_ = controls;
    }
    if (schedule) {
        QMetaObject::invokeMethod(
            this, [this] { RenderPending(); }, Qt::QueuedConnection);
    }
}

void MainWindow::RenderPending() {
    std::optional<app::WindowControls> state;
    {
        std::lock_guard lock(pendingMutex_);
        // The state is taken out under the lock and drawn outside it. A Redraw that arrives during
        // Render finds the slot empty and queues a new call.
        state.swap(pending_);
    }
    // The slot is empty when a Redraw on the GUI thread got there first.
    if (state) {
        Render(*state);
    }
}

void MainWindow::Render(const app::WindowControls& c) {
    // The width never changes; the state decides the height, which grows when the engineering
    // strip is open.
    setFixedSize(layout::kClientWidth, c.clientHeight);

    Apply(devLable_, c.devLable);
    Apply(replugLable1_, c.replugLable1);
    Apply(FwUpdatBar_, c.FwUpdatBar);
    Apply(EraseButton_, c.EraseButton);
    Apply(ExtBtn_, c.ExtBtn);
    Apply(ExitBtn_, c.ExitBtn);

    Apply(RdCheckBox_, c.RdCheckBox);
    Apply(RefreshBtn_, c.RefreshBtn);
    Apply(DeviceList_, c.DeviceList);
    Apply(ChipLabelEdit_, c.ChipLabelEdit);
    Apply(DiskLetterLable_, c.DiskLetterLable);
    Apply(FwVerLableEdit_, c.FwVerLableEdit);
    Apply(SFlashTypeLable_, c.SFlashTypeLable);
    Apply(StatusEdit_, c.StatusEdit);
    Apply(FwFilenameEdit_, c.FwFilenameEdit);
    Apply(LoadBtn_, c.LoadBtn);
    Apply(UpdateBtn_, c.UpdateBtn);
    Apply(FlashTypeList_, c.FlashTypeList);
    Apply(FwPgSizeCheck_, c.FwPgSizeCheck);
    Apply(FlashTypeLabel_, c.FlashTypeLabel);
    Apply(diskLabel_, c.diskLabel);
    Apply(Label1_, c.Label1);
    Apply(Panel1_, c.Panel1);

    // The panel fills the strip that opening it added at the bottom.
    RdPanel_.move(layout::kRdPanelLeft, c.clientHeight - layout::kRdPanelHeight);
    // Keeps the panel in front of the sibling controls it overlaps.
    RdPanel_.raise();
    Apply(RdPanel_, c.RdPanel);
    Apply(A1ChipCheck_, c.A1ChipCheck);
    Apply(EraseOnlyCheck_, c.EraseOnlyCheck);
    Apply(NVRAMCheck_, c.NVRAMCheck);
    Apply(BackupFWCheckBox_, c.BackupFWCheckBox);
    Apply(BackupBtn_, c.BackupBtn);
    Apply(FwSizeCheck_, c.FwSizeCheck);
    Apply(FwSizeLable_, c.FwSizeLable);
    Apply(BackupFileEdit_, c.BackupFileEdit);
}

void MainWindow::ShowCentred() {
    // Queued to itself so the real work always runs on the GUI thread.
    if (!OnThreadOf(*this)) {
        QMetaObject::invokeMethod(
            this, [this] { ShowCentred(); }, Qt::QueuedConnection);
        return;
    }
    // The whole window, title bar included, goes to the middle. Its frame is known only
    // once it is shown, so it is placed by its client size first.
    const auto centre = [this](QSize outer) {
        // Without a primary screen the window stays where it is.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect desktop = screen->availableGeometry();
            move(desktop.left() + (desktop.width() - outer.width()) / 2,
                 desktop.top() + (desktop.height() - outer.height()) / 2);
        }
    };
    // Example: a 1920 by 1040 available area at 0,0 and a 400 by 300 client area first give
    // 760,370. If the shown frame is 416 by 339, the second call gives 752,350.
    centre(size());
    show();
    centre(frameGeometry().size());
}

void MainWindow::CloseWindow() {
    if (!OnThreadOf(*this)) {
        QMetaObject::invokeMethod(
            this, [this] { CloseWindow(); }, Qt::QueuedConnection);
        return;
    }
    // Set first, so the closeEvent that close() triggers accepts without asking the actions again.
    closeAllowed_ = true;
    // Asked from inside OnCloseRequested: the pending close event is accepted instead.
    if (!inCloseEvent_) {
        close();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The flag tells CloseWindow, if OnCloseRequested calls it from the same stack, not to call
    // close() again.
    if (!closeAllowed_) {
        inCloseEvent_ = true;
        actions_.OnCloseRequested();
        inCloseEvent_ = false;
    }
    // Checked a second time, because OnCloseRequested may have called CloseWindow on this thread.
    // If it called it from another thread, the close is queued: this event is ignored and the
    // queued close is accepted later.
    if (closeAllowed_) {
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace kxt::gui
