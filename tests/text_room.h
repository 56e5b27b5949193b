#pragma once
// Measures every text of a window against the room its control gives it, as the control's
// style paints it: the frame and inner margin of an edit field, the indicator and its
// spacing of a check box or radio button, the icon of a push button, the title of a group.
// Labels that take the size of their text are checked against their neighbours instead.

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>
#include <string_view>

#include "colour/notations.h"

// QLineEdit keeps this many pixels between its contents rectangle and its text.
inline constexpr int kLineEditInnerMargin = 2;

struct TextRoom {
    int needed = 0;  // the text's width in the control's font
    int room = 0;    // the width the control paints the text into
    int height = 0;  // the text's line height
    int roomHeight = 0;
    bool fits() const { return needed <= room && height <= roomHeight; }
};

// A field's frame as QLineEdit hands it to its style, and the rectangle its text is laid out
// in: inside the frame, less the text margins.
inline QStyleOptionFrame frameOf(const QLineEdit* field) {
    QStyleOptionFrame option;
    option.initFrom(field);
    option.rect = field->rect();
    option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth,
                                                                       &option, field)
                                         : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    return option;
}

inline QRect textRectOf(const QLineEdit* field) {
    const QStyleOptionFrame option = frameOf(field);
    return field->style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, field)
        .marginsRemoved(field->textMargins())
        .adjusted(kLineEditInnerMargin, 0, -kLineEditInnerMargin, 0);
}

inline TextRoom roomOf(const QLineEdit* field) {
    const QRect text = textRectOf(field);
    const QFontMetrics metrics(field->font());
    return {metrics.horizontalAdvance(field->text()), text.width(), metrics.height(),
            text.height()};
}

// The gap between the inner edge of a field's frame and the first pixel of its text.
inline int textInsetOf(const QLineEdit* field) {
    return textRectOf(field).left() - frameOf(field).lineWidth;
}

inline TextRoom roomOf(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    option.rect = button->rect();
    const QFontMetrics metrics(button->font());
    const TextRoom text{metrics.horizontalAdvance(button->text()), 0, metrics.height(), 0};
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(button))
        element = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(button))
        element = QStyle::SE_RadioButtonContents;
    const QRect contents = button->style()->subElementRect(element, &option, button);
    int room = contents.width();
    // A push button sets its icon left of the text with 4 pixels between them.
    if (element == QStyle::SE_PushButtonContents && !button->icon().isNull())
        room -= button->iconSize().width() + 4;
    return {text.needed, room, text.height, contents.height()};
}

inline TextRoom roomOf(const QGroupBox* group) {
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.textAlignment = group->alignment();
    option.rect = group->rect();
    const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                       QStyle::SC_GroupBoxLabel, group);
    const QFontMetrics metrics(group->font());
    // The title is drawn from the label rectangle's left edge up to the group's right edge.
    return {metrics.horizontalAdvance(group->title()), group->width() - label.left(),
            metrics.height(), label.height()};
}

inline TextRoom roomOf(const QLabel* label) {
    const QFontMetrics metrics(label->font());
    return {metrics.horizontalAdvance(label->text()), label->contentsRect().width(),
            metrics.height(), label->contentsRect().height()};
}

// One text that does not fit, in words for a failure message.
inline QString misfitText(const QWidget* control, const QString& text, const TextRoom& room) {
    return QStringLiteral("%1 \"%2\": %3 x %4 px in %5 x %6")
        .arg(control->objectName(), text)
        .arg(room.needed)
        .arg(room.height)
        .arg(room.room)
        .arg(room.roomHeight);
}

// Every text of the window, as it stands now, that does not fit its control.
inline QStringList misfits(const QWidget* window) {
    QStringList found;
    const auto check = [&](const QWidget* control, const QString& text, const TextRoom& room) {
        if (!text.isEmpty() && !room.fits()) found << misfitText(control, text, room);
    };
    for (const QLineEdit* field : window->findChildren<QLineEdit*>())
        check(field, field->text(), roomOf(field));
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>())
        check(button, button->text(), roomOf(button));
    for (const QGroupBox* group : window->findChildren<QGroupBox*>())
        check(group, group->title(), roomOf(group));
    for (const QLabel* label : window->findChildren<QLabel*>())
        check(label, label->text(), roomOf(label));
    return found;
}

// Where a label's letters are drawn, in its parent's coordinates: the text's ink, as the
// label places it (left, vertically centred).
inline QRect inkOf(const QLabel* label) {
    const QFontMetrics metrics(label->font());
    const QRect contents = label->contentsRect();
    const int baseline =
        contents.top() + (contents.height() - metrics.height() + 1) / 2 + metrics.ascent();
    return metrics.tightBoundingRect(label->text())
        .translated(contents.left(), baseline)
        .translated(label->pos());
}

// Every label whose letters reach past its parent's frame or into another control of its
// parent (decorative lines and boxes, which take no clicks, aside), or to within a pixel of
// another label's letters.
inline QStringList crowdedLabels(const QWidget* window) {
    QStringList found;
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        const QWidget* parent = label->parentWidget();
        const QRect ink = inkOf(label);
        if (!parent->rect().adjusted(1, 1, -1, -1).contains(ink))
            found << QStringLiteral("%1 leaves %2").arg(label->objectName(), parent->objectName());
        for (const QObject* object : parent->children()) {
            const auto* other = qobject_cast<const QWidget*>(object);
            if (!other || other == label || other->isHidden() ||
                other->testAttribute(Qt::WA_TransparentForMouseEvents))
                continue;
            const auto* otherLabel = qobject_cast<const QLabel*>(other);
            if (ink.adjusted(-1, 0, 1, 0)
                    .intersects(otherLabel ? inkOf(otherLabel) : other->geometry()))
                found << QStringLiteral("%1 runs into %2")
                             .arg(label->objectName(), other->objectName());
        }
    }
    return found;
}

// The widest texts each readout field of the main window can be given: three-digit channel
// values, the widest hexadecimal value, every colour name, four-digit and negative
// coordinates.
inline QList<QPair<const char*, QStringList>> readoutExtremes(const QFont& font) {
    const QFontMetrics metrics(font);
    QChar widestDigit = QLatin1Char('0');
    QChar widestHex = QLatin1Char('0');
    for (const char c : QByteArrayLiteral("0123456789ABCDEF")) {
        const QChar letter = QLatin1Char(c);
        if (c >= '0' && c <= '9' &&
            metrics.horizontalAdvance(letter) > metrics.horizontalAdvance(widestDigit))
            widestDigit = letter;
        if (metrics.horizontalAdvance(letter) > metrics.horizontalAdvance(widestHex))
            widestHex = letter;
    }
    QStringList channel;
    for (int value = 0; value <= 255; ++value) channel << QString::number(value);
    const QString hex = QStringLiteral("$00") + QString(6, widestHex);
    QStringList names{hex};
    // Every value of the colour-name table is made of these bytes.
    const int bytes[] = {0x00, 0x80, 0xA0, 0xA4, 0xA6, 0xC0, 0xCA, 0xDC, 0xF0, 0xFB, 0xFF};
    for (int r : bytes)
        for (int g : bytes)
            for (int b : bytes) {
                const std::string_view name =
                    colour::colourIdentifier({std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
                if (!name.empty())
                    names << QString::fromLatin1(name.data(), qsizetype(name.size()));
            }
    names.removeDuplicates();
    const QString four(4, widestDigit);
    const QStringList coordinate{four, QLatin1Char('-') + four};
    QList<QPair<const char*, QStringList>> extremes;
    for (const char* field : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "Edit9",
                              "Edit10", "Edit11", "Edit12"})
        extremes.append({field, channel});
    extremes.append({"Edit7", {hex}});
    extremes.append({"Edit8", names});
    extremes.append({"Edit13", coordinate});
    extremes.append({"Edit14", coordinate});
    return extremes;
}
