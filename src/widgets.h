#pragma once
// Small painted pieces of the windows.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

// The windows' font: "MS Sans Serif", 11 pixels high, where it is installed; otherwise
// PT Sans Narrow (the package depends on fonts-paratype), 10 pixels high.
QFont formFont();

// Gives a field the application's style with its frame drawn from a cache: a field's panel
// depends only on its size, state and palette, and drawing it (gradients, antialiased
// corners) costs more than the text the field shows.
void useCachedPanel(QWidget* field);

// The colour swatch: a rounded rectangle with a silver outline and a fill colour.
class Shape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)
public:
    explicit Shape(QWidget* parent = nullptr);
    QColor brushColor() const { return brush_; }
    void setBrushColor(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor brush_ = Qt::white;
};

// A decorative line or box. It never takes a click from the controls it overlaps.
class Bevel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString bevelShape READ bevelShape WRITE setBevelShape)
    Q_PROPERTY(bool raised READ raised WRITE setRaised)
public:
    explicit Bevel(QWidget* parent = nullptr);
    // "box" or "bottomLine".
    QString bevelShape() const { return shape_; }
    void setBevelShape(const QString& shape);
    bool raised() const { return raised_; }
    void setRaised(bool raised);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shape_ = QStringLiteral("box");
    bool raised_ = false;
};

// An image control: shows its picture at the top-left corner with no scaling; shows
// nothing (the face colour) while the picture is empty.
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);
    const QImage& picture() const { return picture_; }
    QImage& picture() { return picture_; }
    void setPicture(const QImage& picture);
    // Call after changing picture() in place.
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

// The strip button's glyph: a green upright capsule, 10 x 32, with a white triangle
// pointing right in its middle; transparent outside the capsule.
QPixmap stripGlyph();

// The mail button's picture: a closed white envelope, 32 x 32, with a grey outline and
// yellow dots, on a black field that is masked out (the bottom-left pixel's colour).
QPixmap envelopeGlyph();
