// Every caption, label and value of both windows inside its control, measured in the font
// the windows ask for, as the style paints each control: a change of font or text that
// would clip a text or run two labels together fails here.

#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QtTest>
#include <memory>

#include "Unit2.h"
#include "text_room.h"
#include "widgets/widgets.h"
#include "window_fixture.h"

using platform::InputKind;

class TestTextsFit : public QObject, private WindowFixture {
    Q_OBJECT

private:
    std::unique_ptr<TForm2> about;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void measureSeesAClippedText();
    void mainWindow_data();
    void mainWindow();
    void longestReadouts_data();
    void longestReadouts();
    void readoutsKeepAMargin();
    void aboutWindow();
};

void TestTextsFit::initTestCase() {
    // The package depends on the font; without it these figures say nothing.
    const QFontInfo used(formFont());
    // QFontInfo gives the family in use after substitution, where QFont would repeat the one asked
    // for, so a missing font shows up here. A failure in initTestCase keeps the tests from running
    // at all.
    QVERIFY2(used.family() == QStringLiteral("PT Sans Narrow") ||
                 used.family() == QStringLiteral("MS Sans Serif"),
             qPrintable(QStringLiteral("the windows' font is \"%1\": install fonts-paratype")
                            .arg(used.family())));
}

void TestTextsFit::init() {
    openWindow();
    about = std::make_unique<TForm2>(*fake->urlOpener, form.get());
}

void TestTextsFit::cleanup() {
    about.reset();
    closeWindow();
}

// The measure itself: a check box too narrow for its caption, a field too narrow for its
// value and two labels that run together are each reported.
void TestTextsFit::measureSeesAClippedText() {
    QWidget window;
    window.setFont(formFont());
    auto* box = new QCheckBox(QStringLiteral("Инвертировать цвет"), &window);
    box->setObjectName(QStringLiteral("box"));
    box->setGeometry(0, 0, 60, 17);
    auto* field = new QLineEdit(QStringLiteral("$00000000"), &window);
    field->setObjectName(QStringLiteral("field"));
    field->setGeometry(0, 20, 40, 21);
    auto* first = new QLabel(QStringLiteral("Статус:"), &window);
    first->setObjectName(QStringLiteral("first"));
    first->move(4, 50);
    first->adjustSize();
    auto* second = new QLabel(QStringLiteral("Поиск..."), &window);
    second->setObjectName(QStringLiteral("second"));
    // The second label starts two pixels before the first one ends. If the first were 40 wide it
    // would end at 44 and the second would start at 42.
    second->move(first->x() + first->width() - 2, 50);
    second->adjustSize();
    window.resize(200, 80);
    const QStringList clipped = misfits(&window);
    QCOMPARE(clipped.size(), 2);
    // Both complaints must begin with the name of the box or the field, so the labels, which
    // adjustSize fitted to their texts, are not taken for clipped ones.
    QCOMPARE(clipped.filter(QRegularExpression(QStringLiteral("^(box|field) "))).size(), 2);
    QVERIFY(crowdedLabels(&window).contains(QStringLiteral("first runs into second")));

    // The same controls with enough room must bring no complaint, which shows that the measure
    // does not simply report everything.
    box->resize(200, 17);
    field->resize(120, 21);
    second->move(first->x() + first->width() + 8, 50);
    QCOMPARE(misfits(&window), QStringList());
    QCOMPARE(crowdedLabels(&window), QStringList());
}

void TestTextsFit::mainWindow_data() {
    QTest::addColumn<int>("zoom");
    QTest::addColumn<bool>("viewing");
    QTest::addColumn<bool>("panelOpen");
    QTest::newRow("at start") << 1 << false << false;
    QTest::newRow("viewing a capture, zoom 20") << 20 << true << false;
    QTest::newRow("settings panel open") << 10 << false << true;
}

void TestTextsFit::mainWindow() {
    QFETCH(int, zoom);
    QFETCH(bool, viewing);
    QFETCH(bool, panelOpen);
    form->show();
    control<QSlider>(form.get(), "TrackBar1")->setValue(zoom);
    if (viewing) {
        moveAndSettle(10, 10);
        fire(InputKind::LeftPress);
        moveAndSettle(20, 20);
        QCOMPARE(control<QLabel>(form.get(), "Label10")->text(), QStringLiteral("Просмотр"));
    }
    if (panelOpen) control<QWidget>(form.get(), "GroupBox3")->show();
    QVERIFY2(misfits(form.get()).isEmpty(),
             qPrintable(misfits(form.get()).join(QStringLiteral("; "))));
    QVERIFY2(crowdedLabels(form.get()).isEmpty(),
             qPrintable(crowdedLabels(form.get()).join(QStringLiteral("; "))));
}

void TestTextsFit::longestReadouts_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("values");
    // One row for each field, named after the field's object name, with its extreme values as a
    // list.
    for (const auto& [field, values] : readoutExtremes(formFont()))
        QTest::newRow(field) << QString::fromLatin1(field) << values;
}

void TestTextsFit::longestReadouts() {
    QFETCH(QString, field);
    QFETCH(QStringList, values);
    auto* edit = control<QLineEdit>(form.get(), field.toLatin1().constData());
    // The first value that does not fit ends the row, since QVERIFY2 returns from the function.
    for (const QString& value : values) {
        edit->setText(value);
        const TextRoom room = roomOf(edit);
        QVERIFY2(room.fits(), qPrintable(misfitText(edit, value, room)));
    }
}

// A value sits at least two pixels inside its field's frame, not on its edge.
void TestTextsFit::readoutsKeepAMargin() {
    for (const QWidget* window :
         {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(about.get())})
        for (const QLineEdit* field : window->findChildren<QLineEdit*>())
            QVERIFY2(textInsetOf(field) >= 2, qPrintable(field->objectName()));
}

void TestTextsFit::aboutWindow() {
    about->show();
    QVERIFY2(misfits(about.get()).isEmpty(),
             qPrintable(misfits(about.get()).join(QStringLiteral("; "))));
    QVERIFY2(crowdedLabels(about.get()).isEmpty(),
             qPrintable(crowdedLabels(about.get()).join(QStringLiteral("; "))));
}

QTEST_MAIN(TestTextsFit)
#include "tst_texts_fit.moc"
