/*
 * Turns standard strings into Qt's types and hands them to the clipboard, the desktop's URL
 * handler and a modal message box. Text copied with the key inside the box goes to the same
 * clipboard. A QApplication must exist first, because the box is a widget.
 */
#include "platform/qt/qt_services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QUrl>

namespace platform::qt {

namespace {

// A message box whose Ctrl+C copies just its message text, as desktop users expect.
class ErrorMessageBox : public QMessageBox {
public:
    ErrorMessageBox(const QString& title, const QString& text)
        : QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok) {
        setObjectName(QStringLiteral("ErrorBox"));
        setEscapeButton(QMessageBox::Ok);
        setDefaultButton(QMessageBox::Ok);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Returning here keeps the copy key from the base class, which still gets every other key.
        if (event->matches(QKeySequence::Copy)) {
            QGuiApplication::clipboard()->setText(text(), QClipboard::Clipboard);
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
};

}  // namespace

void QtClipboard::setText(const std::string& utf8) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(utf8), QClipboard::Clipboard);
}

void QtUrlOpener::open(const std::string& url) {
    QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
}

void QtErrorBox::show(const std::string& title, const std::string& message) {
    ErrorMessageBox box(QString::fromStdString(title), QString::fromStdString(message));
    // Blocks in a nested event loop until the box is closed.
    box.exec();
}

}  // namespace platform::qt
