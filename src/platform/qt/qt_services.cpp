/*
 * Implements the clipboard, the URL opener and the error box on Qt, and installs a message handler
 * that turns Qt's thread-start warning into the end of the program. Other messages pass through
 * that handler to the one installed before it, or to stderr when there was none.
 */
#include "platform/qt/qt_services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QUrl>
#include <cstdio>
#include <cstdlib>

namespace platform::qt {

namespace {

QtMessageHandler qtHandler = nullptr;

void endOnThreadFailure(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    static const QString kThreadFailed = QStringLiteral("QThread::start: Thread creation error");
    if (text.startsWith(kThreadFailed)) {
        // What follows the fixed prefix is the system's reason: "QThread::start: Thread creation
        // error (X)" leaves "(X)".
        const QString reason = text.mid(kThreadFailed.size()).trimmed();
        std::fprintf(stderr,
                     "kolorica: cannot start a thread %s: the memory or process limit is too "
                     "tight\n",
                     reason.toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(1);  // other threads may hold Qt's locks: no destructor is run
    }
    if (qtHandler)
        qtHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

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
    // The string is read as already percent-encoded, so "%20" in it stays an escape for a space.
    QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
}

void QtErrorBox::show(const std::string& title, const std::string& message) {
    ErrorMessageBox box(QString::fromStdString(title), QString::fromStdString(message));
    // Runs its own event loop and returns only once the box is closed.
    box.exec();
}

void endWhenAThreadCannotStart() {
    static bool installed = false;
    // Installing twice would return endOnThreadFailure itself as the previous handler, and it
    // would then call itself without end; hence the flag.
    if (!installed) qtHandler = qInstallMessageHandler(endOnThreadFailure);
    installed = true;
}

}  // namespace platform::qt
