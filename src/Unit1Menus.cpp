// The main window's export menus: one table of menus and items, the speed buttons and the
// RGB group's context menu that open them, the Menu key and Shift+F10 on a readout that
// open its group's menu, and the item handlers that copy readout texts to the clipboard or
// write them to a text file.

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "Unit1.h"
#include "colour/notations.h"
#include "core/exports.h"
#include "core/messages.h"
#include "ui_Unit1.h"

namespace {

// The pop-up menus from the speed buttons open this far right of and below the pointer.
constexpr int kMenuOffset = 10;

// A field's text as it stands, except that a surrogate without its partner (an input method
// can commit one into the coordinate fields), which no encoding can carry, becomes U+FFFD
// rather than the "?" that toUtf8 would make of it.
QString exportedText(const QLineEdit* field) {
    QString text = field->text();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

// The fields' texts in UTF-8, the seam's encoding for the clipboard and for file names and
// contents (the file backend writes them in the system's 8-bit encoding).
std::vector<std::string> fieldTexts(std::initializer_list<const QLineEdit*> fields) {
    std::vector<std::string> texts;
    for (const QLineEdit* field : fields) texts.push_back(exportedText(field).toStdString());
    return texts;
}

std::string joinedText(std::initializer_list<const QLineEdit*> fields) {
    return core::joined(fieldTexts(fields));
}

// The pointer arrives in physical pixels; Qt places windows in logical ones. Each screen
// keeps its top-left corner in both and scales the rest by its device pixel ratio.
QPoint logicalPoint(const platform::Point& physical) {
    const QPoint p(physical.x, physical.y);
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        const QRect area = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        if (QRect(area.topLeft(), area.size() * ratio).contains(p))
            return area.topLeft() + (p - area.topLeft()) / ratio;
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? p / primary->devicePixelRatio() : p;
}

// A menu opened from the keyboard stands below the control it was opened from, its first
// item chosen, so that Return takes it and the arrows walk from there.
void popUpBelow(QWidget* control, QMenu* menu) {
    menu->popup(control->mapToGlobal(QPoint(0, control->height())));
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        menu->setActiveAction(action);
        break;
    }
}

// The Menu key and Shift+F10 on a readout open its group's menu. The Menu key comes as a
// key and then, from the platform, as a context menu event; the menu opens once.
class KeyboardMenu final : public QObject {
public:
    KeyboardMenu(QLineEdit* field, QMenu* menu) : QObject(field), field_(field), menu_(menu) {
        field->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (!askedFor(event)) return false;
        if (!menu_->isVisible()) popUpBelow(field_, menu_);
        return true;
    }

private:
    static bool askedFor(QEvent* event) {
        if (event->type() == QEvent::ContextMenu)
            return static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers =
            key->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
        return (key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
               (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
    }

    QLineEdit* field_;
    QMenu* menu_;
};

void saveToFile(platform::Platform& platform, core::FileExport kind,
                std::initializer_list<const QLineEdit*> fields) {
    const core::ExportFile file = core::exportFile(kind, fieldTexts(fields));
    if (const auto failure = platform.files->write(file.name, file.chunks))
        platform.errorBox->show(kApplicationTitle,
                                core::errorBoxText(core::fileFailureMessage(*failure)));
}

}  // namespace

void TForm1::buildMenus() {
    // One row per menu entry in display order; a row without a handler is a separator.
    struct Item {
        const char* name;
        const char* caption;
        void (TForm1::*click)();
    };
    static constexpr Item rgb[] = {
        {"RGB1", "Копировать в буфер R,G,B", &TForm1::RGB1Click},
        {"N2", "-", nullptr},
        {"N1", "Копировать в буфер R", &TForm1::N1Click},
        {"G1", "Копировать в буфер G", &TForm1::G1Click},
        {"B1", "Копировать в буфер B", &TForm1::B1Click},
        {"N3", "-", nullptr},
        {"N4", "Сохранить в файл R,G,B", &TForm1::N4Click},
    };
    static constexpr Item hls[] = {
        {"HLS1", "Копировать в буфер H,L,S", &TForm1::HLS1Click},
        {"N5", "-", nullptr},
        {"H1", "Копировать в буфер &H", &TForm1::H1Click},
        {"L1", "Копировать в буфер L", &TForm1::L1Click},
        {"S1", "Копировать в буфер S", &TForm1::S1Click},
        {"N6", "-", nullptr},
        {"RGB2", "Копировать в файл H,L,S", &TForm1::RGB2Click},
    };
    static constexpr Item cmyk[] = {
        {"CMYk1", "Копировать в буфер C,M,Y,K", &TForm1::CMYk1Click},
        {"N7", "-", nullptr},
        {"C1", "Копировать в буфер C", &TForm1::C1Click},
        {"M1", "Копировать в буфер M", &TForm1::M1Click},
        {"Y1", "Копировать в буфер Y", &TForm1::Y1Click},
        {"k1", "Копировать в буфер K", &TForm1::k1Click},
        {"N8", "-", nullptr},
        {"CMYK2", "Копировать в файл C,M,Y,K", &TForm1::CMYK2Click},
    };
    static constexpr Item hex[] = {
        {"HEX1", "Копировать в буфер HEX ", &TForm1::HEX1Click},
        {"N9", "Сохранить в файл HEX ", &TForm1::N9Click},
        {"N10", "-", nullptr},
        {"HEX3", "Копировать в буфер HEX+VCL", &TForm1::HEX3Click},
        {"HEX2", "Сохранить в файл HEX+VCL", &TForm1::HEX2Click},
        {"HEX4", "Копировать в буфер #RRGGBB", &TForm1::HEX4Click},
    };
    static constexpr Item xy[] = {
        {"XY1", "Копировать в буфер X,Y", &TForm1::XY1Click},
        {"N11", "-", nullptr},
        {"X1", "Копировать в буфер X", &TForm1::X1Click},
        {"Y2", "Копировать в буфер Y", &TForm1::Y2Click},
        {"N12", "-", nullptr},
        {"XY2", "Сохранить в файл X,Y", &TForm1::XY2Click},
    };
    struct Menu {
        QMenu* TForm1::*menu;
        const char* name;
        std::span<const Item> items;
        QToolButton* opener;
        void (TForm1::*open)();
        std::vector<QLineEdit*> fields;  // the group's readouts
    };
    const Menu menus[] = {
        {&TForm1::PopupMenu1,
         "PopupMenu1",
         rgb,
         ui->SpeedButton2,
         &TForm1::SpeedButton2Click,
         {ui->Edit1, ui->Edit2, ui->Edit3}},
        {&TForm1::PopupMenu2,
         "PopupMenu2",
         hls,
         ui->SpeedButton3,
         &TForm1::SpeedButton3Click,
         {ui->Edit4, ui->Edit5, ui->Edit6}},
        {&TForm1::PopupMenu3,
         "PopupMenu3",
         cmyk,
         ui->SpeedButton4,
         &TForm1::SpeedButton4Click,
         {ui->Edit9, ui->Edit10, ui->Edit11, ui->Edit12}},
        {&TForm1::PopupMenu4,
         "PopupMenu4",
         hex,
         ui->SpeedButton5,
         &TForm1::SpeedButton5Click,
         {ui->Edit7, ui->Edit8}},
        {&TForm1::PopupMenu5,
         "PopupMenu5",
         xy,
         ui->SpeedButton6,
         &TForm1::SpeedButton6Click,
         {ui->Edit13, ui->Edit14}},
    };

    for (const Menu& m : menus) {
        QMenu* menu = new QMenu(this);
        menu->setObjectName(QString::fromUtf8(m.name));
        menu->setAccessibleName(m.opener->accessibleName());  // "Меню RGB" ...
        for (const Item& item : m.items) {
            QAction* action = item.click ? menu->addAction(QString::fromUtf8(item.caption))
                                         : menu->addSeparator();
            action->setObjectName(QString::fromUtf8(item.name));
            if (item.click) connect(action, &QAction::triggered, this, item.click);
        }
        this->*m.menu = menu;
        connect(m.opener, &QToolButton::clicked, this, m.open);
        for (QLineEdit* field : m.fields) new KeyboardMenu(field, menu);
    }

    // The RGB group carries its menu as the context menu of the group, its letter labels and
    // its fields; on the fields it replaces the standard edit menu. It opens at the point of
    // the click itself.
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui->GroupBox4, ui->Label15, ui->Label12, ui->Label13,
                                         ui->Edit1, ui->Edit2, ui->Edit3}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint& at) { PopupMenu1->popup(w->mapToGlobal(at)); });
    }
}

void TForm1::openFromButton(QToolButton* opener, QMenu* menu) {
    // A button takes the focus only from Tab, never from a click: pressed with the focus on
    // it and the pointer elsewhere, it was pressed from the keyboard.
    if (opener->hasFocus() && !opener->underMouse()) {
        popUpBelow(opener, menu);
        return;
    }
    const auto pointer = platform_.screen->cursorPos();
    const QPoint at = pointer ? logicalPoint(*pointer) : QCursor::pos();
    menu->popup(at + QPoint(kMenuOffset, kMenuOffset));
}

void TForm1::SpeedButton2Click() { openFromButton(ui->SpeedButton2, PopupMenu1); }
void TForm1::SpeedButton3Click() { openFromButton(ui->SpeedButton3, PopupMenu2); }
void TForm1::SpeedButton4Click() { openFromButton(ui->SpeedButton4, PopupMenu3); }
void TForm1::SpeedButton5Click() { openFromButton(ui->SpeedButton5, PopupMenu4); }
void TForm1::SpeedButton6Click() { openFromButton(ui->SpeedButton6, PopupMenu5); }

void TForm1::CopyStringToClipboard(const std::string& text) { platform_.clipboard->setText(text); }

void TForm1::RGB1Click() { CopyStringToClipboard(joinedText({ui->Edit1, ui->Edit2, ui->Edit3})); }
void TForm1::N1Click() { CopyStringToClipboard(joinedText({ui->Edit1})); }
void TForm1::G1Click() { CopyStringToClipboard(joinedText({ui->Edit2})); }
void TForm1::B1Click() { CopyStringToClipboard(joinedText({ui->Edit3})); }
void TForm1::HLS1Click() { CopyStringToClipboard(joinedText({ui->Edit4, ui->Edit5, ui->Edit6})); }
void TForm1::H1Click() { CopyStringToClipboard(joinedText({ui->Edit4})); }
void TForm1::L1Click() { CopyStringToClipboard(joinedText({ui->Edit5})); }
void TForm1::S1Click() { CopyStringToClipboard(joinedText({ui->Edit6})); }
void TForm1::CMYk1Click() {
    CopyStringToClipboard(joinedText({ui->Edit9, ui->Edit10, ui->Edit11, ui->Edit12}));
}
void TForm1::C1Click() { CopyStringToClipboard(joinedText({ui->Edit9})); }
void TForm1::M1Click() { CopyStringToClipboard(joinedText({ui->Edit10})); }
void TForm1::Y1Click() { CopyStringToClipboard(joinedText({ui->Edit11})); }
void TForm1::k1Click() { CopyStringToClipboard(joinedText({ui->Edit12})); }
void TForm1::HEX1Click() { CopyStringToClipboard(joinedText({ui->Edit7})); }
void TForm1::HEX3Click() { CopyStringToClipboard(joinedText({ui->Edit8})); }
void TForm1::HEX4Click() {
    // Edit7 is read-only, so it always holds a hexadecimal text to turn round.
    if (const auto web = colour::webHexText(exportedText(ui->Edit7).toStdString()))
        CopyStringToClipboard(*web);
}
void TForm1::XY1Click() { CopyStringToClipboard(joinedText({ui->Edit13, ui->Edit14})); }
void TForm1::X1Click() { CopyStringToClipboard(joinedText({ui->Edit13})); }
void TForm1::Y2Click() { CopyStringToClipboard(joinedText({ui->Edit14})); }

void TForm1::N4Click() {
    saveToFile(platform_, core::FileExport::Rgb, {ui->Edit1, ui->Edit2, ui->Edit3});
}
void TForm1::RGB2Click() {
    saveToFile(platform_, core::FileExport::Hls, {ui->Edit4, ui->Edit5, ui->Edit6});
}
void TForm1::CMYK2Click() {
    saveToFile(platform_, core::FileExport::Cmyk, {ui->Edit9, ui->Edit10, ui->Edit11, ui->Edit12});
}
void TForm1::N9Click() { saveToFile(platform_, core::FileExport::Hex, {ui->Edit7}); }
void TForm1::HEX2Click() { saveToFile(platform_, core::FileExport::HexVcl, {ui->Edit8}); }
void TForm1::XY2Click() { saveToFile(platform_, core::FileExport::XY, {ui->Edit13, ui->Edit14}); }
