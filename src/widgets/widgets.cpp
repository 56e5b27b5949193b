#include "widgets/widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontInfo>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleOption>

QFont formFont() {
    // The face itself, not a stand-in that the font configuration offers under its name.
    const QStringList windowsFaces{QStringLiteral("MS Sans Serif"),
                                   QStringLiteral("Microsoft Sans Serif")};
    QFont windows;
    windows.setFamilies(windowsFaces);
    windows.setPixelSize(11);
    if (windowsFaces.contains(QFontInfo(windows).family())) return windows;
    // Elsewhere the narrowest Cyrillic sans faces of Debian that fit every text of both
    // windows into its control; at 10 pixels PT Sans Narrow has the same 13-pixel line as
    // the labels.
    QFont font;
    font.setFamilies({QStringLiteral("PT Sans Narrow"), QStringLiteral("Liberation Sans Narrow")});
    font.setPixelSize(10);
    return font;
}

namespace {

// What a field's panel depends on.
struct PanelKey {
    QSize size;
    int state;
    qint64 palette;
    int lineWidth;
    int direction;
    qreal ratio;
    friend bool operator==(const PanelKey&, const PanelKey&) = default;
};

size_t qHash(const PanelKey& key, size_t start = 0) {
    return qHashMulti(start, key.size.width(), key.size.height(), key.state, key.palette,
                      key.lineWidth, key.direction, key.ratio);
}

class CachedPanelStyle final : public QProxyStyle {
public:
    CachedPanelStyle() : QProxyStyle(QApplication::style()->name()) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        if (element != PE_PanelLineEdit || !frame || !painter->device()) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const qreal ratio = painter->device()->devicePixelRatioF();
        // Looked up at every repaint of every field: a key of plain numbers, no text.
        const PanelKey key{frame->rect.size(), int(frame->state),     frame->palette.cacheKey(),
                           frame->lineWidth,   int(frame->direction), ratio};
        auto found = panels_.constFind(key);
        if (found == panels_.cend()) {
            QPixmap panel(frame->rect.size() * ratio);
            panel.setDevicePixelRatio(ratio);
            panel.fill(Qt::transparent);
            QStyleOptionFrame atOrigin = *frame;
            atOrigin.rect.moveTopLeft(QPoint(0, 0));
            QPainter p(&panel);
            QProxyStyle::drawPrimitive(element, &atOrigin, &p, widget);
            p.end();
            // Sizes and states are few; palettes may change without bound, so an old
            // palette's panels go when the cache is full.
            if (panels_.size() >= kMaxPanels) panels_.clear();
            found = panels_.insert(key, panel);
        }
        painter->drawPixmap(frame->rect.topLeft(), *found);
    }

private:
    static constexpr qsizetype kMaxPanels = 64;
    mutable QHash<PanelKey, QPixmap> panels_;
};

}  // namespace

void useCachedPanel(QWidget* field) {
    // One style object for all fields, owned by the application.
    static QStyle* style = [] {
        auto* s = new CachedPanelStyle;
        s->setParent(qApp);
        return s;
    }();
    field->setStyle(style);
}

namespace {

// A line has no name; Qt would lend it the title of the group box it stands in.
class SeparatorInterface final : public QAccessibleWidget {
public:
    explicit SeparatorInterface(QWidget* line) : QAccessibleWidget(line, QAccessible::Separator) {}
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? QString() : QAccessibleWidget::text(t);
    }
};

// The painted pieces as assistive technology should see them: the swatch and the magnifier
// as pictures, a bevel as a separator; and a window made of a plain widget as a window, not
// as a pane. Without this they are plain panes.
QAccessibleInterface* paintedPieceInterface(const QString& className, QObject* object) {
    QWidget* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (className == QLatin1String("Shape") || className == QLatin1String("ImageView"))
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    if (className == QLatin1String("Bevel")) return new SeparatorInterface(widget);
    const QMetaObject* meta = widget->metaObject();
    if (widget->windowType() == Qt::Window && className == QLatin1String(meta->className()) &&
        meta->superClass() == &QWidget::staticMetaObject)
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

void describePaintedPieces() {
    static const bool installed = [] {
        QAccessible::installFactory(&paintedPieceInterface);
        return true;
    }();
    (void)installed;
}

}  // namespace

Shape::Shape(QWidget* parent) : QWidget(parent) { describePaintedPieces(); }

void Shape::setBrushColor(const QColor& colour) {
    if (colour == brush_) return;
    brush_ = colour;
    update();
}

void Shape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QColor(192, 192, 192));
    painter.setBrush(brush_);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    // Corner radius as a quarter of the shorter side, like a rounded-rectangle shape.
    const int radius = std::min(r.width(), r.height()) / 4;
    painter.drawRoundedRect(r, radius, radius);
}

Bevel::Bevel(QWidget* parent) : QWidget(parent) {
    describePaintedPieces();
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
    if (shape_ == QLatin1String("bottomLine")) {
        painter.setPen(first);
        painter.drawLine(0, h - 2, w - 1, h - 2);
        painter.setPen(second);
        painter.drawLine(0, h - 1, w - 1, h - 1);
        return;
    }
    // A box: the top-left edges in one shade, the bottom-right edges in the other.
    painter.setPen(first);
    painter.drawLine(0, 0, w - 2, 0);
    painter.drawLine(0, 0, 0, h - 2);
    painter.setPen(second);
    painter.drawLine(0, h - 1, w - 1, h - 1);
    painter.drawLine(w - 1, 0, w - 1, h - 1);
}

ImageView::ImageView(QWidget* parent) : QWidget(parent) { describePaintedPieces(); }

void ImageView::setPicture(const QImage& picture) {
    picture_ = picture;
    pictureChanged();
}

void ImageView::pictureChanged() {
    // A picture that covers the whole control paints every pixel: nothing behind it needs
    // repainting first.
    setAttribute(Qt::WA_OpaquePaintEvent, !picture_.isNull() && picture_.width() >= width() &&
                                              picture_.height() >= height());
    update();
}

void ImageView::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

QPixmap stripGlyph() {
    constexpr int kWidth = 10;
    constexpr int kHeight = 32;
    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0, 96, 0));
    painter.setBrush(QColor(0, 176, 0));
    // Half the width as the corner radius makes the ends round.
    painter.drawRoundedRect(QRectF(0.5, 0.5, kWidth - 1, kHeight - 1), 4.5, 4.5);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const QPoint triangle[] = {{3, 11}, {3, 20}, {7, 15}};
    painter.drawPolygon(triangle, 3);
    painter.end();
    return QPixmap::fromImage(image);
}

QPixmap envelopeGlyph() {
    constexpr int kSide = 32;
    const QColor field = Qt::black;
    const QColor outline(128, 128, 128);
    QImage image(kSide, kSide, QImage::Format_RGB32);
    image.fill(field);
    QPainter painter(&image);
    // The envelope's body, 28 x 20, in the middle of the picture.
    const QRect body(2, 6, 27, 19);
    painter.setPen(outline);
    painter.setBrush(Qt::white);
    painter.drawRect(body);
    // The closed flap: two lines from the top corners to the middle.
    const QPoint tip(body.center().x(), body.top() + 11);
    painter.drawLine(body.topLeft(), tip);
    painter.drawLine(body.topRight(), tip);
    // A pattern of yellow dots along the bottom of the body, below the flap.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 208, 0));
    for (int x = body.left() + 3; x < body.right() - 1; x += 4)
        painter.drawRect(x, body.bottom() - 4, 1, 1);
    for (int x = body.left() + 5; x < body.right() - 1; x += 4)
        painter.drawRect(x, body.bottom() - 2, 1, 1);
    painter.end();

    QPixmap pixmap = QPixmap::fromImage(image);
    const QColor transparent = image.pixelColor(0, kSide - 1);
    pixmap.setMask(pixmap.createMaskFromColor(transparent, Qt::MaskInColor));
    return pixmap;
}
