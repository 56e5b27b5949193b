#include "Unit1.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QToolButton>
#include <algorithm>

#include "colour/magnify.h"
#include "colour/notations.h"
#include "core/slide.h"
#include "ui_Unit1.h"
#include "widgets/backdrop.h"
#include "widgets/widgets.h"

bool SearchMode = false;
std::uintptr_t HookHandle = 0;
QImage ZoomBitmap;

namespace {

const QString kSearching = QStringLiteral("Поиск...");
// The grid's silver (192, 192, 192) as a pixel of the shown RGB32 image.
constexpr std::uint32_t kGridSilver = 0xFFC0C0C0u;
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

}  // namespace

TForm1::TForm1(platform::Platform& platform, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TForm1>()),
      platform_(platform),
      sampler_(*platform.screen),
      scheduler_(*platform.watch, [this] { runPass(); }) {
    ui->setupUi(this);
    const QSize designed = size();  // the form's size is the one in Unit1.ui

    // A fixed dialog frame: title bar, system menu and close box, no minimise or maximise
    // (on Windows a dialog frame without sizing borders).
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    setFixedSize(designed);

    setFont(formFont());
    for (QLabel* label : findChildren<QLabel*>()) label->adjustSize();
    ui->GroupBox3->hide();
    // The controls that change at every pass repaint without the group boxes behind them.
    for (QLineEdit* field : findChildren<QLineEdit*>()) {
        useCachedPanel(field);
        keepBackdrop(field);
        // Digits, Latin names and coordinates need no text shaping: laying out a field's
        // new text then skips the shaper, the larger part of a readout's cost per pass.
        QFont plain = field->font();
        plain.setStyleStrategy(QFont::PreferNoShaping);
        field->setFont(plain);
    }
    keepBackdrop(ui->Shape1);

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
    scheduler_.cancel();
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
    const bool wasActive = isActiveWindow();
    setWindowFlag(Qt::WindowStaysOnTopHint, ui->CheckBox1->isChecked());
    move(at);
    show();
    // The new native window takes the keyboard back, so a key that made the change can make
    // the next one; the focus is still on the box.
    if (wasActive) activateWindow();
}

void TForm1::JournalProc(platform::InputKind kind) {
    using platform::InputKind;
    if (kind == InputKind::PointerMoved) return scheduler_.movement();
    if (kind == InputKind::InputPaused) return scheduler_.inputPaused();
    // Any other event first completes the movements before it, so it takes effect in order.
    scheduler_.completeDuePass();
    if (kind == InputKind::LeftPress) SearchMode = false;
    if (kind == InputKind::RightPress) SearchMode = true;
    Thumb();
}

void TForm1::completePendingPass() { scheduler_.completeDuePass(); }

void TForm1::runPass() {
    // In search mode the sample and the magnifier come from one pass.
    if (SearchMode) pass_ = &takePass(true, true);
    col();
    Thumb();
    pass_ = nullptr;
}

const pass::Pass& TForm1::takePass(bool withSample, bool withView) {
    pass::PassRequest request;
    request.sample = withSample;
    request.radius = sampleRadius();
    request.invert = ui->CheckBox3->isChecked();
    if (withView && viewFollowsPointer())
        request.viewHalfSide = colour::halfSide(ui->TrackBar1->value());
    return sampler_.take(request);
}

int TForm1::sampleRadius() const {
    // The choices "1 x 1" .. "9 x 9" give the radius 0 .. 4: the square's side is 2r + 1.
    const QRadioButton* const choices[] = {ui->RadioButton1, ui->RadioButton2, ui->RadioButton3,
                                           ui->RadioButton4, ui->RadioButton5};
    for (int i = 0; i < 5; ++i)
        if (choices[i]->isChecked()) return i;
    return 0;
}

bool TForm1::viewFollowsPointer() const {
    // Nothing in the window hides the magnifier group, so in practice search mode decides.
    return SearchMode && !ui->GroupBox2->isHidden();
}

void TForm1::col() {
    setText(ui->Label10, SearchMode ? kSearching : kViewing);
    if (!SearchMode) return;

    const pass::Pass& pass = pass_ ? *pass_ : takePass(true, false);
    if (!pass.pointer) return;  // the pointer cannot be read: nothing else changes
    const colour::Rgb mean = pass.mean;
    const platform::Point at = *pass.pointer;

    ui->Shape1->setBrushColor(QColor(mean.red, mean.green, mean.blue));
    setText(ui->Edit1, QString::number(mean.red));
    setText(ui->Edit2, QString::number(mean.green));
    setText(ui->Edit3, QString::number(mean.blue));
    setText(ui->Edit13, QString::number(at.x));
    setText(ui->Edit14, QString::number(at.y));

    RGBTOCMYK(mean.red, mean.green, mean.blue);
    RGBtoHLS(mean.red, mean.green, mean.blue);
    char hex[colour::kHexTextLength + 1];
    colour::hexText(mean, hex);
    const QString hexText = QString::fromLatin1(hex, colour::kHexTextLength);
    setText(ui->Edit7, hexText);
    const std::string name = colour::colourName(mean);
    setText(ui->Edit8, QString::fromLatin1(name.data(), qsizetype(name.size())));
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
        // A refresh outside a pass reads the pointer and the view's square alone.
        const pass::Pass& pass = pass_ ? *pass_ : takePass(false, true);
        // The pointer cannot be read: the view and the grid stay as they are.
        if (!pass.pointer) return;
        ZoomBitmap = QImage(colour::kViewSide, colour::kViewSide, QImage::Format_RGB32);
        colour::enlarge(pass.view.data(), pass.viewSide, pass.viewSide,
                        reinterpret_cast<std::uint32_t*>(ZoomBitmap.bits()));
        if (ui->CheckBox2->isChecked()) InvertBitmap(ZoomBitmap);
        ui->Image1->setPicture(ZoomBitmap);
    }
    if (ui->CheckBox4->isChecked()) Greed();
}

void TForm1::Greed() {
    QImage& shown = ui->Image1->picture();
    if (shown.isNull()) {
        shown = QImage(colour::kViewSide, colour::kViewSide, QImage::Format_RGB32);
        shown.fill(Qt::white);
    }
    // The shown image shares its pixels with ZoomBitmap until written: bits() detaches it,
    // so the grid never reaches ZoomBitmap.
    colour::drawGrid(reinterpret_cast<std::uint32_t*>(shown.bits()), kGridSilver);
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
