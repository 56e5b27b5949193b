#include "Unit1.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QToolButton>
#include <algorithm>

#include "backdrop.h"
#include "colour/magnify.h"
#include "colour/notations.h"
#include "colour/sampling.h"
#include "core/slide.h"
#include "ui_Unit1.h"
#include "widgets.h"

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

// A label takes the size of its text, also of a later one.
void setText(QLabel* label, const QString& text) {
    if (label->text() == text) return;
    label->setText(text);
    label->adjustSize();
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

    // A fixed dialog frame: title bar, system menu and close box, no minimise or maximise
    // (on Windows a dialog frame without sizing borders).
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    setFixedSize(kClientWidth, kClientHeight);

    setFont(formFont());
    for (QLabel* label : findChildren<QLabel*>()) label->adjustSize();
    ui->GroupBox3->hide();
    // The controls that change at every pass repaint without the group boxes behind them.
    for (QLineEdit* field : findChildren<QLineEdit*>()) {
        useCachedPanel(field);
        keepBackdrop(field);
    }
    keepBackdrop(ui->Shape1);

    passTimer_.setSingleShot(true);
    passTimer_.setTimerType(Qt::PreciseTimer);
    connect(&passTimer_, &QTimer::timeout, this, &TForm1::completePendingPass);
    sinceLastPass_.start();
    clock_.start();

    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui->TrackBar1, &QSlider::valueChanged, this, &TForm1::TrackBar1Change);
    // Like a check box's click event, these run on every change of state, by mouse,
    // keyboard or code.
    connect(ui->CheckBox2, &QCheckBox::toggled, this, &TForm1::CheckBox2Click);
    connect(ui->CheckBox4, &QCheckBox::toggled, this, &TForm1::CheckBox4Click);
    buildMenus();

    const QPixmap glyph = stripGlyph();
    ui->SpeedButton1->setIcon(glyph);
    ui->SpeedButton1->setIconSize(glyph.size());
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(10);
    connect(ui->SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
    connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    // clicked, not toggled: only the user's click or key changes the window.
    connect(ui->CheckBox1, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);

    FormCreate();
}

TForm1::~TForm1() { ZoomBitmap = QImage(); }

void TForm1::FormCreate() {
    ZoomBitmap = QImage(colour::kViewSide, colour::kViewSide, QImage::Format_RGB32);
    ZoomBitmap.fill(Qt::white);
}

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
    Timer1.stop();
}

void TForm1::Button1Click() { SearchMode = true; }

void TForm1::Button2Click() {
    if (aboutWindow_) aboutWindow_->exec();
}

void TForm1::SpeedButton1Click() {
    // A click while the panel slides changes nothing.
    if (!Timer1.isActive()) Timer1.start();
}

void TForm1::Timer1Timer() {
    // The slide works on the outer width, frame included; the client width is what can be
    // set, kept fixed so the user still cannot resize the window.
    const int outer = frameGeometry().width();
    const int frame = outer - width();
    const core::SlideStep step = core::slideTick(outer, !ui->GroupBox3->isHidden());
    if (step.outerWidth != outer) setFixedSize(step.outerWidth - frame, height());
    ui->GroupBox3->setVisible(step.panelVisible);
    if (!step.timerEnabled) Timer1.stop();
}

void TForm1::CheckBox1Click() {
    // Changing the stays-on-top flag makes a new native window and hides this one; showing
    // it again at the old place runs the show step, which installs the watch afresh.
    const QPoint at = pos();
    setWindowFlag(Qt::WindowStaysOnTopHint, ui->CheckBox1->isChecked());
    move(at);
    show();
}

void TForm1::JournalProc(platform::InputKind kind) {
    using platform::InputKind;
    if (kind == InputKind::PointerMoved) {
        // Fold the movement into the next pass, at most one per frame.
        if (!movePending_) {
            movePending_ = true;
            platform_.watch->holdMovements();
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
    platform_.watch->resumeMovements();  // before the pass reads the pointer
    runPass();
}

void TForm1::runPass() {
    sinceLastPass_.restart();
    // In search mode the sample square and the magnifier's square come from one read.
    if (SearchMode) grabAroundPointer(true);
    col();
    Thumb();
    grab_.reset();
}

void TForm1::grabAroundPointer(bool withSample) {
    // The sample square spans p - r .. p + r, the view's square p - h .. p + h - 1; the
    // read covers those that are needed.
    const int r = withSample ? sampleRadius() : 0;
    const int h = viewFollowsPointer() ? colour::halfSide(ui->TrackBar1->value()) : 0;
    const int before = withSample ? std::max(r, h) : h;
    const int after = withSample ? std::max(r, h - 1) : h - 1;
    const auto around = [=](platform::Point p) {
        return platform::Rect{p.x - before, p.y - before, before + after + 1, before + after + 1};
    };
    const std::int64_t now = clock_.nsecsElapsed() / 1000;
    platform::Rect guess;  // empty: no idea where the pointer is, ask for it alone
    if (const auto g = pointerTrack_.guess(now)) {
        const platform::Rect at = around({g->x, g->y});
        guess = {at.x - g->margin, at.y - g->margin, at.width + 2 * g->margin,
                 at.height + 2 * g->margin};
    }
    grab_.emplace();
    grab_->pointer = platform_.screen->cursorPosAndRead(guess, grab_->pixels);
    grab_->rect = guess;
    if (!grab_->pointer) {
        pointerTrack_.clear();
        return;
    }
    pointerTrack_.add(grab_->pointer->x, grab_->pointer->y, now);
    const platform::Rect need = around(*grab_->pointer);
    if (!contains(guess, need)) {
        grab_->rect = need;
        platform_.screen->read(need, grab_->pixels);
    }
}

int TForm1::sampleRadius() const {
    const QRadioButton* const choices[] = {ui->RadioButton1, ui->RadioButton2, ui->RadioButton3,
                                           ui->RadioButton4, ui->RadioButton5};
    for (int i = 0; i < 5; ++i)
        if (choices[i]->isChecked()) return colour::sampleRadiusForChoice(i);
    return 0;
}

bool TForm1::viewFollowsPointer() const {
    // Nothing in the window hides the magnifier group, so in practice search mode decides.
    return SearchMode && !ui->GroupBox2->isHidden();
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

    RGBTOCMYK(mean.red, mean.green, mean.blue);
    RGBtoHLS(mean.red, mean.green, mean.blue);
    char hex[colour::kHexTextLength + 1];
    colour::hexText(mean, hex);
    const QString hexText = QString::fromLatin1(hex, colour::kHexTextLength);
    setText(ui->Edit7, hexText);
    const std::string_view name = colour::colourIdentifier(mean);
    setText(ui->Edit8,
            name.empty() ? hexText : QString::fromLatin1(name.data(), qsizetype(name.size())));
}

void TForm1::RGBtoHLS(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
    const colour::Hls hls = colour::rgbToHls({R, G, B});
    setText(ui->Edit4, QString::number(hls.hue));
    setText(ui->Edit5, QString::number(hls.lightness));
    setText(ui->Edit6, QString::number(hls.saturation));
}

void TForm1::RGBTOCMYK(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
    const colour::Cmyk cmyk = colour::rgbToCmyk({R, G, B});
    setText(ui->Edit9, QString::number(cmyk.cyan));
    setText(ui->Edit10, QString::number(cmyk.magenta));
    setText(ui->Edit11, QString::number(cmyk.yellow));
    setText(ui->Edit12, QString::number(cmyk.black));
}

void TForm1::Thumb() {
    if (viewFollowsPointer()) {
        // A refresh outside a pass asks for the pointer and its square together too.
        const bool ownGrab = !grab_;
        if (ownGrab) grabAroundPointer(false);
        const bool shown = showView();
        if (ownGrab) grab_.reset();
        if (!shown) return;  // the pointer cannot be read: the view and the grid stay as they are
    }
    if (ui->CheckBox4->isChecked()) Greed();
}

bool TForm1::showView() {
    const int h = colour::halfSide(ui->TrackBar1->value());
    const auto at = pointerNow();
    if (!at) return false;
    const platform::Rect source{at->x - h, at->y - h, 2 * h, 2 * h};
    platform::Rect block;
    const platform::Pixel* pixels = pixelsOf(source, block);

    // Screen pixels are 0x00BBGGRR; the image holds 0xFFRRGGBB. Points off the screen
    // (all ones) show white.
    const int side = 2 * h;
    viewSource_.resize(std::size_t(side) * side);
    for (int y = 0; y < side; ++y) {
        const platform::Pixel* row =
            pixels + std::size_t(source.y - block.y + y) * block.width + (source.x - block.x);
        std::uint32_t* out = viewSource_.data() + std::size_t(y) * side;
        for (int x = 0; x < side; ++x) {
            const platform::Pixel p = row[x];
            out[x] = 0xFF000000u | ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
        }
    }
    ZoomBitmap = QImage(colour::kViewSide, colour::kViewSide, QImage::Format_RGB32);
    colour::enlarge(viewSource_.data(), side, side,
                    reinterpret_cast<std::uint32_t*>(ZoomBitmap.bits()));
    if (ui->CheckBox2->isChecked()) InvertBitmap(ZoomBitmap);
    ui->Image1->setPicture(ZoomBitmap);
    return true;
}

void TForm1::Greed() {
    QImage& shown = ui->Image1->picture();
    if (shown.isNull()) {
        shown = QImage(colour::kViewSide, colour::kViewSide, QImage::Format_RGB32);
        shown.fill(Qt::white);
    }
    // The shown image shares its pixels with ZoomBitmap until written: bits() detaches it,
    // so the grid never reaches ZoomBitmap.
    colour::drawGrid(reinterpret_cast<std::uint32_t*>(shown.bits()), 0xFFC0C0C0u);
    ui->Image1->pictureChanged();
}

QImage& InvertBitmap(QImage& bitmap) {
    if (bitmap.format() != QImage::Format_RGB32)
        bitmap = bitmap.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < bitmap.height(); ++y)
        colour::invertPixels(reinterpret_cast<std::uint32_t*>(bitmap.scanLine(y)),
                             std::size_t(bitmap.width()));
    return bitmap;
}

void TForm1::TrackBar1Change() {
    ui->Label18->setText(QString::number(ui->TrackBar1->value()));
    ui->Label18->adjustSize();
}

void TForm1::CheckBox2Click() {
    InvertBitmap(ZoomBitmap);
    ui->Image1->setPicture(ZoomBitmap);
}

void TForm1::CheckBox4Click() { Greed(); }
