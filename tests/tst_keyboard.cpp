// The main window without a mouse: from the start state, keys alone reach every menu and take
// each of its items, open and close the settings panel, choose a sample size, switch
// always-on-top and open and close the about window. Keys go in through the window, as the
// platform delivers them, so focus, Tab order and pop-up menus route them as for a user.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "Unit2.h"
#include "window_fixture.h"

using platform::InputKind;

class TestKeyboard : public QObject, private WindowFixture {
    Q_OBJECT

private:
    TForm2* about = nullptr;

    // The window keys go to: a modal window while one is open, else the main window.
    QWindow* keyWindow() {
        QWidget* modal = QApplication::activeModalWidget();
        return (modal ? modal : form.get())->windowHandle();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        fake->watch->fire(InputKind::Other);  // the watch sees every key first
        QTest::keyClick(keyWindow(), key, modifiers);
    }
    QString focused() {
        const QWidget* w = QApplication::focusWidget();
        return w ? w->objectName() : QString();
    }
    // Tab until the control has the focus; fails after more presses than the window has stops.
    bool tabTo(const QString& name) {
        for (int i = 0; i < 40 && focused() != name; ++i) press(Qt::Key_Tab);
        return focused() == name;
    }
    // The offscreen platform keeps no activation across a window's hide and show, nor hands
    // it back from a closed dialog; a window manager gives the main window the keyboard.
    void windowManagerActivates() { QApplication::setActiveWindow(form.get()); }
    QMenu* openMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

private Q_SLOTS:
    void init();
    void cleanup();

    void startsOnTheFirstReadout();
    void everyItem_data();
    void everyItem();
    void menuStandsAtItsControl_data();
    void menuStandsAtItsControl();
    void escapeLeavesTheMenu();
    void settingsAndAbout();
};

void TestKeyboard::init() {
    openWindow();
    about = new TForm2(*fake->platform.urlOpener, form.get());
    form->setAboutWindow(about);
    form->move(40, 30);
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // Every readout distinct, so an item that takes the wrong one shows.
    const std::pair<const char*, const char*> texts[] = {
        {"Edit1", "1"},   {"Edit2", "2"},   {"Edit3", "3"},         {"Edit4", "4"},
        {"Edit5", "5"},   {"Edit6", "6"},   {"Edit9", "9"},         {"Edit10", "10"},
        {"Edit11", "11"}, {"Edit12", "12"}, {"Edit7", "$00030201"}, {"Edit8", "$00030201"},
        {"Edit13", "13"}, {"Edit14", "14"}};
    for (const auto& [field, text] : texts)
        child<QLineEdit>(field)->setText(QString::fromLatin1(text));
}

void TestKeyboard::cleanup() {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    closeWindow();
}

void TestKeyboard::startsOnTheFirstReadout() { QCOMPARE(focused(), QStringLiteral("Edit1")); }

void TestKeyboard::everyItem_data() {
    QTest::addColumn<QString>("field");  // a readout of the menu's group
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("downs");          // Down presses from the first item
    QTest::addColumn<QString>("clipboard");  // empty: a file item
    QTest::addColumn<QString>("file");

    struct Row {
        const char* field;
        const char* item;
        int downs;
        const char* clipboard;
        const char* file;
    };
    const Row rows[] = {
        {"Edit1", "RGB1", 0, "1,2,3", ""},
        {"Edit2", "N1", 1, "1", ""},
        {"Edit3", "G1", 2, "2", ""},
        {"Edit1", "B1", 3, "3", ""},
        {"Edit1", "N4", 4, "", "RGB,1,2,3.txt"},
        {"Edit4", "HLS1", 0, "4,5,6", ""},
        {"Edit5", "H1", 1, "4", ""},
        {"Edit6", "L1", 2, "5", ""},
        {"Edit4", "S1", 3, "6", ""},
        {"Edit4", "RGB2", 4, "", "HLS,4,5,6.txt"},
        {"Edit9", "CMYk1", 0, "9,10,11,12", ""},
        {"Edit10", "C1", 1, "9", ""},
        {"Edit11", "M1", 2, "10", ""},
        {"Edit12", "Y1", 3, "11", ""},
        {"Edit9", "k1", 4, "12", ""},
        {"Edit9", "CMYK2", 5, "", "CMYK,9,10,11,12.txt"},
        {"Edit7", "HEX1", 0, "$00030201", ""},
        {"Edit8", "N9", 1, "", "HEX,$00030201.txt"},
        {"Edit7", "HEX3", 2, "$00030201", ""},
        {"Edit7", "HEX2", 3, "", "HEX+VCL,$00030201.txt"},
        {"Edit8", "HEX4", 4, "#010203", ""},
        {"Edit13", "XY1", 0, "13,14", ""},
        {"Edit14", "X1", 1, "13", ""},
        {"Edit13", "Y2", 2, "14", ""},
        {"Edit13", "XY2", 3, "", "X,Y,1314.txt"},
    };
    for (const Row& r : rows)
        QTest::newRow(r.item) << r.field << r.item << r.downs << QString::fromLatin1(r.clipboard)
                              << QString::fromLatin1(r.file);
}

void TestKeyboard::everyItem() {
    QFETCH(QString, field);
    QFETCH(QString, item);
    QFETCH(int, downs);
    QFETCH(QString, clipboard);
    QFETCH(QString, file);
    QVERIFY(tabTo(field));
    press(Qt::Key_Menu);
    QMenu* menu = openMenu();
    QVERIFY(menu);
    QString taken;
    connect(menu, &QMenu::triggered, this, [&](QAction* action) { taken = action->objectName(); });
    for (int i = 0; i < downs; ++i) press(Qt::Key_Down);
    press(Qt::Key_Return);

    QVERIFY(!menu->isVisible());
    QCOMPARE(taken, item);
    std::vector<std::string> copied;
    if (!clipboard.isEmpty()) copied.push_back(clipboard.toStdString());
    QCOMPARE(fake->clipboard->texts, copied);
    QCOMPARE(fake->files->written.size(), std::size_t(file.isEmpty() ? 0 : 1));
    if (!file.isEmpty()) QCOMPARE(fake->files->written.count(file.toStdString()), 1u);
    QCOMPARE(focused(), field);  // back where the menu was opened from
}

void TestKeyboard::menuStandsAtItsControl_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("menu");
    const int none = Qt::NoModifier;
    QTest::newRow("Menu key on G") << "Edit2" << int(Qt::Key_Menu) << none << "PopupMenu1";
    QTest::newRow("Shift+F10 on L")
        << "Edit5" << int(Qt::Key_F10) << int(Qt::ShiftModifier) << "PopupMenu2";
    QTest::newRow("Shift+F10 on K")
        << "Edit12" << int(Qt::Key_F10) << int(Qt::ShiftModifier) << "PopupMenu3";
    QTest::newRow("Menu key on the name") << "Edit8" << int(Qt::Key_Menu) << none << "PopupMenu4";
    QTest::newRow("Menu key on Y") << "Edit14" << int(Qt::Key_Menu) << none << "PopupMenu5";
    QTest::newRow("Space on the RGB button")
        << "SpeedButton2" << int(Qt::Key_Space) << none << "PopupMenu1";
    QTest::newRow("Space on the HLS button")
        << "SpeedButton3" << int(Qt::Key_Space) << none << "PopupMenu2";
    QTest::newRow("Space on the CMYK button")
        << "SpeedButton4" << int(Qt::Key_Space) << none << "PopupMenu3";
    QTest::newRow("Space on the HEX button")
        << "SpeedButton5" << int(Qt::Key_Space) << none << "PopupMenu4";
    QTest::newRow("Space on the X,Y button")
        << "SpeedButton6" << int(Qt::Key_Space) << none << "PopupMenu5";
}

void TestKeyboard::menuStandsAtItsControl() {
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, menu);
    fake->screen->pointer = platform::Point{700, 500};  // far from every control
    QVERIFY(tabTo(control));
    press(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(openMenu(), child<QMenu>(menu));
    const QWidget* at = child(control);
    QCOMPARE(openMenu()->pos(), at->mapToGlobal(QPoint(0, at->height())));
    // The first item is chosen already: Return takes it.
    QCOMPARE(openMenu()->activeAction(), openMenu()->actions().first());
    QVERIFY(SearchMode);  // a key captures nothing
}

void TestKeyboard::escapeLeavesTheMenu() {
    QVERIFY(tabTo(QStringLiteral("Edit4")));
    press(Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(openMenu());
    press(Qt::Key_Escape);
    QVERIFY(!openMenu());
    QVERIFY(fake->clipboard->texts.empty());
    QCOMPARE(focused(), QStringLiteral("Edit4"));
}

void TestKeyboard::settingsAndAbout() {
    auto* panel = child("GroupBox3");
    QVERIFY(tabTo(QStringLiteral("SpeedButton1")));
    press(Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), 20000);

    // The sample sizes: Tab reaches the chosen one, the arrows choose another.
    QVERIFY(tabTo(QStringLiteral("RadioButton1")));
    press(Qt::Key_Right);
    QVERIFY(child<QRadioButton>("RadioButton2")->isChecked());
    QCOMPARE(focused(), QStringLiteral("RadioButton2"));
    press(Qt::Key_Down);
    QVERIFY(child<QRadioButton>("RadioButton4")->isChecked());
    QVERIFY(!child<QRadioButton>("RadioButton1")->isChecked());

    // Always on top, off and on again; the focus stays on the box through the rebuild.
    QVERIFY(tabTo(QStringLiteral("CheckBox1")));
    for (const bool onTop : {false, true}) {
        press(Qt::Key_Space);
        QCOMPARE(child<QCheckBox>("CheckBox1")->isChecked(), onTop);
        QCOMPARE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
        QVERIFY(form->isVisible());
        windowManagerActivates();
        QCOMPARE(focused(), QStringLiteral("CheckBox1"));
    }

    // The about window, opened and closed with keys.
    QVERIFY(tabTo(QStringLiteral("Button2")));
    bool opened = false;
    // Polled, as the modal loop runs inside the key's release.
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        if (!about->isVisible()) return;
        poll.stop();
        opened = QApplication::activeModalWidget() == about;
        press(Qt::Key_Escape);
        if (about->isVisible()) about->close();  // not left open over the next cases
    });
    poll.start();
    press(Qt::Key_Space);
    QVERIFY(opened);
    QVERIFY(!about->isVisible());
    windowManagerActivates();
    QCOMPARE(focused(), QStringLiteral("Button2"));

    QVERIFY(tabTo(QStringLiteral("SpeedButton1")));
    press(Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(panel->isHidden(), 20000);
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
