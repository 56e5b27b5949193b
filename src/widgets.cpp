/*
 * Supplies the form font and small widgets that paint themselves. Setters store their value and
 * call update(), which schedules a repaint rather than painting at once. paintEvent later draws
 * from that stored state and the current size, so several changes in a row can share one paint.
 */
#include "widgets.h"

#include <QPainter>

QFont formFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("Arial")});
    font.setPixelSize(11);
    return font;
}

Shape::Shape(QWidget* parent) : QWidget(parent) {}

void Shape::setBrushColor(const QColor& colour) {
    if (colour == brush_) return;
    brush_ = colour;
    update();
}

void Shape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QColor(192, 192, 192));
    painter.setBrush(brush_);
    // A one-pixel pen paints one pixel beyond the rectangle on the right and bottom, hence the
    // shrink: a 40 by 20 widget gives 39 by 19, radius 4.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    // Corner radius as a quarter of the shorter side, like a rounded-rectangle shape.
    const int radius = std::min(r.width(), r.height()) / 4;
    painter.drawRoundedRect(r, radius, radius);
}

Bevel::Bevel(QWidget* parent) : QWidget(parent) {
    // Mouse events pass to the widget beneath, so a bevel laid over controls does not block them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void Bevel::setBevelShape(const QString& shape) {
    shape_ = shape;
    update();
}

void Bevel::setRaised(bool raised) {
    raised_ = raised;
    update();
}

void Bevel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor dark = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    const QColor first = raised_ ? light : dark;
    const QColor second = raised_ ? dark : light;
    const int w = width();
    const int h = height();
    // At height 20 the line takes rows 18 and 19; any other name draws the box.
    if (shape_ == QLatin1String("bottomLine")) {
        painter.setPen(first);
        painter.drawLine(0, h - 2, w - 1, h - 2);
        painter.setPen(second);
        painter.drawLine(0, h - 1, w - 1, h - 1);
        return;
    }
    // A box: the top-left edges in one shade, the bottom-right edges in the other.
    painter.setPen(first);
    // Both lines stop before the last column and row, which the second shade fills.
    painter.drawLine(0, 0, w - 2, 0);
    painter.drawLine(0, 0, 0, h - 2);
    painter.setPen(second);
    painter.drawLine(0, h - 1, w - 1, h - 1);
    painter.drawLine(w - 1, 0, w - 1, h - 1);
}

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::setPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void ImageView::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}
