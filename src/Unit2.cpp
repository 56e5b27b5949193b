/*
 * Shows a dialog of fixed size whose button passes a ready-made mail link to the URL opener given
 * at construction. The opener is kept by reference, so it must outlive the dialog. Each opening
 * goes through setVisible, which puts the window back in its place first.
 */
#include "Unit2.h"

#include <QFont>
#include <QLabel>
#include <QUrl>

#include "ui_Unit2.h"
#include "widgets.h"

namespace {
const char* const kAuthorAddress = "kolorica@example.org";
const char* const kSubject = "Колорица 1.0";
}  // namespace

TForm2::TForm2(platform::UrlOpener& urlOpener, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TForm2>()), urlOpener_(urlOpener) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(formFont());
    // Push buttons in a QDialog are auto-default, so without this Enter could trigger the link.
    ui->BitBtn1->setAutoDefault(false);
    const QPixmap envelope = envelopeGlyph();
    ui->BitBtn1->setIcon(envelope);
    ui->BitBtn1->setIconSize(envelope.size());
    connect(ui->BitBtn1, &QPushButton::clicked, this, &TForm2::BitBtn1Click);
}

// Defined here because unique_ptr can delete Ui::TForm2 only where that type is complete.
TForm2::~TForm2() = default;

// A blank in the subject becomes %20 and the letter "К" becomes %D0%9A.
std::string TForm2::mailLink() {
    // A URI carries its non-ASCII letters and blanks as percent-encoded UTF-8.
    const QByteArray subject = QUrl::toPercentEncoding(QString::fromUtf8(kSubject));
    return std::string("mailto:") + kAuthorAddress + "?subject=" + subject.toStdString();
}

// The isVisible test keeps a repeated show from moving a dialog that is already open.
void TForm2::setVisible(bool visible) {
    // Placed before the dialog would centre itself over the main window.
    if (visible && !isVisible()) move(kLeft, kTop);
    QDialog::setVisible(visible);
}

void TForm2::BitBtn1Click() { urlOpener_.open(mailLink()); }
