// The export menus of the main window driven through a fake platform: the menus as built,
// what each item puts on the clipboard or into a file, how the menus open, and what a file
// failure shows. Qt's offscreen platform delivers the synthetic input at once and menus
// open and close within the call, so the checks need no waiting.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>
#include <optional>

#include "platform/posix/posix_files.h"
#include "platform/qt/qt_services.h"
#include "window_fixture.h"

using platform::InputKind;
using Kind = platform::FileFailure::Kind;

// Makes the enum usable as a column type in the failure table.
Q_DECLARE_METATYPE(Kind)

namespace {

// A field text to set before the export, "Edit13=12, 3".
using Fields = QStringList;

}  // namespace

// Each test function, and each row of a data table, gets its own window from init() and gives it
// up in cleanup(). The tests act on menus and fields by object name and then read what the fake
// clipboard, file writer and error box have recorded.
class TestExport : public QObject, private WindowFixture {
    Q_OBJECT

private:
    // Holds a value only in tests that called useRealFiles(); cleanup() removes the directory
    // together with what was written into it.
    std::optional<QTemporaryDir> folder;
    QString startFolder;

    QMenu* menu(const QString& name) { return child<QMenu>(name); }
    QAction* item(const QString& name) { return child<QAction>(name); }
    QLineEdit* field(const QString& name) { return child<QLineEdit>(name); }
    // Each entry is split at its first "=", and the rest is taken as it stands. "Edit13= 12, 3"
    // keeps its leading space, and "Edit13=" empties the field.
    void setFields(const Fields& fields) {
        for (const QString& f : fields) {
            const qsizetype eq = f.indexOf(u'=');
            field(f.left(eq))->setText(f.mid(eq + 1));
        }
    }
    // Null when no pop-up is open, and also when the open pop-up is not a menu.
    QMenu* openPopup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
    // Closing one pop-up can leave another one active, so the loop goes on until none is left.
    void closePopups() {
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }
    // A left click on a speed button as the desktop delivers it: the watch sees the press
    // before the button does.
    void clickSpeedButton(const QString& name) {
        fake->watch->fire(InputKind::LeftPress);
        QTest::mouseClick(child<QToolButton>(name), Qt::LeftButton);
    }
    // A right click at a point of a control, through the window as the platform delivers it.
    void rightClick(const QString& name, QPoint at) {
        fake->watch->fire(InputKind::RightPress);
        QWidget* w = child(name);
        // The click goes to the window and not straight to the control, so Qt's own routing picks
        // the receiver. The point is therefore translated from the control's coordinates to the
        // form's.
        QTest::mouseClick(form->windowHandle(), Qt::RightButton, {}, w->mapTo(form.get(), at));
    }
    // Switches to the real text-file writer in a fresh, empty current directory.
    bool useRealFiles() {
        folder.emplace();
        if (!folder->isValid() || !QDir::setCurrent(folder->path())) return false;
        // The assignment destroys the writer held until now, so the fake's pointer to it is
        // cleared on the next line. After this call a test has to look into the folder, not at
        // fake->files.
        fake->platform.files = std::make_unique<platform::posix::PosixTextFiles>();
        fake->files = nullptr;
        return true;
    }
    QByteArray fileBytes(const QString& name) {
        QFile file(QDir(folder->path()).filePath(name));
        // A text no export produces, so a missing file can't be taken for an empty one or for a
        // correct one.
        if (!file.open(QIODevice::ReadOnly)) return "<missing>";
        return file.readAll();
    }
    // Hidden and system entries are listed too, so a stray temporary file would fail the
    // comparison. QDir sorts by name by default, which fixes the order the tests expect.
    QStringList folderEntries() {
        return QDir(folder->path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    }
    std::vector<std::string> clipboardTexts() { return fake->clipboard->texts; }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void menuTables_data();
    void menuTables();
    void everyItem_data();
    void everyItem();
    void fieldTexts_data();
    void fieldTexts();
    void sampledReadouts();
    void writesIntoCurrentDirectory();
    void laterExportReplacesEarlier();
    void slashInNameIsRefused();
    void fileFailure_data();
    void fileFailure();
    void errorBoxOnScreen_data();
    void errorBoxOnScreen();

    void speedButtonOpensBesidePointer_data();
    void speedButtonOpensBesidePointer();
    void menuOnScaledSecondScreen_data();
    void menuOnScaledSecondScreen();
    void unreadablePointerStillOpensMenu();
    void rightClickOverRgbGroup_data();
    void rightClickOverRgbGroup();
    void otherControlsHaveNoProgramMenu_data();
    void otherControlsHaveNoProgramMenu();
    void menuKeys_data();
    void menuKeys();
    void speedButtonExportsCapturedColour();
    void rightClickMenuFollowsPointer();
};

// Remembered before a test changes the current directory, which belongs to the whole process and
// would otherwise carry over into later tests.
void TestExport::initTestCase() { startFolder = QDir::currentPath(); }

void TestExport::init() {
    openWindow();
    // Away from the origin, window and global coordinates differ, so a menu placed with the wrong
    // kind would be noticed.
    form->move(40, 30);
    form->show();
    // rightClick() needs the native window, which exists once the form has been shown.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

// The order matters: pop-ups are closed while the window that has the menus still exists, and the
// process leaves the temporary directory before that is deleted.
void TestExport::cleanup() {
    closePopups();
    closeWindow();
    QDir::setCurrent(startFolder);
    folder.reset();
}

// ---- The menus as built ----

void TestExport::menuTables_data() {
    QTest::addColumn<QString>("menuName");
    QTest::addColumn<QStringList>("entries");  // "name caption"; a separator's caption is "-"

    QTest::newRow("PopupMenu1") << "PopupMenu1"
                                << QStringList{
                                       "RGB1 Копировать в буфер R,G,B", "N2 -",
                                       "N1 Копировать в буфер R",       "G1 Копировать в буфер G",
                                       "B1 Копировать в буфер B",       "N3 -",
                                       "N4 Сохранить в файл R,G,B"};
    // The "&" belongs to the expected text, since QAction::text() returns it unchanged. H1 is the
    // one entry in these tables that has a mnemonic; menuKeys() checks what that means for the
    // keyboard.
    QTest::newRow("PopupMenu2") << "PopupMenu2"
                                << QStringList{
                                       "HLS1 Копировать в буфер H,L,S", "N5 -",
                                       "H1 Копировать в буфер &H",      "L1 Копировать в буфер L",
                                       "S1 Копировать в буфер S",       "N6 -",
                                       "RGB2 Копировать в файл H,L,S"};
    // Object names are compared with their case, and this menu mixes them: "CMYk1" and "k1" beside
    // "CMYK2".
    QTest::newRow("PopupMenu3") << "PopupMenu3"
                                << QStringList{"CMYk1 Копировать в буфер C,M,Y,K",
                                               "N7 -",
                                               "C1 Копировать в буфер C",
                                               "M1 Копировать в буфер M",
                                               "Y1 Копировать в буфер Y",
                                               "k1 Копировать в буфер K",
                                               "N8 -",
                                               "CMYK2 Копировать в файл C,M,Y,K"};
    // The first two captions end in a space, which is part of the expected text.
    QTest::newRow("PopupMenu4") << "PopupMenu4"
                                << QStringList{"HEX1 Копировать в буфер HEX ",
                                               "N9 Сохранить в файл HEX ",
                                               "N10 -",
                                               "HEX3 Копировать в буфер HEX+VCL",
                                               "HEX2 Сохранить в файл HEX+VCL",
                                               "HEX4 Копировать в буфер #RRGGBB"};
    QTest::newRow("PopupMenu5") << "PopupMenu5" << QStringList{"XY1 Копировать в буфер X,Y",
                                                               "N11 -",
                                                               "X1 Копировать в буфер X",
                                                               "Y2 Копировать в буфер Y",
                                                               "N12 -",
                                                               "XY2 Сохранить в файл X,Y"};
}

void TestExport::menuTables() {
    QFETCH(QString, menuName);
    QFETCH(QStringList, entries);
    QStringList built;
    for (QAction* action : menu(menuName)->actions()) {
        // Name and caption are joined into one string per action, so comparing the lists also
        // finds a missing, additional or misplaced entry.
        built << action->objectName() + u' ' +
                     (action->isSeparator() ? QStringLiteral("-") : action->text());
        // A shortcut would work without the menu being open, so none may be set; the failure
        // message names the action.
        QVERIFY2(action->shortcut().isEmpty(), qPrintable(action->objectName()));
        QVERIFY(action->isEnabled());
    }
    QCOMPARE(built, entries);
}

void TestExport::everyItem_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("clipboard");  // null: nothing copied
    QTest::addColumn<QString>("fileName");   // empty: nothing written
    QTest::addColumn<QByteArray>("content");

    // A null string, which everyItem() tells apart from an empty one: null means that nothing is
    // copied, while an empty text would still be a copy.
    const QString none;
    auto copy = [&](const char* name, const char* text) {
        QTest::newRow(name) << name << QString::fromUtf8(text) << QString() << QByteArray();
    };
    auto save = [&](const char* name, const char* file, const char* content) {
        QTest::newRow(name) << name << none << QString::fromUtf8(file) << QByteArray(content);
    };
    // Separators have names like the other actions and can be triggered, so their rows check that
    // this has no effect.
    auto separator = [&](const char* name) {
        QTest::newRow(name) << name << none << QString() << QByteArray();
    };
    copy("RGB1", "255,128,0");
    separator("N2");
    copy("N1", "255");
    copy("G1", "128");
    copy("B1", "0");
    separator("N3");
    // A file is named after its heading and the values. The content is the heading and the values
    // on a line each, both ended by CR LF.
    save("N4", "RGB,255,128,0.txt", "RGB\r\n255,128,0\r\n");
    copy("HLS1", "20,120,240");
    separator("N5");
    copy("H1", "20");
    copy("L1", "120");
    copy("S1", "240");
    separator("N6");
    // The name RGB2 is misleading: this action is in the HLS menu and saves the H, L and S fields.
    save("RGB2", "HLS,20,120,240.txt", "HLS\r\n20,120,240\r\n");
    copy("CMYk1", "9,10,11,12");
    separator("N7");
    copy("C1", "9");
    copy("M1", "10");
    copy("Y1", "11");
    copy("k1", "12");
    separator("N8");
    save("CMYK2", "CMYK,9,10,11,12.txt", "CMYK\r\n9,10,11,12\r\n");
    copy("HEX1", "$000080FF");
    save("N9", "HEX,$000080FF.txt", "HEX\r\n$000080FF\r\n");
    separator("N10");
    // The text comes from Edit8, which can hold a colour name, whereas HEX1 takes the number in
    // Edit7.
    copy("HEX3", "clRed");
    save("HEX2", "HEX+VCL,clRed.txt", "HEX+VCL\r\nclRed\r\n");
    // The same colour as in the first row, 255,128,0, with red first: FF, 80, 00. The "$" form
    // above holds these bytes the other way round, with red last.
    copy("HEX4", "#FF8000");
    copy("XY1", "1024,768");
    separator("N11");
    copy("X1", "1024");
    copy("Y2", "768");
    separator("N12");
    // In the file name the two coordinates stand together without a comma, 1024 and 768 giving
    // 1024768, while the content separates them. Different positions can therefore share a name,
    // as laterExportReplacesEarlier() shows.
    save("XY2", "X,Y,1024768.txt", "X,Y\r\n1024,768\r\n");
}

void TestExport::everyItem() {
    QFETCH(QString, name);
    QFETCH(QString, clipboard);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    // Every field distinct, so an item that reads the wrong field or order shows.
    setFields({"Edit1=255", "Edit2=128", "Edit3=0", "Edit4=20", "Edit5=120", "Edit6=240", "Edit9=9",
               "Edit10=10", "Edit11=11", "Edit12=12", "Edit7=$000080FF", "Edit8=clRed",
               "Edit13=1024", "Edit14=768"});

    // Triggers the action directly with no menu open, so this test depends neither on the mouse
    // nor on where a menu appears.
    item(name)->trigger();

    // The expected list stays empty for a null text, so a file item that also copied something
    // would fail here.
    std::vector<std::string> copied;
    if (!clipboard.isNull()) copied.push_back(clipboard.toStdString());
    QCOMPARE(clipboardTexts(), copied);
    // The whole map is compared, so a copying item that also wrote a file, or a file item that
    // wrote two, would fail.
    std::map<std::string, std::string> written;
    if (!fileName.isEmpty()) written[fileName.toStdString()] = content.toStdString();
    QCOMPARE(fake->files->written, written);
    QVERIFY(fake->errorBox->shown.empty());
}

void TestExport::fieldTexts_data() {
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("clipboard");  // null: a file item
    // Bytes and not a QString, so that the rows fix the encoding of the name as well as that of
    // the content.
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<QByteArray>("content");

    // Left null on purpose: fieldTexts() takes a null clipboard text as the sign of a file item.
    const QString file;
    // Before the first sample the fields hold their initial texts.
    QTest::newRow("initial RGB1") << Fields{} << "RGB1"
                                  << "0,0,0" << QByteArray() << QByteArray();
    QTest::newRow("initial HLS1") << Fields{} << "HLS1"
                                  << "0,0,0" << QByteArray() << QByteArray();
    QTest::newRow("initial CMYk1") << Fields{} << "CMYk1"
                                   << "0,0,0,0" << QByteArray() << QByteArray();
    QTest::newRow("initial HEX1") << Fields{} << "HEX1"
                                  << "$00000000" << QByteArray() << QByteArray();
    QTest::newRow("initial HEX3") << Fields{} << "HEX3"
                                  << "$00000000" << QByteArray() << QByteArray();
    QTest::newRow("initial HEX4") << Fields{} << "HEX4"
                                  << "#000000" << QByteArray() << QByteArray();
    // The coordinate fields start as "0000". Copied as text they keep their zeros; a conversion to
    // numbers would give "0,0".
    QTest::newRow("initial XY1") << Fields{} << "XY1"
                                 << "0000,0000" << QByteArray() << QByteArray();
    QTest::newRow("initial N4") << Fields{} << "N4" << file << QByteArray("RGB,0,0,0.txt")
                                << QByteArray("RGB\r\n0,0,0\r\n");
    QTest::newRow("initial XY2") << Fields{} << "XY2" << file << QByteArray("X,Y,00000000.txt")
                                 << QByteArray("X,Y\r\n0000,0000\r\n");
    QTest::newRow("initial N9") << Fields{} << "N9" << file << QByteArray("HEX,$00000000.txt")
                                << QByteArray("HEX\r\n$00000000\r\n");
    QTest::newRow("initial HEX2") << Fields{} << "HEX2" << file
                                  << QByteArray("HEX+VCL,$00000000.txt")
                                  << QByteArray("HEX+VCL\r\n$00000000\r\n");

    // Typed coordinates go out exactly as typed: no trimming, quoting or escaping.
    const Fields typed{"Edit13= 12, 3", "Edit14=4 ,5 "};
    // The item adds one comma between the two texts: " 12, 3" and "4 ,5 " become " 12, 3,4 ,5 ".
    // The commas and spaces that were typed stay, so the result can't be split back into two
    // values.
    QTest::newRow("typed XY1") << typed << "XY1"
                               << " 12, 3,4 ,5 " << QByteArray() << QByteArray();
    QTest::newRow("typed X1") << typed << "X1"
                              << " 12, 3" << QByteArray() << QByteArray();
    QTest::newRow("typed Y2") << typed << "Y2"
                              << "4 ,5 " << QByteArray() << QByteArray();
    // The name joins the texts directly, so the "3" that ends the first meets the "4" that starts
    // the second: "X,Y, 12, 34 ,5 .txt".
    QTest::newRow("typed XY2") << typed << "XY2" << file << QByteArray("X,Y, 12, 34 ,5 .txt")
                               << QByteArray("X,Y\r\n 12, 3,4 ,5 \r\n");

    const Fields emptied{"Edit13=", "Edit14=768"};
    // The expected text is empty but not null, so one copy of an empty text must arrive; leaving
    // the clipboard alone would fail.
    QTest::newRow("emptied X1") << emptied << "X1"
                                << "" << QByteArray() << QByteArray();
    // The comma is kept even when one side is empty.
    QTest::newRow("emptied XY1") << emptied << "XY1"
                                 << ",768" << QByteArray() << QByteArray();
    QTest::newRow("emptied XY2") << emptied << "XY2" << file << QByteArray("X,Y,768.txt")
                                 << QByteArray("X,Y\r\n,768\r\n");

    // Text beyond ASCII goes out in UTF-8, the locale's encoding.
    const Fields cyrillic{"Edit13=икс", "Edit14=7"};
    QTest::newRow("cyrillic XY1") << cyrillic << "XY1"
                                  << "икс,7" << QByteArray() << QByteArray();
    // The literal for the name is split before "7.txt" because a hexadecimal escape takes in as
    // many hex digits as follow, and "\x81" would swallow the 7. In the content a comma ends the
    // escape.
    QTest::newRow("cyrillic XY2") << cyrillic << "XY2" << file
                                  << QByteArray(
                                         "X,Y,\xd0\xb8\xd0\xba\xd1\x81"
                                         "7.txt")
                                  << QByteArray("X,Y\r\n\xd0\xb8\xd0\xba\xd1\x81,7\r\n");
}

void TestExport::fieldTexts() {
    QFETCH(Fields, fields);
    QFETCH(QString, name);
    QFETCH(QString, clipboard);
    QFETCH(QByteArray, fileName);
    QFETCH(QByteArray, content);
    // An empty list changes nothing, so the "initial" rows export the texts the window was built
    // with.
    setFields(fields);

    item(name)->trigger();

    // Each branch also checks that the other destination stayed empty.
    if (!clipboard.isNull()) {
        QCOMPARE(clipboardTexts(), std::vector<std::string>{clipboard.toStdString()});
        QVERIFY(fake->files->written.empty());
    } else {
        QVERIFY(clipboardTexts().empty());
        const std::map<std::string, std::string> written{
            {fileName.toStdString(), content.toStdString()}};
        QCOMPARE(fake->files->written, written);
    }
}

void TestExport::sampledReadouts() {
    // The texts the sampler wrote are exported as they stand.
    fake->screen->paint = [](int, int) { return rgb(255, 128, 0); };
    // The readouts are filled by a sampling pass here and not by setFields(), which ties the
    // exports to what the sampler really writes.
    moveAndSettle(1024, 768);
    item("N4")->trigger();
    item("XY2")->trigger();
    item("RGB1")->trigger();
    const std::map<std::string, std::string> written{{"RGB,255,128,0.txt", "RGB\r\n255,128,0\r\n"},
                                                     {"X,Y,1024768.txt", "X,Y\r\n1024,768\r\n"}};
    QCOMPARE(fake->files->written, written);
    // 5 bytes for "RGB" and its line end, 9 for "255,128,0" and 2 for the last line end make 16,
    // so nothing follows the final CR LF.
    QCOMPARE(fake->files->written.at("RGB,255,128,0.txt").size(), std::size_t(16));
    QCOMPARE(clipboardTexts(), std::vector<std::string>{"255,128,0"});
}

// ---- Files on the real file system ----

void TestExport::writesIntoCurrentDirectory() {
    QVERIFY(useRealFiles());
    setFields({"Edit1=255", "Edit2=128", "Edit3=0", "Edit13=1024", "Edit14=768"});
    item("N4")->trigger();
    item("XY2")->trigger();
    QCOMPARE(folderEntries(), (QStringList{"RGB,255,128,0.txt", "X,Y,1024768.txt"}));
    QCOMPARE(fileBytes("RGB,255,128,0.txt"), QByteArray("RGB\r\n255,128,0\r\n"));
    QCOMPARE(fileBytes("X,Y,1024768.txt"), QByteArray("X,Y\r\n1024,768\r\n"));
    QVERIFY(fake->errorBox->shown.empty());
}

// Both positions lead to the same name: 12 with 345 and 123 with 45 each give 12345. The content
// tells which export the file came from.
void TestExport::laterExportReplacesEarlier() {
    QVERIFY(useRealFiles());
    setFields({"Edit13=12", "Edit14=345"});
    item("XY2")->trigger();
    QCOMPARE(fileBytes("X,Y,12345.txt"), QByteArray("X,Y\r\n12,345\r\n"));
    setFields({"Edit13=123", "Edit14=45"});
    item("XY2")->trigger();
    item("XY2")->trigger();  // the same export again replaces, never appends
    QCOMPARE(folderEntries(), QStringList{"X,Y,12345.txt"});
    // Either export alone is 13 bytes long, so appended text would show at once in this
    // comparison.
    QCOMPARE(fileBytes("X,Y,12345.txt"), QByteArray("X,Y\r\n123,45\r\n"));
    QVERIFY(fake->errorBox->shown.empty());
}

void TestExport::slashInNameIsRefused() {
    // A typed "/" would name a file in another directory; the name is refused instead and
    // nothing is created anywhere.
    QVERIFY(useRealFiles());
    // The name would become "X,Y,1/2.txt". With a directory "X,Y,1" in place that is a usable
    // path, so a writer that let the slash through would succeed. Without the directory the
    // attempt would fail anyway and prove nothing about the refusal.
    QVERIFY(QDir(folder->path()).mkdir("X,Y,1"));
    setFields({"Edit13=1/", "Edit14=2"});
    item("XY2")->trigger();
    QCOMPARE(fake->errorBox->shown.size(), std::size_t(1));
    // Each recorded box is a pair of title and message; the message is the second part.
    QCOMPARE(fake->errorBox->shown[0].second, std::string("Invalid filename."));
    QCOMPARE(folderEntries(), QStringList{"X,Y,1"});
    QVERIFY(QDir(folder->path() + "/X,Y,1").isEmpty());
}

// ---- File failures ----

void TestExport::fileFailure_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("not found") << Kind::NotFound << 2 << "File not found.";
    QTest::newRow("invalid name") << Kind::InvalidName << 36 << "Invalid filename.";
    QTest::newRow("too many open") << Kind::TooManyOpenFiles << 24 << "Too many open files.";
    QTest::newRow("access denied") << Kind::AccessDenied << 13 << "File access denied.";
    // Here the number becomes part of the message. The kinds above have fixed sentences, and their
    // codes don't appear in them.
    QTest::newRow("disk full") << Kind::Other << 28 << "I/O error 28.";
}

void TestExport::fileFailure() {
    QFETCH(Kind, kind);
    QFETCH(int, code);
    QFETCH(QString, message);
    // Stays in force until it is reset, so the failure must be cleared before the later exports
    // can work.
    fake->files->failure = platform::FileFailure{kind, code};

    item("N4")->trigger();
    // Exactly one box is expected, with the program's name as its title.
    const std::vector<std::pair<std::string, std::string>> shown{
        {"Колорица", message.toStdString()}};
    QCOMPARE(fake->errorBox->shown, shown);
    QVERIFY(clipboardTexts().empty());

    // The program goes on: the next exports work.
    fake->files->failure.reset();
    item("XY2")->trigger();
    item("XY1")->trigger();
    QCOMPARE(fake->files->written.count("X,Y,00000000.txt"), std::size_t(1));
    QCOMPARE(clipboardTexts(), std::vector<std::string>{"0000,0000"});
    // Still the one box from the failed export; the two that worked added none.
    QCOMPARE(fake->errorBox->shown.size(), std::size_t(1));
}

void TestExport::errorBoxOnScreen_data() {
    QTest::addColumn<int>("closeKey");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

void TestExport::errorBoxOnScreen() {
    QFETCH(int, closeKey);
    // The real box replaces the fake, whose pointer is cleared with it. What the user sees has to
    // be read from the widget itself.
    fake->platform.errorBox = std::make_unique<platform::qt::QtErrorBox>();
    fake->errorBox = nullptr;
    fake->files->failure = platform::FileFailure{Kind::AccessDenied, 13};

    // The timer's function only collects; the checks come after the box has closed. A failing
    // QCOMPARE inside that function would merely return from it and leave the box open, with the
    // export still waiting.
    struct Seen {
        bool open = false;
        QString title, text, copied;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        bool closed = false;
    } seen;
    // A known text beforehand, so a Ctrl+C that copies nothing is noticed.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The box runs its own loop: look at it from a timer while it is open.
    QTimer look;
    look.setInterval(10);
    connect(&look, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The first ticks may come before the box is on the screen; the timer simply tries again
        // 10 ms later.
        if (!box || !box->isVisible()) return;
        // Stopped before any key is sent, so the box is inspected once.
        look.stop();
        seen.open = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
        // Ctrl+C in the open box must copy the message by itself, without the title or the
        // button's caption.
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        seen.copied = QGuiApplication::clipboard()->text();
        QTest::keyClick(box, Qt::Key(closeKey));
        // Read straight after the key, so the closing is put down to that key and not to the
        // 20-second fallback.
        seen.closed = !box->isVisible();
    });
    look.start();
    // Should the box not close, this ends the test instead of hanging it.
    QTimer::singleShot(20000, this, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });

    item("N4")->trigger();  // returns once the box is closed

    QVERIFY(seen.open);
    QCOMPARE(seen.title, QStringLiteral("Колорица"));
    QCOMPARE(seen.text, QStringLiteral("File access denied."));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons.size(), 1);
    QCOMPARE(seen.copied, QStringLiteral("File access denied."));
    QVERIFY(seen.closed);
    QVERIFY(!QApplication::activeModalWidget());

    fake->files->failure.reset();
    // With the box gone and the failure cleared, the same item must write its file.
    item("N4")->trigger();
    QCOMPARE(fake->files->written.count("RGB,0,0,0.txt"), std::size_t(1));
}

// ---- Opening the menus ----

void TestExport::speedButtonOpensBesidePointer_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("menuName");
    // QMenu::popup() shifts a menu that would not fit on the screen, so a new row needs a point
    // with enough room to its right and below.
    QTest::addColumn<QPoint>("pointer");
    QTest::newRow("SpeedButton2") << "SpeedButton2"
                                  << "PopupMenu1" << QPoint(300, 200);
    QTest::newRow("SpeedButton3") << "SpeedButton3"
                                  << "PopupMenu2" << QPoint(0, 0);
    QTest::newRow("SpeedButton4") << "SpeedButton4"
                                  << "PopupMenu3" << QPoint(17, 250);
    QTest::newRow("SpeedButton5") << "SpeedButton5"
                                  << "PopupMenu4" << QPoint(150, 90);
    QTest::newRow("SpeedButton6") << "SpeedButton6"
                                  << "PopupMenu5" << QPoint(400, 5);
}

void TestExport::speedButtonOpensBesidePointer() {
    QFETCH(QString, button);
    QFETCH(QString, menuName);
    QFETCH(QPoint, pointer);
    // The synthetic click lands on the button, whatever this point is. A menu beside this point
    // therefore shows that its place comes from the pointer read through the platform.
    fake->screen->pointer = platform::Point{pointer.x(), pointer.y()};

    clickSpeedButton(button);

    QMenu* opened = menu(menuName);
    QVERIFY(opened->isVisible());
    QCOMPARE(openPopup(), opened);
    // The menu's corner lies 10 to the right of the pointer and 10 below it: (300, 200) opens at
    // (310, 210).
    QCOMPARE(opened->pos(), pointer + QPoint(10, 10));
    QVERIFY(clipboardTexts().empty());
}

void TestExport::menuOnScaledSecondScreen_data() {
    QTest::addColumn<QPoint>("physical");
    QTest::addColumn<QPoint>("logical");  // where the menu's top-left corner lands
    // Screen 1: 1000 x 800 at (0, 0), unscaled. Screen 2: 1600 x 1200 physical pixels at
    // (1000, 0), scaled by 2, so 800 x 600 logical.
    QTest::newRow("first screen") << QPoint(500, 300) << QPoint(510, 310);
    // Scaling applies to the distance from the screen's own corner: 1000 + (1400 - 1000) / 2 =
    // 1200 across and 100 / 2 = 50 down. The offset of 10 is added after that, in logical units,
    // giving (1210, 60).
    QTest::newRow("second screen") << QPoint(1400, 100) << QPoint(1210, 60);
    QTest::newRow("second screen's corner") << QPoint(1000, 0) << QPoint(1010, 10);
}

void TestExport::menuOnScaledSecondScreen() {
    QFETCH(QPoint, physical);
    QFETCH(QPoint, logical);
    // The expected positions hold only for the two screens described in the table, so with another
    // screen setup the rows are skipped.
    if (QGuiApplication::screens().size() != 2)
        QSKIP("needs the two-screen offscreen configuration (offscreen_screens.json)");
    fake->screen->pointer = platform::Point{physical.x(), physical.y()};
    clickSpeedButton("SpeedButton6");
    QMenu* opened = menu("PopupMenu5");
    QVERIFY(opened->isVisible());
    QCOMPARE(opened->pos(), logical);
}

void TestExport::unreadablePointerStillOpensMenu() {
    // The platform now has no pointer position to give. The test asks only that the menu opens and
    // leaves open where.
    fake->screen->pointer.reset();
    clickSpeedButton("SpeedButton4");
    QVERIFY(menu("PopupMenu3")->isVisible());
}

void TestExport::rightClickOverRgbGroup_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QPoint>("at");  // within the control
    // The rows cover the group's frame and title, its labels, its edit fields and the speed
    // button, since each of these widgets could handle a right click in its own way.
    QTest::newRow("GroupBox4 frame") << "GroupBox4" << QPoint(3, 40);
    QTest::newRow("GroupBox4 title") << "GroupBox4" << QPoint(12, 4);
    QTest::newRow("Label15") << "Label15" << QPoint(3, 5);
    QTest::newRow("Label12") << "Label12" << QPoint(3, 5);
    QTest::newRow("Label13") << "Label13" << QPoint(3, 5);
    QTest::newRow("Edit1") << "Edit1" << QPoint(10, 10);
    QTest::newRow("Edit2") << "Edit2" << QPoint(30, 5);
    QTest::newRow("Edit3") << "Edit3" << QPoint(2, 18);
    QTest::newRow("SpeedButton2") << "SpeedButton2" << QPoint(7, 11);
}

void TestExport::rightClickOverRgbGroup() {
    QFETCH(QString, control);
    QFETCH(QPoint, at);
    // The pointer read would give the menu away if it were used here: the menu opens at
    // the click itself.
    fake->screen->pointer = platform::Point{700, 700};
    rightClick(control, at);
    QMenu* opened = menu("PopupMenu1");
    QVERIFY(opened->isVisible());
    QCOMPARE(openPopup(), opened);  // the program's menu, not the edit field's own
    // No offset of 10 is added here, unlike with the speed buttons: the corner is the clicked
    // point itself in global coordinates.
    QCOMPARE(opened->pos(), child(control)->mapToGlobal(at));
    // rightClick() reports a right press to the watch first, and that must leave the program in
    // search mode.
    QVERIFY(SearchMode);
}

void TestExport::otherControlsHaveNoProgramMenu_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QPoint>("at");
    // True for the edit fields outside the RGB group: they keep Qt's standard menu, which Edit1 to
    // Edit3 give up for the program's own.
    QTest::addColumn<bool>("editMenu");  // the edit field's standard menu opens
    QTest::newRow("Edit4") << "Edit4" << QPoint(10, 10) << true;
    QTest::newRow("Edit7") << "Edit7" << QPoint(10, 10) << true;
    QTest::newRow("Edit13") << "Edit13" << QPoint(10, 10) << true;
    QTest::newRow("GroupBox5") << "GroupBox5" << QPoint(3, 40) << false;
    QTest::newRow("Label14") << "Label14" << QPoint(3, 5) << false;
    QTest::newRow("SpeedButton3") << "SpeedButton3" << QPoint(7, 11) << false;
    QTest::newRow("GroupBox1") << "GroupBox1" << QPoint(100, 190) << false;
    QTest::newRow("Shape1") << "Shape1" << QPoint(20, 20) << false;
}

void TestExport::otherControlsHaveNoProgramMenu() {
    QFETCH(QString, control);
    QFETCH(QPoint, at);
    QFETCH(bool, editMenu);
    rightClick(control, at);
    if (editMenu) {
        QVERIFY(openPopup());
        QStringList entries;
        for (QAction* action : openPopup()->actions()) entries << action->text();
        // The copy entry identifies Qt's standard menu. The text is the untranslated one, so the
        // check depends on Qt running without a translation.
        QVERIFY2(entries.contains(QStringLiteral("&Copy\tCtrl+C")), qPrintable(entries.join('|')));
    } else {
        QVERIFY(!QApplication::activePopupWidget());
    }
    // Checked in both cases, because an edit field's menu being open does not by itself rule out
    // one of the program's five.
    for (int i = 1; i <= 5; ++i) QVERIFY(!menu(QStringLiteral("PopupMenu%1").arg(i))->isVisible());
}

void TestExport::menuKeys_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("clipboard");  // null: nothing copied
    QTest::addColumn<QString>("fileName");   // empty: nothing written
    QTest::addColumn<bool>("staysOpen");

    const QString none;
    QTest::newRow("H chooses H1") << "SpeedButton3" << QList<int>{Qt::Key_H} << "4"
                                  << "" << false;
    // The caption of L1 contains an L but no "&", so the key chooses nothing and the menu stays
    // open.
    QTest::newRow("L is no accelerator")
        << "SpeedButton3" << QList<int>{Qt::Key_L} << none << "" << true;
    QTest::newRow("Escape dismisses")
        << "SpeedButton2" << QList<int>{Qt::Key_Escape} << none << "" << false;
    QTest::newRow("Down Return chooses the first item")
        << "SpeedButton4" << QList<int>{Qt::Key_Down, Qt::Key_Return} << "9,10,11,12"
        << "" << false;
    // The first Down reaches RGB1, and the second passes over the separator N2 to N1, which copies
    // the text of Edit1.
    QTest::newRow("Down skips separators")
        << "SpeedButton2" << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Return} << "1"
        << "" << false;
    // With nothing selected yet, Up starts at the bottom with XY2. It saves 13 and 14, so the name
    // contains 1314.
    QTest::newRow("Up Return chooses the last item")
        << "SpeedButton6" << QList<int>{Qt::Key_Up, Qt::Key_Return} << none << "X,Y,1314.txt"
        << false;
}

void TestExport::menuKeys() {
    QFETCH(QString, button);
    QFETCH(QList<int>, keys);
    QFETCH(QString, clipboard);
    QFETCH(QString, fileName);
    QFETCH(bool, staysOpen);
    // Each field holds its own number, so a copied text tells directly which fields were read.
    setFields({"Edit1=1", "Edit2=2", "Edit3=3", "Edit4=4", "Edit5=5", "Edit6=6", "Edit9=9",
               "Edit10=10", "Edit11=11", "Edit12=12", "Edit13=13", "Edit14=14"});
    clickSpeedButton(button);
    QVERIFY(openPopup());
    // Kept in a variable because openPopup() returns null once a key has closed the menu, and its
    // visibility is still checked afterwards.
    QMenu* opened = openPopup();
    for (int key : keys) {
        // As in the mouse helpers, the watch hears of the input before the widget receives it.
        fake->watch->fire(InputKind::Other);
        QTest::keyClick(opened, Qt::Key(key));
    }

    QCOMPARE(opened->isVisible(), staysOpen);
    std::vector<std::string> copied;
    if (!clipboard.isNull()) copied.push_back(clipboard.toStdString());
    QCOMPARE(clipboardTexts(), copied);
    QCOMPARE(fake->files->written.size(), std::size_t(fileName.isEmpty() ? 0 : 1));
    if (!fileName.isEmpty()) QCOMPARE(fake->files->written.count(fileName.toStdString()), 1u);
}

void TestExport::speedButtonExportsCapturedColour() {
    // A colour captured by a left click elsewhere stays captured through the click on the
    // speed button and the menu, and is what the item copies.
    fake->screen->paint = [](int x, int) { return rgb(x, 50, 60); };
    // The red value equals x, so the position of the sample can be read from the colour: 40 here.
    moveAndSettle(40, 1);
    fake->watch->fire(InputKind::LeftPress);
    moveAndSettle(200, 2);
    clickSpeedButton("SpeedButton2");
    QMenu* opened = menu("PopupMenu1");
    QVERIFY(opened->isVisible());
    // A further movement, now with the menu open; Edit1 must still show 40 and not 210.
    moveAndSettle(210, 3);
    QCOMPARE(field("Edit1")->text(), QStringLiteral("40"));

    // actionGeometry() is relative to the menu, the same coordinates mouseClick() takes.
    const QPoint on = opened->actionGeometry(item("RGB1")).center();
    fake->watch->fire(InputKind::LeftPress);
    QTest::mouseClick(opened, Qt::LeftButton, {}, on);
    QVERIFY(!opened->isVisible());
    QCOMPARE(clipboardTexts(), std::vector<std::string>{"40,50,60"});
}

void TestExport::rightClickMenuFollowsPointer() {
    // A right click returns to search mode: while its menu is open the readouts follow the
    // pointer, and the item exports what they show when it is chosen.
    fake->screen->paint = [](int x, int y) { return rgb(x, y, 7); };
    moveAndSettle(10, 20);
    // Captures the colour at (10, 20), so the right click that follows has a capture to end.
    fake->watch->fire(InputKind::LeftPress);
    rightClick("Edit2", QPoint(5, 5));
    QMenu* opened = menu("PopupMenu1");
    QVERIFY(opened->isVisible());
    moveAndSettle(30, 40);
    QVERIFY(opened->isVisible());
    QCOMPARE(field("Edit1")->text(), QStringLiteral("30"));
    QCOMPARE(field("Edit13")->text(), QStringLiteral("30"));
    // Moved once more after the readouts were checked. The file must contain 33,44,7, so the item
    // reads the fields when it is chosen and not when the menu opens.
    moveAndSettle(33, 44);

    const QPoint on = opened->actionGeometry(item("N4")).center();
    fake->watch->fire(InputKind::LeftPress);
    QTest::mouseClick(opened, Qt::LeftButton, {}, on);
    QVERIFY(!opened->isVisible());
    const std::map<std::string, std::string> written{{"RGB,33,44,7.txt", "RGB\r\n33,44,7\r\n"}};
    QCOMPARE(fake->files->written, written);
    // The left press that chose the item was seen by the watch too, and it ended search mode like
    // a left press elsewhere.
    QVERIFY(!SearchMode);
}

QTEST_MAIN(TestExport)
#include "tst_export.moc"
