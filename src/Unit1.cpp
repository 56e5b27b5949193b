#include "Unit1.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <algorithm>

#include "backdrop.h"
#include "colour/sampling.h"
#include "ui_Unit1.h"

bool SearchMode = false;
std::uintptr_t HookHandle = 0;
QImage ZoomBitmap;

namespace {

const QString kSearching = QStringLiteral("Поиск...");
const QString kViewing = QStringLiteral("Просмотр");

// Readouts are written only when their text changes, so an unchanged field is not repainted.
void setText(QLineEdit* field, const QString& text) {
    if (field->text() != text) field->setText(text);
}

void setText(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

platform::Rect united(const platform::Rect& a, const platform::Rect& b) {
    const int left = std::min(a.x, b.x);
    const int top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.width, b.x + b.width);
    const int bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

bool contains(const platform::Rect& outer, const platform::Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

}  // namespace

TForm1::TForm1(platform::Platform& platform, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm1>()), platform_(platform) {
    ui->setupUi(this);

    // A fixed dialog frame: title bar, system menu and close box, no minimise or maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setFixedSize(kClientWidth, kClientHeight);

    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    for (QLabel* label : findChildren<QLabel*>()) label->adjustSize();
    ui->GroupBox3->hide();
    // The controls that change at every pass repaint without the group boxes behind them.
    for (QLineEdit* field : findChildren<QLineEdit*>()) keepBackdrop(field);
    keepBackdrop(ui->Shape1);

    passTimer_.setSingleShot(true);
    passTimer_.setTimerType(Qt::PreciseTimer);
    connect(&passTimer_, &QTimer::timeout, this, &TForm1::completePendingPass);
    sinceLastPass_.start();

    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the program's own showing runs the show step, not the window manager restoring
    // the window.
    if (!event->spontaneous()) FormShow();
}

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    QWidget::closeEvent(event);
}

void TForm1::FormShow() {
    // Never more than one watch: a repeated show step removes the earlier one first.
    if (HookInstalled) platform_.watch->remove(HookHandle);
    HookHandle = platform_.watch->install([this](platform::InputKind kind) { JournalProc(kind); });
    if (HookHandle != 0) HookInstalled = true;
    SearchMode = true;
}

void TForm1::FormClose() {
    if (HookInstalled) platform_.watch->remove(HookHandle);
    passTimer_.stop();
    movePending_ = false;
}

void TForm1::Button1Click() { SearchMode = true; }

void TForm1::Button2Click() {
    if (aboutWindow_) aboutWindow_->exec();
}

void TForm1::JournalProc(platform::InputKind kind) {
    using platform::InputKind;
    if (kind == InputKind::PointerMoved) {
        // Fold the movement into the next pass, at most one per frame.
        if (!movePending_) {
            movePending_ = true;
            const qint64 wait = kPassIntervalMs - sinceLastPass_.elapsed();
            passTimer_.start(int(std::clamp<qint64>(wait, 0, kPassIntervalMs)));
        }
        return;
    }
    // Any other event first completes the movements before it, so it takes effect in order.
    completePendingPass();
    if (kind == InputKind::LeftPress) SearchMode = false;
    if (kind == InputKind::RightPress) SearchMode = true;
    Thumb();
}

void TForm1::completePendingPass() {
    if (!movePending_) return;
    movePending_ = false;
    passTimer_.stop();
    runPass();
}

void TForm1::runPass() {
    sinceLastPass_.restart();
    // In search mode the sample square and the magnifier's square come from one read.
    if (SearchMode) {
        if (const auto at = platform_.screen->cursorPos()) {
            const int r = sampleRadius();
            const int h = 50 / ui->TrackBar1->value();
            const platform::Rect sample{at->x - r, at->y - r, 2 * r + 1, 2 * r + 1};
            const platform::Rect view{at->x - h, at->y - h, 2 * h, 2 * h};
            grab_.emplace();
            grab_->pointer = *at;
            grab_->rect = united(sample, view);
            platform_.screen->read(grab_->rect, grab_->pixels);
        }
    }
    col();
    Thumb();
    grab_.reset();
}

int TForm1::sampleRadius() const {
    const QRadioButton* const choices[] = {ui->RadioButton1, ui->RadioButton2, ui->RadioButton3,
                                           ui->RadioButton4, ui->RadioButton5};
    for (int i = 0; i < 5; ++i)
        if (choices[i]->isChecked()) return colour::sampleRadiusForChoice(i);
    return 0;
}

std::optional<platform::Point> TForm1::pointerNow() {
    if (grab_) return grab_->pointer;
    return platform_.screen->cursorPos();
}

const platform::Pixel* TForm1::pixelsOf(const platform::Rect& rect, platform::Rect& block) {
    if (grab_ && contains(grab_->rect, rect)) {
        block = grab_->rect;
        return grab_->pixels.data();
    }
    platform_.screen->read(rect, readBuffer_);
    block = rect;
    return readBuffer_.data();
}

void TForm1::col() {
    const bool invert = ui->CheckBox3->isChecked();
    setText(ui->Label10, SearchMode ? kSearching : kViewing);
    if (!SearchMode) return;

    const int r = sampleRadius();
    const auto at = pointerNow();
    if (!at) return;  // the pointer cannot be read: nothing else changes
    const platform::Rect square{at->x - r, at->y - r, 2 * r + 1, 2 * r + 1};
    platform::Rect block;
    const platform::Pixel* pixels = pixelsOf(square, block);
    const colour::Rgb mean =
        colour::squareMean(pixels, block.x, block.y, block.width, at->x, at->y, r, invert);

    ui->Shape1->setBrushColor(QColor(mean.red, mean.green, mean.blue));
    setText(ui->Edit1, QString::number(mean.red));
    setText(ui->Edit2, QString::number(mean.green));
    setText(ui->Edit3, QString::number(mean.blue));
    setText(ui->Edit13, QString::number(at->x));
    setText(ui->Edit14, QString::number(at->y));
}

void TForm1::Thumb() {}
