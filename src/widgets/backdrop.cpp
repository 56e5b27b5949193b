/*
 * An event filter, owned by the control it watches, draws a saved image of the background before
 * the control's own paint handler runs. The first full paint cuts that image out of the window's
 * backing store, and later paints draw it back within the damaged region. Events that can change
 * the background or its scale discard the image and clear the opaque attribute, so the parents
 * paint again and the next full paint takes a fresh copy.
 */
#include "widgets/backdrop.h"

#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace {

class Backdrop final : public QObject {
public:
    explicit Backdrop(QWidget* control) : QObject(control), control_(control) {}

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Paint:
                paint(static_cast<QPaintEvent*>(event)->region());
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::ParentChange:
            case QEvent::PaletteChange:
            case QEvent::StyleChange:
            case QEvent::FontChange:
            case QEvent::EnabledChange:
            case QEvent::ActivationChange:
            case QEvent::ScreenChangeInternal:
                drop();
                break;
            default:
                break;
        }
        // No event is consumed: the control still handles each one, and its own painting lands on
        // top of what paint() drew.
        return false;
    }

private:
    void paint(const QRegion& region) {
        const qreal ratio = control_->devicePixelRatioF();
        if (!copy_.isNull() && copy_.devicePixelRatio() != ratio) drop();
        QPainter painter(control_);
        if (!copy_.isNull()) {
            painter.setClipRegion(region);
            painter.drawImage(0, 0, copy_);
            return;
        }
        // The first paint into the window's backing store that covers the whole control: the
        // parents have just painted everything under it, and the control has not painted yet.
        // (A paint into anything else, such as a grab, is left alone.)
        if (!(QRegion(control_->rect()) - region).isEmpty()) return;
        QBackingStore* backing = control_->window()->backingStore();
        QPaintDevice* device = backing ? backing->paintDevice() : nullptr;
        if (!device || device->devType() != QInternal::Image || !painter.paintEngine() ||
            painter.paintEngine()->paintDevice() != device)
            return;
        const auto* image = static_cast<const QImage*>(device);
        const QPoint offset = control_->mapTo(control_->window(), QPoint(0, 0));
        // Logical coordinates become device pixels: at ratio 2, a 100 x 20 control at (10, 5) is
        // cut from 200 x 40 pixels at (20, 10).
        const QRect pixels(QPointF(QPointF(offset) * ratio).toPoint(),
                           QSizeF(QSizeF(control_->size()) * ratio).toSize());
        // QImage::copy() fills whatever lies outside the image with zero pixels, so a control
        // reaching past the backing store is not saved.
        if (!image->rect().contains(pixels)) return;
        copy_ = image->copy(pixels);
        copy_.setDevicePixelRatio(ratio);
        control_->setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void drop() {
        if (copy_.isNull()) return;
        copy_ = QImage();
        control_->setAttribute(Qt::WA_OpaquePaintEvent, false);
        control_->update();
    }

    QWidget* control_;
    QImage copy_;
};

}  // namespace

void keepBackdrop(QWidget* control) { control->installEventFilter(new Backdrop(control)); }
