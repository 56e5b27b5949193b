// The cheapest pass a picker can make, as a yardstick for the real one on the same X server:
// every 33 ms one pointer query, one 100 x 100 MIT-SHM GetImage of the square round the
// pointer into a QImage, and one repaint of a 100 x 100 widget with it. Nothing else.
//
// Run it beside the picker, e.g. bench/paired_builds.py build/bench/floor_pass build/kolorica.
// Exits 1 with one line when the display lacks MIT-SHM or 32-bit pixels.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/x11/xcb_reply.h"

namespace {

// The picker's pass interval and magnifier square.
constexpr int kPassIntervalMs = 33;
constexpr int kSide = 100;
constexpr int kBytes = kSide * kSide * 4;

using platform::x11::Reply;

class FloorView : public QWidget {
public:
    FloorView(xcb_connection_t* connection, xcb_screen_t* screen, xcb_shm_seg_t segment,
              uchar* shared)
        : connection_(connection),
          screen_(screen),
          segment_(segment),
          // Paints straight from the segment: the next read comes only after this paint.
          image_(shared, kSide, kSide, kSide * 4, QImage::Format_RGB32) {
        setFixedSize(kSide, kSide);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &FloorView::pass);
        timer_.start(kPassIntervalMs);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(0, 0, image_);
    }

private:
    void pass() {
        const xcb_window_t root = screen_->root;
        Reply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root), nullptr));
        if (!pointer) return;
        // The square stays on the screen, so the read never fails.
        const int x = std::clamp(pointer->root_x - kSide / 2, 0,
                                 std::max(screen_->width_in_pixels - kSide, 0));
        const int y = std::clamp(pointer->root_y - kSide / 2, 0,
                                 std::max(screen_->height_in_pixels - kSide, 0));
        Reply<xcb_shm_get_image_reply_t> read(xcb_shm_get_image_reply(
            connection_,
            xcb_shm_get_image(connection_, root, std::int16_t(x), std::int16_t(y), kSide, kSide,
                              ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
            nullptr));
        if (read) update();
    }

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    xcb_shm_seg_t segment_;
    QImage image_;
    QTimer timer_;
};

// Whether the root's pixels are 32 bits each, as Format_RGB32 reads them.
bool rootHas32BitPixels(const xcb_setup_t* setup, const xcb_screen_t* screen) {
    if (screen->root_depth != 24) return false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == 24) return f.data->bits_per_pixel == 32;
    return false;
}

int fail(const char* why) {
    std::fprintf(stderr, "floor_pass: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return fail("no X connection");
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!shm || !shm->present) return fail("the display has no MIT-SHM");
    if (!rootHas32BitPixels(setup, screen))
        return fail("the screen's pixels are not 24 bits deep in 32 bits");

    const int id = shmget(IPC_PRIVATE, kBytes, IPC_CREAT | 0600);
    if (id < 0) return fail("no shared memory segment");
    void* mapped = shmat(id, nullptr, 0);
    if (mapped == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return fail("the shared memory segment cannot be mapped");
    }
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    Reply<xcb_generic_error_t> error(xcb_request_check(
        connection, xcb_shm_attach_checked(connection, segment, std::uint32_t(id), 0)));
    // Gone once both sides have let go of it, also if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (error) return fail("the X server cannot attach the shared memory segment");

    FloorView view(connection, screen, segment, static_cast<uchar*>(mapped));
    view.setWindowTitle("floor_pass");
    view.show();
    return app.exec();
}
