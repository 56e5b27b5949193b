// What assistive technology reads from every control of both windows: its role, its name and
// its description through Qt's accessibility interfaces, as a screen reader's bridge asks
// for them; the labels that name the fields; the zoom slider's value.

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QMenu>
#include <QSlider>
#include <QtTest>
#include <memory>
#include <span>

#include "Unit2.h"
#include "window_fixture.h"

// Checks the accessibility interfaces of two windows against constant tables of expected values.
// The data functions turn the tables into Qt Test rows, where a bool picks the window and an
// object name picks the control. Each test then finds that control, asks QAccessible for its
// interface and compares the answers exactly. The control tables serve twice: for the role, name
// and description of each control, and for the check that the tables and the windows hold the same
// set of controls. Both windows are built anew for each data row, so no row sees a change made by
// an earlier one.
Q_DECLARE_METATYPE(QAccessible::Role)

namespace {

// One expected control. A row that leaves out the description still asserts one: it requires the
// control to report an empty description, as the row for CheckBox3 does.
struct Row {
    // The control's object name, not its visible text. It is read as Latin-1, while the name and
    // description are read as UTF-8 because they hold Cyrillic.
    const char* control;
    QAccessible::Role role;
    const char* name;
    const char* description = "";
};

using R = QAccessible::Role;

// Every control of the main window, the window itself first, and its five menus.
const Row kMainWindow[] = {
    {"TForm1", R::Window, "Колорица v1.0"},
    {"GroupBox1", R::Grouping, "Захват цвета"},
    {"Shape1", R::Graphic, "Образец цвета", "Цвет под указателем или захваченный цвет"},
    {"CheckBox3", R::CheckBox, "Инвертировать цвет"},
    {"Button1", R::Button, "Поиск цвета"},
    {"GroupBox4", R::Grouping, "RGB"},
    {"Label15", R::StaticText, "R"},
    {"Edit1", R::EditableText, "R", "Красный, 0–255"},
    {"Label12", R::StaticText, "G"},
    {"Edit2", R::EditableText, "G", "Зелёный, 0–255"},
    {"Label13", R::StaticText, "B"},
    {"Edit3", R::EditableText, "B", "Синий, 0–255"},
    {"SpeedButton2", R::Button, "Меню RGB", "Копировать или сохранить R, G, B"},
    {"GroupBox5", R::Grouping, "HLS"},
    {"Label14", R::StaticText, "H"},
    {"Edit4", R::EditableText, "H", "Тон, 0–240"},
    {"Label11", R::StaticText, "L"},
    {"Edit5", R::EditableText, "L", "Яркость, 0–240"},
    {"Label16", R::StaticText, "S"},
    {"Edit6", R::EditableText, "S", "Насыщенность, 0–240"},
    {"SpeedButton3", R::Button, "Меню HLS", "Копировать или сохранить H, L, S"},
    {"GroupBox6", R::Grouping, "CMYK"},
    {"Label21", R::StaticText, "C"},
    {"Edit9", R::EditableText, "C", "Голубой, 0–255"},
    {"Label2", R::StaticText, "M"},
    {"Edit10", R::EditableText, "M", "Пурпурный, 0–255"},
    {"Label22", R::StaticText, "Y"},
    {"Edit11", R::EditableText, "Y", "Жёлтый, 0–255"},
    {"Label23", R::StaticText, "K"},
    {"Edit12", R::EditableText, "K", "Чёрный, 0–255"},
    {"SpeedButton4", R::Button, "Меню CMYK", "Копировать или сохранить C, M, Y, K"},
    {"GroupBox7", R::Grouping, "HEX / VCL"},
    {"Edit7", R::EditableText, "HEX", "Шестнадцатеричное значение цвета, $00BBGGRR"},
    {"Edit8", R::EditableText, "Имя цвета",
     "Имя цвета VCL или его шестнадцатеричное значение, если имени нет"},
    {"SpeedButton5", R::Button, "Меню HEX / VCL", "Копировать или сохранить значение и имя цвета"},
    {"GroupBox8", R::Grouping, "Координаты"},
    {"Label3", R::StaticText, "X"},
    {"Edit13", R::EditableText, "X", "Координата X указателя на экране"},
    {"Label4", R::StaticText, "Y"},
    {"Edit14", R::EditableText, "Y", "Координата Y указателя на экране"},
    {"SpeedButton6", R::Button, "Меню координат", "Копировать или сохранить X, Y"},
    {"Label8", R::StaticText, "Правый клик мыши для режима поиска"},
    {"Label7", R::StaticText, "Левый клик мыши для захвата цвета"},
    {"Label9", R::StaticText, "Статус:"},
    {"Label10", R::StaticText, "Поиск...", "Статус"},
    {"GroupBox2", R::Grouping, "Лупа"},
    {"Bevel1", R::Separator, ""},
    {"Bevel2", R::Separator, ""},
    {"Image1", R::Graphic, "Изображение лупы", "Увеличенный вид вокруг указателя"},
    {"TrackBar1", R::Slider, "Увеличение", "Во сколько раз лупа увеличивает вид, от 1 до 20"},
    {"Label17", R::StaticText, "Увеличение в"},
    {"Label18", R::StaticText, "1"},
    {"Label19", R::StaticText, "раз"},
    {"CheckBox2", R::CheckBox, "Инвертировать цвета"},
    {"CheckBox4", R::CheckBox, "Показать сетку"},
    {"SpeedButton1", R::Button, "Настройки", "Открыть или закрыть панель настроек"},
    {"GroupBox3", R::Grouping, "Настройки"},
    {"Label1", R::StaticText, "Размер рабочей области"},
    {"RadioButton1", R::RadioButton, "1 x 1"},
    {"RadioButton2", R::RadioButton, "3 x 3"},
    {"RadioButton3", R::RadioButton, "5 x 5"},
    {"RadioButton4", R::RadioButton, "7 x 7"},
    {"RadioButton5", R::RadioButton, "9 x 9"},
    {"Bevel3", R::Separator, ""},
    {"CheckBox1", R::CheckBox, "Всегда сверху"},
    {"Bevel4", R::Separator, ""},
    {"Button2", R::Button, "О программе"},
    {"PopupMenu1", R::PopupMenu, "Меню RGB"},
    {"PopupMenu2", R::PopupMenu, "Меню HLS"},
    {"PopupMenu3", R::PopupMenu, "Меню CMYK"},
    {"PopupMenu4", R::PopupMenu, "Меню HEX / VCL"},
    {"PopupMenu5", R::PopupMenu, "Меню координат"},
};

// Object names repeat between the windows: Label1 and Edit1 stand in both tables with different
// texts. A name therefore identifies a control only together with the choice of window.
const Row kAboutWindow[] = {
    {"TForm2", R::Dialog, "О программе"},
    {"Label1", R::StaticText, "Программа: Колорица "},
    {"Label2", R::StaticText, "Версия: 1.0"},
    {"Label4", R::StaticText, "Назначение: Граббинг цвета, лупа, скриншоты экрана"},
    {"Bevel1", R::Separator, ""},
    {"Label3", R::StaticText, "Автор: Команда Колорицы"},
    {"Label5", R::StaticText, "Связь: "},
    {"Edit1", R::EditableText, "Связь", "Адрес электронной почты автора"},
    {"BitBtn1", R::Button, "Написать письмо"},
};

// A field, the label that names it and the group box it stands in, which names it too.
struct Labelled {
    const char* field;
    const char* label;
    // Expected as the second relation of the field, after its label.
    const char* group;
};
// Edit7 and Edit8 have no label of their own and so no row here; their names are checked through
// the control table alone.
const Labelled kMainLabels[] = {
    {"Edit1", "Label15", "GroupBox4"},     {"Edit2", "Label12", "GroupBox4"},
    {"Edit3", "Label13", "GroupBox4"},     {"Edit4", "Label14", "GroupBox5"},
    {"Edit5", "Label11", "GroupBox5"},     {"Edit6", "Label16", "GroupBox5"},
    {"Edit9", "Label21", "GroupBox6"},     {"Edit10", "Label2", "GroupBox6"},
    {"Edit11", "Label22", "GroupBox6"},    {"Edit12", "Label23", "GroupBox6"},
    {"Edit13", "Label3", "GroupBox8"},     {"Edit14", "Label4", "GroupBox8"},
    {"TrackBar1", "Label17", "GroupBox2"},
};

}  // namespace

// QObject has to be the first base, because moc requires it of a class with several bases.
class TestAccessibility : public QObject, private WindowFixture {
    Q_OBJECT

private:
    // Built from the fixture's URL opener and main form, so it may exist only between openWindow
    // and closeWindow.
    std::unique_ptr<TForm2> about;

    // The casts give both branches one type, since pointers to two unrelated form classes have no
    // common type. The caller gets a borrowed pointer that is good until cleanup.
    QWidget* window(bool main) {
        return main ? static_cast<QWidget*>(form.get()) : static_cast<QWidget*>(about.get());
    }
    // Compares the window's own name first, because a window is not among its own children:
    // "TForm1" gives the window itself, "Edit1" goes on to the lookup by name.
    QObject* object(bool main, const QString& name) {
        QWidget* w = window(main);
        return w->objectName() == name ? w : control<QObject>(w, name);
    }

private Q_SLOTS:
    // Qt Test calls this before each data row, not once per test function. The main window has to
    // be open first, since the second one takes it as an argument.
    void init() {
        openWindow();
        about = std::make_unique<TForm2>(*fake->urlOpener, form.get());
    }
    // Runs after each row, a failed one included, and takes the windows down in the reverse order
    // of init.
    void cleanup() {
        about.reset();
        closeWindow();
    }

    void everyControl_data();
    void everyControl();
    void noControlLeftOut_data();
    void noControlLeftOut();
    void labelsNameTheirFields_data();
    void labelsNameTheirFields();
    void sliderTellsItsValue();
};

void TestAccessibility::everyControl_data() {
    QTest::addColumn<bool>("main");
    QTest::addColumn<QString>("control");
    // A column of this type needs the metatype declaration at the top of the file.
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    for (const bool main : {true, false}) {
        // The explicit span on one branch makes the other table convert to a span as well. Two
        // arrays of different lengths would both decay to plain pointers, and the loop could not
        // tell where they end.
        for (const Row& row : main ? std::span<const Row>(kMainWindow) : kAboutWindow)
            QTest::addRow("%s %s", main ? "main" : "about", row.control)
                << main << QString::fromLatin1(row.control) << row.role
                << QString::fromUtf8(row.name) << QString::fromUtf8(row.description);
    }
}

void TestAccessibility::everyControl() {
    QFETCH(bool, main);
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QAccessibleInterface* readout = QAccessible::queryAccessibleInterface(object(main, control));
    // A name that matches no object ends the row here, before the null interface is used. The
    // interface belongs to Qt's cache and must not be deleted.
    QVERIFY(readout && readout->isValid());
    QCOMPARE(readout->role(), role);
    QCOMPARE(readout->text(QAccessible::Name), name);
    QCOMPARE(readout->text(QAccessible::Description), description);
}

// A control added to a window without a row here fails, so none goes out unnamed.
void TestAccessibility::noControlLeftOut_data() {
    QTest::addColumn<bool>("main");
    QTest::newRow("main") << true;
    QTest::newRow("about") << false;
}

void TestAccessibility::noControlLeftOut() {
    QFETCH(bool, main);
    QStringList rows;
    for (const Row& row : main ? std::span<const Row>(kMainWindow) : kAboutWindow)
        rows << QString::fromLatin1(row.control);
    // findChildren does not return the window it starts from, so the window is put in by hand to
    // match the first row of its table.
    QStringList controls{window(main)->objectName()};
    // The search also descends into child windows, so comparing window() keeps out controls that
    // belong to another top-level window. A menu is a window of its own and would be dropped by
    // that test, hence the second condition.
    for (const QWidget* w : window(main)->findChildren<QWidget*>())
        if (w->window() == window(main) || qobject_cast<const QMenu*>(w))
            controls << w->objectName();
    // The tables follow the layout and findChildren follows the object tree, so both lists are
    // sorted before comparing. Duplicates stay in: a control listed twice, or a widget without an
    // object name, makes the strings differ.
    rows.sort();
    controls.sort();
    QCOMPARE(controls.join(u' '), rows.join(u' '));
}

void TestAccessibility::labelsNameTheirFields_data() {
    QTest::addColumn<bool>("main");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("labels");  // the label first
    for (const Labelled& row : kMainLabels)
        QTest::addRow("%s names %s", row.label, row.field)
            << true << QString::fromLatin1(row.field)
            << QStringList{QString::fromLatin1(row.label), QString::fromLatin1(row.group)};
    // Nothing in the second window has the grouping role, so its field is expected to have the
    // label as its only relation.
    QTest::newRow("about Label5 names Edit1") << false << "Edit1" << QStringList{"Label5"};
}

void TestAccessibility::labelsNameTheirFields() {
    QFETCH(bool, main);
    QFETCH(QString, field);
    QFETCH(QStringList, labels);
    QAccessibleInterface* labelled = QAccessible::queryAccessibleInterface(object(main, field));
    QStringList found;
    // Asking for Label yields the objects that name this one; asking for Labelled, further down,
    // yields those that this one names.
    for (const auto& [other, relation] : labelled->relations(QAccessible::Label))
        found << other->object()->objectName();
    // Order counts as well as content: for Edit1 the list must be Label15, then GroupBox4.
    QCOMPARE(found, labels);
    // And the other way round: the label says which field it names.
    QAccessibleInterface* naming = QAccessible::queryAccessibleInterface(object(main, labels[0]));
    QStringList named;
    for (const auto& [other, relation] : naming->relations(QAccessible::Labelled))
        named << other->object()->objectName();
    // Only the label is followed back, not the group box, because a box can name several fields:
    // GroupBox4 stands in the rows of Edit1, Edit2 and Edit3, and a list of one field would not
    // match it.
    QCOMPARE(named, QStringList{field});
}

void TestAccessibility::sliderTellsItsValue() {
    auto* slider = child<QSlider>("TrackBar1");
    QAccessibleValueInterface* value =
        QAccessible::queryAccessibleInterface(slider)->valueInterface();
    // Null for a control that exposes no value, so this has to come before the reads below.
    QVERIFY(value);
    QCOMPARE(value->currentValue().toInt(), 1);
    QCOMPARE(value->minimumValue().toInt(), 1);
    QCOMPARE(value->maximumValue().toInt(), 20);
    slider->setValue(7);
    // Read through the interface obtained before the change, which shows that it reports the
    // slider's current value and not a copy taken at the start: 1 before, 7 now.
    QCOMPARE(value->currentValue().toInt(), 7);
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
