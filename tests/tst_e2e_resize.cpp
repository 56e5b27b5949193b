// The picker on a screen that grows while it runs (RandR, as when a monitor is plugged in):
// a nested Xephyr inside the test's own Xvfb, resized with xrandr. The next pass reads up to
// the new edge; nothing beyond the old one counts as off the screen any more.

#include <xcb/xcb.h>

#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTest>
#include <memory>
#include <optional>

#include "Unit1.h"
#include "controls.h"
#include "e2e/e2e.h"
#include "e2e/picker_window.h"
#include "e2e/qt_main.h"
#include "platform/x11/xcb_reply.h"

namespace {

constexpr int kTimeout = 10000;

struct Size {
    int width;
    int height;
};

std::optional<Size> rootSize() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    std::optional<Size> size;
    if (!xcb_connection_has_error(c)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        platform::x11::Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, screen->root), nullptr));
        if (geometry) size = Size{geometry->width, geometry->height};
    }
    xcb_disconnect(c);
    return size;
}

}  // namespace

class TestE2eResize : public QObject {
    Q_OBJECT

private:
    e2e::PickerWindow form;
    std::unique_ptr<e2e::XTestInput> input;

    QString text(const char* name) { return control<QLineEdit>(form.get(), name)->text(); }
    QString rgbText() { return text("Edit1") + "," + text("Edit2") + "," + text("Edit3"); }
    // Moves there and waits for the pass that shows the position.
    void sampleAt(int x, int y) {
        input->move(x, y);
        const e2e::Result synced = input->sync();
        QVERIFY2(synced, synced.message.c_str());
        QTRY_COMPARE_WITH_TIMEOUT(text("Edit13"), QString::number(x), kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(text("Edit14"), QString::number(y), kTimeout);
    }
    void resizeTo(Size size) {
        QProcess xrandr;
        xrandr.start(QStringLiteral("xrandr"),
                     {"-s", QString("%1x%2").arg(size.width).arg(size.height)});
        QVERIFY2(xrandr.waitForFinished(30000), "xrandr did not end");
        QVERIFY2(xrandr.exitStatus() == QProcess::NormalExit && xrandr.exitCode() == 0,
                 xrandr.readAllStandardError().constData());
        const bool resized = e2e::waitFor(
            [&] {
                const auto now = rootSize();
                return now && now->width == size.width && now->height == size.height;
            },
            std::chrono::milliseconds(kTimeout));
        QVERIFY2(resized, "the root window did not take the new size");
    }

private Q_SLOTS:
    void initTestCase();
    void meanAtTheOldCornerAfterGrowing();
    void meanAtTheNewCornerAfterShrinking();
};

void TestE2eResize::initTestCase() {
    input = std::make_unique<e2e::XTestInput>();
    const e2e::Result opened = form.open(20, 20);
    QVERIFY2(opened, opened.message.c_str());
    control<QRadioButton>(form.get(), "RadioButton5")->setChecked(true);  // 9 x 9
}

void TestE2eResize::meanAtTheOldCornerAfterGrowing() {
    // The screen starts at the first size and grows step by step.
    const Size sizes[] = {{1024, 768}, {1280, 1024}, {1600, 1200}};
    for (std::size_t step = 1; step < std::size(sizes); ++step) {
        const Size old = sizes[step - 1];
        const Size grown = sizes[step];
        const int x = old.width - 1, y = old.height - 1;
        // Black across the old corner, reaching beyond it once the screen has grown.
        e2e::PatternWindow black({x - 100, y - 100, 300, 300}, e2e::PatternWindow::solid(0));
        const e2e::Result painted = black.waitPainted();
        QVERIFY2(painted, painted.message.c_str());

        // At the edge: 25 black points on the screen, 56 beyond it counting 255 each.
        sampleAt(x - 10, y - 10);
        sampleAt(x, y);
        QCOMPARE(rgbText(), QStringLiteral("176,176,176"));

        resizeTo(grown);
        const e2e::Result repainted = black.waitPainted();
        QVERIFY2(repainted, repainted.message.c_str());
        sampleAt(x - 10, y - 10);
        sampleAt(x, y);
        QCOMPARE(rgbText(), QStringLiteral("0,0,0"));
    }
}

void TestE2eResize::meanAtTheNewCornerAfterShrinking() {
    const Size small{1024, 768};
    const int x = small.width - 1, y = small.height - 1;
    e2e::PatternWindow black({x - 100, y - 100, 300, 300}, e2e::PatternWindow::solid(0));
    const e2e::Result painted = black.waitPainted();
    QVERIFY2(painted, painted.message.c_str());
    sampleAt(x - 10, y - 10);
    sampleAt(x, y);
    QCOMPARE(rgbText(), QStringLiteral("0,0,0"));

    resizeTo(small);
    const e2e::Result repainted = black.waitPainted({x - 100, y - 100, 101, 101});
    QVERIFY2(repainted, repainted.message.c_str());
    // Inside the new size, then across its corner: the first pass there already knows it.
    sampleAt(x - 10, y - 10);
    sampleAt(x, y);
    QCOMPARE(rgbText(), QStringLiteral("176,176,176"));
}

// Xephyr is shown on a private Xvfb large enough for the largest size.
int main(int argc, char** argv) {
    e2e::XvfbOptions host;
    host.width = 1700;
    host.height = 1300;
    std::optional<e2e::PrivateXvfb> hostServer;
    try {
        hostServer.emplace(host);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAIL!  : the private host X server did not start: %s\n", e.what());
        return 1;
    }
    return e2e::runQtE2eTest<TestE2eResize>(argc, argv, __FILE__, e2e::resizableXephyr(1024, 768));
}

#include "tst_e2e_resize.moc"
