// Whatever the user puts into the coordinate fields, the only two readouts that accept
// typing: texts of every length and any characters, entered as a user enters them (keys,
// a paste, an input method), exported to the clipboard and to a text file. The exports carry
// the text exactly, or the file is refused with the error box; nothing crashes and nothing
// is written outside the current directory.
//
// The fake platform records the clipboard texts and error boxes; files go through the
// real POSIX writer into a fresh working directory, whose parent is watched as well.

#include <dirent.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/posix_files.h"
#include "platform/qt/qt_services.h"
#include "window_fixture.h"

namespace {

// How a text gets into a field.
enum class Entry {
    Typed,        // one key event per character, as a keyboard layout delivers it
    Pasted,       // Ctrl+V of a text another program put on the clipboard
    InputMethod,  // committed by an input method (how emoji pickers and compose deliver)
};

const QString kInvalidName = QStringLiteral("Invalid filename.");
const QByteArray kOutsideFile = "outside.txt";
const QByteArray kOutsideContent = "left alone\r\n";

// The raw names in a directory, "." and ".." left out.
QList<QByteArray> entries(const QByteArray& directory) {
    QList<QByteArray> names;
    if (DIR* d = ::opendir(directory.constData())) {
        while (const dirent* e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (name != "." && name != "..") names << name;
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

Q_DECLARE_METATYPE(Entry)

class TestBadInput : public QObject, private WindowFixture {
    Q_OBJECT

private:
    // parent/ holds outside.txt and work/, the current directory. work/ holds a symbolic
    // link "X,Y,up" to its parent and an empty directory "X,Y,sub", so that a name
    // "X,Y,up/..." or "X,Y,sub/..." would reach a file outside the current directory if the
    // writer took the "/" as a separator.
    std::optional<QTemporaryDir> parent;
    QByteArray work;
    QString startFolder;

    void enter(QLineEdit* field, Entry entry, const QString& text);
    QByteArrayList copied() {
        QByteArrayList texts;
        for (const std::string& text : fake->clipboard->texts)
            texts << QByteArray::fromStdString(text);
        return texts;
    }
    // Each error box shown, as "title: message".
    QStringList errorBoxes() {
        QStringList boxes;
        for (const auto& [title, message] : fake->errorBox->shown)
            boxes << QString::fromStdString(title + ": " + message);
        return boxes;
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void coordinateTexts_data();
    void coordinateTexts();
};

void TestBadInput::enter(QLineEdit* field, Entry entry, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);  // what follows replaces all
    switch (entry) {
        case Entry::Typed:
            if (text.isEmpty()) QTest::keyClick(field, Qt::Key_Delete);
            for (qsizetype i = 0; i < text.size();) {
                const qsizetype n =
                    text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()
                        ? 2
                        : 1;
                QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, text.mid(i, n),
                                    Qt::NoModifier);
                i += n;
            }
            break;
        case Entry::Pasted:
            QGuiApplication::clipboard()->setText(text);
            if (text.isEmpty()) QTest::keyClick(field, Qt::Key_Delete);
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            break;
        case Entry::InputMethod: {
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QApplication::sendEvent(field, &commit);
            break;
        }
    }
}

void TestBadInput::initTestCase() { startFolder = QDir::currentPath(); }

void TestBadInput::init() {
    parent.emplace();
    QVERIFY(parent->isValid());
    const QByteArray top = QFile::encodeName(parent->path());
    work = top + "/work";
    QVERIFY(QDir().mkdir(QFile::decodeName(work)));
    QFile outside(QFile::decodeName(top + '/' + kOutsideFile));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write(kOutsideContent);
    outside.close();
    QCOMPARE(::symlink("..", (work + "/X,Y,up").constData()), 0);
    QVERIFY(QDir().mkdir(QFile::decodeName(work + "/X,Y,sub")));
    QVERIFY(QDir::setCurrent(QFile::decodeName(work)));

    openWindow();
    fake->platform.files = std::make_unique<platform::posix::PosixTextFiles>();
    fake->files = nullptr;
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void TestBadInput::cleanup() {
    closeWindow();
    QDir::setCurrent(startFolder);
    parent.reset();
}

void TestBadInput::coordinateTexts_data() {
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<QString>("x");          // entered into Edit13
    QTest::addColumn<QString>("heldX");      // what Edit13 then holds
    QTest::addColumn<QByteArray>("xBytes");  // how its text goes out (UTF-8)
    QTest::addColumn<QString>("y");          // entered into Edit14 and held as entered
    QTest::addColumn<QString>("error");      // the error box's text; empty: the file is written

    // The longest file name the file system takes, in bytes; a longer one is refused.
    const long nameMax = ::pathconf(QFile::encodeName(QDir::tempPath()).constData(), _PC_NAME_MAX);
    auto fits = [&](const QByteArray& xBytes, const QString& y) {
        return QByteArray("X,Y,").size() + xBytes.size() + y.toUtf8().size() + 4 <= nameMax;
    };
    auto row = [&](const QString& name, Entry entry, const QString& x, const QString& heldX,
                   const QByteArray& xBytes, const QString& y, const QString& error) {
        QTest::newRow(qPrintable(name)) << entry << x << heldX << xBytes << y << error;
    };
    // A text held and exported as entered; the file is written when its name fits.
    auto kept = [&](const QString& name, Entry entry, const QString& x, const QString& y = "7") {
        const QByteArray bytes = x.toUtf8();
        row(name, entry, x, x, bytes, y, fits(bytes, y) ? QString() : kInvalidName);
    };
    auto refused = [&](const QString& name, Entry entry, const QString& x, const QString& y = "7") {
        row(name, entry, x, x, x.toUtf8(), y, kInvalidName);
    };

    // Lengths: the name is "X,Y," + X + Y + ".txt", 9 bytes more than X with Y "7".
    const QString x = QStringLiteral("x");
    for (const int length : {0, 1, 246, 247, 254, 255, 256, 1000})
        kept(QString("typed length %1").arg(length), Entry::Typed, x.repeated(length));
    kept("pasted length 10000", Entry::Pasted, x.repeated(10000));
    kept("input method length 10000", Entry::InputMethod, x.repeated(10000));
    kept("Y typed length 256", Entry::Typed, "5", x.repeated(256));
    // A paste longer than the field's limit of 32767 characters is cut there.
    row("pasted length 40000", Entry::Pasted, x.repeated(40000), x.repeated(32767),
        QByteArray(32767, 'x'), "7", kInvalidName);

    // Characters beyond ASCII go out as UTF-8; the name's limit counts bytes.
    const QString cyrillic = QStringLiteral("Цвет");
    kept("typed Cyrillic", Entry::Typed, cyrillic);
    kept("pasted 123 Cyrillic letters", Entry::Pasted, QStringLiteral("ц").repeated(123));
    kept("pasted 124 Cyrillic letters", Entry::Pasted, QStringLiteral("ц").repeated(124));
    const QString emoji = QStringLiteral("\U0001F600");  // outside the BMP: a surrogate pair
    kept("typed emoji", Entry::Typed, emoji);
    kept("input method emoji", Entry::InputMethod, emoji + QStringLiteral("\U0001F3A8"));
    kept("typed 61 emoji", Entry::Typed, emoji.repeated(61));
    kept("typed 62 emoji", Entry::Typed, emoji.repeated(62));
    kept("pasted joined emoji", Entry::Pasted, QStringLiteral("\U0001F469\u200D\U0001F4BB"));
    kept("typed marks", Entry::Typed, QStringLiteral("a\u00A0b\u200Dc\u202Ed\uFEFFe"));

    // Control characters are not typed into a line edit, but a paste or an input method
    // puts them there; the exports carry them unchanged (a file name may hold them).
    const QString controls =
        QStringLiteral("a\tb\nc\rd") + QChar(0x01) + u'e' + QChar(0x1B) + u'f' + QChar(0x7F) + u'g';
    row("typed control characters", Entry::Typed, controls, "abcdefg", "abcdefg", "7", "");
    kept("pasted control characters", Entry::Pasted, controls);
    kept("input method control characters", Entry::InputMethod, controls);

    // A NUL cannot be typed; pasted, the field holds it and the clipboard gets it, but no
    // file name can hold one.
    const QString nul = QStringLiteral("1") + QChar(0) + u'2';
    row("typed NUL", Entry::Typed, nul, "12", "12", "7", "");
    refused("pasted NUL", Entry::Pasted, nul);
    refused("Y pasted NUL", Entry::Pasted, "5", nul);

    // A surrogate without its partner cannot be typed; from an input method the field holds
    // it, and it goes out as U+FFFD, the replacement character, on the clipboard and in the
    // file alike, wherever it stands.
    const QString lone = QStringLiteral("1") + QChar(0xD800) + u'2';
    row("typed lone surrogate", Entry::Typed, lone, "12", "12", "7", "");
    const QByteArray replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
    row("input method lone surrogate", Entry::InputMethod, lone, lone, "1" + replacement + "2", "7",
        "");
    const QString ends = QChar(0xDC00) + QStringLiteral("1") + emoji + QChar(0xDBFF);
    row("input method lone surrogates at the ends", Entry::InputMethod, ends, ends,
        replacement + "1" + emoji.toUtf8() + replacement, "7", "");

    // Path separators and dots: "/" makes the name invalid; the rest are ordinary
    // characters of a name in the current directory.
    refused("typed slash", Entry::Typed, "1/2");
    refused("typed slash through a link to the parent", Entry::Typed, "up/outside.txt");
    refused("typed slash into a subdirectory", Entry::Typed, "sub/x");
    refused("typed parent path", Entry::Typed, "../../x");
    refused("typed absolute path", Entry::Typed, "/tmp/x");
    refused("Y typed slash", Entry::Typed, "5", "/");
    kept("typed dots", Entry::Typed, "..");
    kept("typed backslash", Entry::Typed, "..\\..\\x");
}

void TestBadInput::coordinateTexts() {
    QFETCH(Entry, entry);
    QFETCH(QString, x);
    QFETCH(QString, heldX);
    QFETCH(QByteArray, xBytes);
    QFETCH(QString, y);
    QFETCH(QString, error);
    auto* edit13 = child<QLineEdit>("Edit13");
    auto* edit14 = child<QLineEdit>("Edit14");
    const QList<QByteArray> before = entries(work);
    const QByteArray top = QFile::encodeName(parent->path());

    enter(edit13, entry, x);
    enter(edit14, entry, y);
    QCOMPARE(edit13->text(), heldX);
    QCOMPARE(edit14->text(), y);

    // The clipboard: each text alone, and both joined by one comma.
    const QByteArray yBytes = y.toUtf8();
    const QByteArray joined = xBytes + ',' + yBytes;
    child<QAction>("X1")->trigger();
    child<QAction>("Y2")->trigger();
    child<QAction>("XY1")->trigger();
    QCOMPARE(copied().size(), 3);
    QCOMPARE(copied()[0], xBytes);
    QCOMPARE(copied()[1], yBytes);
    QCOMPARE(copied()[2], joined);
    // And through Qt's clipboard, as another program would get it.
    fake->platform.clipboard = std::make_unique<platform::qt::QtClipboard>();
    fake->clipboard = nullptr;
    child<QAction>("XY1")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text().toUtf8(), joined);

    // The file: exactly the texts in the name and the second line, or the error box.
    child<QAction>("XY2")->trigger();
    const QByteArray name = "X,Y," + xBytes + yBytes + ".txt";
    QList<QByteArray> expected = before;
    if (error.isEmpty()) {
        QCOMPARE(errorBoxes(), QStringList());
        expected << name;
        std::sort(expected.begin(), expected.end());
        QFile file(QFile::decodeName(work + '/' + name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "X,Y\r\n" + joined + "\r\n");
    } else {
        QCOMPARE(errorBoxes(), QStringList{QStringLiteral("Колорица: ") + error});
    }
    QCOMPARE(entries(work), expected);
    QVERIFY(entries(work + "/X,Y,sub").isEmpty());
    QCOMPARE(entries(top), (QList<QByteArray>{kOutsideFile, "work"}));
    QFile outside(QFile::decodeName(top + '/' + kOutsideFile));
    QVERIFY(outside.open(QIODevice::ReadOnly));
    QCOMPARE(outside.readAll(), kOutsideContent);

    // The program goes on: the fields still take text and the next export works.
    enter(edit13, Entry::Typed, "12");
    enter(edit14, Entry::Typed, "34");
    child<QAction>("XY2")->trigger();
    QFile next(QFile::decodeName(work + "/X,Y,1234.txt"));
    QVERIFY(next.open(QIODevice::ReadOnly));
    QCOMPARE(next.readAll(), QByteArray("X,Y\r\n12,34\r\n"));
}

QTEST_MAIN(TestBadInput)
#include "tst_bad_input.moc"
