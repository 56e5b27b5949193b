// The end-to-end harness itself: that the input it fakes is the kind the program follows,
// that the pixels it paints are the ones another client reads, that the selections it
// reads are the owner's, and that its X servers come and go cleanly.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <QTest>
#include <cerrno>
#include <string>

#include "e2e/desk_pattern.h"
#include "e2e/e2e.h"
#include "e2e/qt_main.h"
#include "platform/x11/xcb_reply.h"

using namespace std::chrono_literals;

// Qt Test slots drive the harness helpers against live X servers and check each result by a second
// route where there is one: RawListener's own XCB connection for faked input, Qt's screen grab for
// painted pixels, and the process table for stopped servers. The slots share one server and its
// state, such as selection owners and the pointer position, so their order matters. Helpers report
// failure in two ways: results that convert to bool and carry a message, and e2e::Error thrown
// from constructors. The metatype declaration lets Selection values travel through the data
// tables.
Q_DECLARE_METATYPE(e2e::Selection)

namespace {

// KOLORICA_E2E_MAIN at the end is given no size, so these constants do not set the screen;
// initTestCase compares them with what Qt reports. Changing them alone makes that check fail.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

using platform::x11::Reply;

// A client that listens for XInput2 raw events on the root window, the way the program's
// input watch does, and writes down what arrives as "RawButtonPress 1" and so on.
class RawListener {
public:
    // Connects to the server named by DISPLAY. Each early return leaves ready_ false, so a test
    // must check ready() before it trusts an empty event list. The connection object exists even
    // when connecting failed, which is why the destructor can disconnect unconditionally.
    RawListener() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const auto* ext = xcb_get_extension_data(c_, &xcb_input_id);
        if (!ext || !ext->present) return;
        opcode_ = ext->major_opcode;
        // An XInput2 client has to announce its version before using the other XInput2 requests,
        // so this comes before the event selection.
        Reply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));
        if (!version || version->major_version < 2) return;
        // The wire format is a header followed directly by its mask words. The 1 in head counts
        // 32-bit words, and passing &mask.head lets XCB read bits right behind it.
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
               XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                   XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
                   XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
        // The checked request waits for the server's verdict. Once ready() is true the selection
        // is in force, so input faked afterwards cannot slip past the listener.
        Reply<xcb_generic_error_t> error(
            xcb_request_check(c_, xcb_input_xi_select_events_checked(c_, root_, 1, &mask.head)));
        ready_ = !error;
    }
    ~RawListener() { xcb_disconnect(c_); }

    bool ready() const { return ready_; }
    xcb_connection_t* connection() const { return c_; }
    xcb_window_t root() const { return root_; }

    // Collects raw events until one named last has arrived or timeout has passed.
    QStringList collectUntil(const QString& last, std::chrono::milliseconds timeout = 10s) {
        // Events taken here are gone from the queue, so a second call goes on where the first
        // stopped. On timeout the names seen so far are still returned, and the caller's
        // comparison then shows what was missing.
        QStringList seen;
        e2e::waitFor(
            [&] {
                // The queue is emptied before the newest name is compared, so last has to be the
                // final event expected. An extra event read behind it keeps the wait going and
                // appears in the returned list.
                while (Reply<xcb_generic_event_t> ev{xcb_poll_for_event(c_)}) {
                    const QString name = describe(ev.get());
                    if (!name.isEmpty()) seen << name;
                }
                return !seen.isEmpty() && seen.last() == last;
            },
            timeout);
        return seen;
    }

    // Whatever raw events have already arrived.
    QStringList drain() { return collectUntil(QStringLiteral("-"), 0ms); }

private:
    // Returns an empty string for anything that is not an event of the XInput extension, and
    // collectUntil drops those.
    QString describe(const xcb_generic_event_t* ev) const {
        // The top bit of the response type only marks events sent by another client, so it is
        // masked off before comparing.
        if ((ev->response_type & 0x7F) != XCB_GE_GENERIC) return {};
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(ev);
        if (ge->extension != opcode_) return {};
        // The raw events named below share the layout up to detail, so one struct type serves for
        // buttons and keys alike. For buttons detail is the button number, for keys the keycode.
        const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(ev);
        switch (ge->event_type) {
            case XCB_INPUT_RAW_MOTION:
                return QStringLiteral("RawMotion");
            case XCB_INPUT_RAW_BUTTON_PRESS:
                return QStringLiteral("RawButtonPress %1").arg(raw->detail);
            case XCB_INPUT_RAW_BUTTON_RELEASE:
                return QStringLiteral("RawButtonRelease %1").arg(raw->detail);
            case XCB_INPUT_RAW_KEY_PRESS:
                return QStringLiteral("RawKeyPress %1").arg(raw->detail);
            case XCB_INPUT_RAW_KEY_RELEASE:
                return QStringLiteral("RawKeyRelease %1").arg(raw->detail);
            default:
                // An unforeseen XInput event gets a name too, so it breaks an exact list
                // comparison instead of vanishing.
                return QStringLiteral("event %1").arg(ge->event_type);
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_NONE;
    std::uint8_t opcode_ = 0;
    bool ready_ = false;
};

// Sets only the size and the extra arguments; the remaining options keep their defaults.
e2e::XvfbOptions smallScreen(int width, int height, std::vector<std::string> extraArgs = {}) {
    e2e::XvfbOptions options;
    options.width = width;
    options.height = height;
    options.extraArgs = std::move(extraArgs);
    return options;
}

// Whether process pid has ended and been reaped (no such process any more).
bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

// Qt Test runs the slots in the order they are declared. The test for missing selection owners has
// to stay ahead of the ones that write selections, because those leave an owner behind on the
// shared server.
class TestE2eHarness : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void selectionWithoutOwnerIsAnError_data();
    void selectionWithoutOwnerIsAnError();
    void selectionRoundTrip_data();
    void selectionRoundTrip();
    void selectionOwnedByThisProcessNeedsThePump_data();
    void selectionOwnedByThisProcessNeedsThePump();

    void motionLandsWhereAsked_data();
    void motionLandsWhereAsked();
    void fakeInputArrivesAsRawEvents_data();
    void fakeInputArrivesAsRawEvents();
    void heldInputIsReleasedAtTheEnd();
    void warpMakesNoRawMotion();
    void badButtonIsReportedBySync();

    void patternReadsBack_data();
    void patternReadsBack();
    void coveredPatternIsReportedAndRepaintedWhenExposed();
    void changedPatternReadsBack();

    void serverStopsAndGivesDisplayBack();
    void serverDiesWithItsParent();
    void serverFailureIsReported_data();
    void serverFailureIsReported();
    void missingXtestIsReported();
};

// Checks what the later tests take for granted: Qt talks to X11, the display is a local one, and
// the screen has the expected size. The pixel ratio must be 1 because Qt coordinates are compared
// directly with X pixels.
void TestE2eHarness::initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(qgetenv("DISPLAY").startsWith(':'));
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    QCOMPARE(screen->geometry(), QRect(0, 0, kScreenWidth, kScreenHeight));
    QCOMPARE(screen->devicePixelRatio(), 1.0);
}

// ---- selections ----

void TestE2eHarness::selectionWithoutOwnerIsAnError_data() {
    QTest::addColumn<e2e::Selection>("which");
    QTest::newRow("clipboard") << e2e::Selection::Clipboard;
    QTest::newRow("primary") << e2e::Selection::Primary;
}

void TestE2eHarness::selectionWithoutOwnerIsAnError() {
    QFETCH(e2e::Selection, which);
    // Nothing has owned a selection on this fresh server yet.
    QVERIFY(!e2e::selectionOwnerExists(which));
    const e2e::SelectionText read = e2e::readSelection(which, 10s, e2e::pumpQt);
    // Having no owner must be told apart from owning empty text: ok is false and a reason is
    // given, beside the empty text.
    QVERIFY(!read.ok);
    QVERIFY2(!read.error.empty(), "no reason given");
    QVERIFY(read.text.empty());
}

void TestE2eHarness::selectionRoundTrip_data() {
    QTest::addColumn<e2e::Selection>("which");
    QTest::addColumn<QByteArray>("text");
    // That is 307,200 bytes, against 65,536 for a default Linux pipe and 262,140 for the largest
    // core X request, so the text cannot pass through in one piece.
    const QByteArray large(300 * 1024, 'x');  // larger than a pipe and one X request
    for (auto [which, name] : {std::pair{e2e::Selection::Clipboard, "clipboard"},
                               std::pair{e2e::Selection::Primary, "primary"}}) {
        QTest::addRow("%s, ascii", name) << which << QByteArray("128,64,255");
        // Eight Cyrillic letters make 16 bytes in UTF-8, so a mix-up of characters and bytes would
        // show.
        QTest::addRow("%s, utf-8", name) << which << QByteArray("Колорица");
        // The CR LF pairs must come back untouched, including the one at the end.
        QTest::addRow("%s, two lines", name) << which << QByteArray("R,G,B\r\n1,2,3\r\n");
        QTest::addRow("%s, large", name) << which << large;
    }
}

// Writes, checks that an owner exists, then reads back. The comparison is on bytes, so a changed
// line ending, a lost tail or a re-encoding fails it.
void TestE2eHarness::selectionRoundTrip() {
    QFETCH(e2e::Selection, which);
    QFETCH(QByteArray, text);
    const e2e::Result written = e2e::writeSelection(which, text.toStdString());
    QVERIFY2(written, written.message.c_str());
    QVERIFY(e2e::selectionOwnerExists(which));
    const e2e::SelectionText read = e2e::readSelection(which);
    QVERIFY2(read.ok, read.error.c_str());
    QCOMPARE(QByteArray::fromStdString(read.text), text);
}

void TestE2eHarness::selectionOwnedByThisProcessNeedsThePump_data() {
    QTest::addColumn<QClipboard::Mode>("mode");
    QTest::addColumn<e2e::Selection>("which");
    QTest::newRow("clipboard") << QClipboard::Clipboard << e2e::Selection::Clipboard;
    QTest::newRow("primary") << QClipboard::Selection << e2e::Selection::Primary;
}

void TestE2eHarness::selectionOwnedByThisProcessNeedsThePump() {
    QFETCH(QClipboard::Mode, mode);
    QFETCH(e2e::Selection, which);
    const QString text = QStringLiteral("$00FF8040 Колорица");
    QGuiApplication::clipboard()->setText(text, mode);
    // The retry macro runs the event loop between attempts, which lets Qt's claim to the selection
    // reach the server before the reads begin.
    QTRY_VERIFY_WITH_TIMEOUT(e2e::selectionOwnerExists(which), 10000);

    // Qt answers selection requests from its event loop: a reader that blocks this
    // thread gets nothing, one that pumps gets the text.
    const e2e::SelectionText blocked = e2e::readSelection(which, 300ms);
    // A bare failure is not enough: the message must mention the pump, so that someone who forgot
    // it learns the cause instead of seeing a plain timeout.
    QVERIFY(!blocked.ok);
    QVERIFY2(blocked.error.find("pump") != std::string::npos, blocked.error.c_str());

    // These helpers read the same selection while Qt's events are served, so the owner in this
    // very thread can answer.
    const e2e::SelectionText read =
        which == e2e::Selection::Clipboard ? e2e::qtReadClipboard() : e2e::qtReadPrimary();
    QVERIFY2(read.ok, read.error.c_str());
    QCOMPARE(QString::fromStdString(read.text), text);
}

// ---- input ----

void TestE2eHarness::motionLandsWhereAsked_data() {
    QTest::addColumn<QPoint>("target");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("inside") << QPoint(321, 123) << QPoint(321, 123);
    QTest::newRow("top left corner") << QPoint(0, 0) << QPoint(0, 0);
    QTest::newRow("bottom right corner") << QPoint(kScreenWidth - 1, kScreenHeight - 1)
                                         << QPoint(kScreenWidth - 1, kScreenHeight - 1);
    // The server keeps the pointer on the screen: (-50, -7) ends at (0, 0), and in the next row
    // (1380, 1029) ends at (1279, 1023), the last pixel.
    QTest::newRow("left of and above the screen") << QPoint(-50, -7) << QPoint(0, 0);
    QTest::newRow("right of and below the screen") << QPoint(kScreenWidth + 100, kScreenHeight + 5)
                                                   << QPoint(kScreenWidth - 1, kScreenHeight - 1);
}

// The move is sent first and sync() then confirms that the server took it without error. Only
// after that is the position read, once through the input's own connection and once through Qt.
void TestE2eHarness::motionLandsWhereAsked() {
    QFETCH(QPoint, target);
    QFETCH(QPoint, expected);
    e2e::XTestInput input;
    input.move(target.x(), target.y());
    const e2e::Result synced = input.sync();
    QVERIFY2(synced, synced.message.c_str());
    const auto at = input.pointer();
    QVERIFY(at);
    QCOMPARE(QPoint(at->x, at->y), expected);
    // Qt's own view of the pointer, from another connection.
    QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), expected, 10000);
}

void TestE2eHarness::fakeInputArrivesAsRawEvents_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("move") << "move" << QStringList{"RawMotion"};
    QTest::newRow("left click") << "click 1"
                                << QStringList{"RawButtonPress 1", "RawButtonRelease 1"};
    QTest::newRow("right click") << "click 3"
                                 << QStringList{"RawButtonPress 3", "RawButtonRelease 3"};
    QTest::newRow("wheel down") << "click 5"
                                << QStringList{"RawButtonPress 5", "RawButtonRelease 5"};
    // The keycode depends on the server's keyboard map, so the row holds %1 and the test fills in
    // the number once it has a connection to ask.
    QTest::newRow("key a") << "key" << QStringList{"RawKeyPress %1", "RawKeyRelease %1"};
}

void TestE2eHarness::fakeInputArrivesAsRawEvents() {
    QFETCH(QString, action);
    QFETCH(QStringList, events);
    // The listener has to be ready before any input is faked, since the server does not replay
    // earlier events to a client that selects them later.
    RawListener listener;
    QVERIFY(listener.ready());
    e2e::XTestInput input;
    const std::uint8_t a = input.keycodeFor(0x61 /* XK_a */);
    QVERIFY(a != 0);
    for (QString& e : events) e.replace("%1", QString::number(a));

    // Being static, the counter carries on across data rows. If the move row runs first, step is 1
    // and the pointer goes to (101, 201).
    static int step = 0;  // every move a new place, so that it is a real movement
    ++step;
    if (action == "move") input.move(100 + step, 200 + step);
    // mid(6) skips "click ", so "click 3" presses and releases button 3.
    if (action.startsWith("click ")) input.click(action.mid(6).toInt());
    if (action == "key") input.key(a);
    QVERIFY(input.sync());
    // The whole list is compared, so a stray event ahead of the last one fails the row as surely
    // as a missing one.
    QCOMPARE(listener.collectUntil(events.last()), events);
}

// Leaves the left button and a key down when the XTestInput goes out of scope, and expects its
// destructor to let go of exactly those. The right button is released by hand first, so a second
// release for it would show up in the list.
void TestE2eHarness::heldInputIsReleasedAtTheEnd() {
    RawListener listener;
    QVERIFY(listener.ready());
    std::uint8_t a = 0;
    {
        e2e::XTestInput input;
        a = input.keycodeFor(0x61 /* XK_a */);
        input.press(e2e::button::kLeft);
        input.keyDown(a);
        input.press(e2e::button::kRight);
        input.release(e2e::button::kRight);
        QVERIFY(input.sync());
        QCOMPARE(listener.collectUntil("RawButtonRelease 3"),
                 (QStringList{"RawButtonPress 1", QStringLiteral("RawKeyPress %1").arg(a),
                              "RawButtonPress 3", "RawButtonRelease 3"}));
    }
    // The first four events were already consumed inside the block, so this list begins with what
    // the destructor sent: the button first, then the key.
    const QStringList released = listener.collectUntil(QStringLiteral("RawKeyRelease %1").arg(a));
    QCOMPARE(released,
             (QStringList{"RawButtonRelease 1", QStringLiteral("RawKeyRelease %1").arg(a)}));
    xcb_connection_t* c = listener.connection();
    // Asks the server itself as well: the pointer mask must show neither button held, whatever the
    // events said.
    Reply<xcb_query_pointer_reply_t> at(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, listener.root()), nullptr));
    QVERIFY(at);
    QCOMPARE(at->mask & (XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_3), 0);
}

void TestE2eHarness::warpMakesNoRawMotion() {
    RawListener listener;
    QVERIFY(listener.ready());
    e2e::XTestInput input;
    input.move(10, 10);
    QVERIFY(input.sync());
    // This first motion proves that the listener does hear moves, and takes its event off the
    // queue. Without it, silence after the warp would prove nothing.
    QCOMPARE(listener.collectUntil("RawMotion"), QStringList{"RawMotion"});

    // The pointer really moves, but no raw event says so.
    xcb_connection_t* c = listener.connection();
    // With the root as destination, 700 and 500 are absolute screen coordinates. The request is
    // merely buffered; waiting for the pointer query's reply below flushes it and shows that the
    // server has carried it out.
    xcb_warp_pointer(c, XCB_NONE, listener.root(), 0, 0, 0, 0, 700, 500);
    Reply<xcb_query_pointer_reply_t> at(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, listener.root()), nullptr));
    QVERIFY(at);
    QCOMPARE(QPoint(at->root_x, at->root_y), QPoint(700, 500));

    // Events arrive in order: anything the warp caused would come before this move's.
    input.move(20, 20);
    QVERIFY(input.sync());
    QCOMPARE(listener.collectUntil("RawMotion"), QStringList{"RawMotion"});
}

// X errors arrive asynchronously, so the failed press is asserted at sync(), whose message must
// name the server's BadValue. The error must not linger and fail the sync that follows a valid
// move.
void TestE2eHarness::badButtonIsReportedBySync() {
    e2e::XTestInput input;
    input.press(0);  // no such button
    const e2e::Result synced = input.sync();
    QVERIFY(!synced);
    QVERIFY2(synced.message.find("BadValue") != std::string::npos, synced.message.c_str());
    // The next sync starts clean.
    input.move(5, 5);
    QVERIFY(input.sync());
}

// ---- pattern windows ----

void TestE2eHarness::patternReadsBack_data() {
    QTest::addColumn<QRect>("area");
    QTest::newRow("whole screen") << QRect(0, 0, kScreenWidth, kScreenHeight);
    QTest::newRow("small, off the origin") << QRect(37, 411, 93, 17);
    QTest::newRow("one pixel") << QRect(640, 512, 1, 1);
    // The window starts at (1230, 1004), so 50 by 20 of its pixels are on the screen; in the next
    // row 70 by 30 are.
    QTest::newRow("partly off screen") << QRect(kScreenWidth - 50, kScreenHeight - 20, 200, 100);
    QTest::newRow("partly above and left") << QRect(-30, -10, 100, 40);
}

void TestE2eHarness::patternReadsBack() {
    QFETCH(QRect, area);
    e2e::PatternWindow window({area.x(), area.y(), area.width(), area.height()}, e2e::deskPattern);
    const e2e::Result painted = window.waitPainted();
    QVERIFY2(painted, painted.message.c_str());

    // Read once more by Qt, an independent reader of the root window.
    const QRect visible = area & QRect(0, 0, kScreenWidth, kScreenHeight);
    const QImage shot =
        QGuiApplication::primaryScreen()
            ->grabWindow(0, visible.x(), visible.y(), visible.width(), visible.height())
            .toImage();
    QCOMPARE(shot.size(), visible.size());
    for (int y = 0; y < visible.height(); ++y)
        for (int x = 0; x < visible.width(); ++x) {
            // The pattern is a function of screen coordinates, while the image starts at the
            // visible corner, so the offset is added back before comparing.
            const int sx = visible.x() + x;
            const int sy = visible.y() + y;
            // QRgb carries alpha in its top byte and the pattern colours are plain 0xRRGGBB, so
            // the alpha is cut off.
            const QRgb got = shot.pixel(x, y) & 0xFFFFFF;
            // The whole-screen row visits 1,310,720 pixels, so the message is built only for a
            // mismatch.
            if (got != e2e::deskPattern(sx, sy))
                QFAIL(qPrintable(QStringLiteral("(%1, %2) reads %3, painted %4")
                                     .arg(sx)
                                     .arg(sy)
                                     .arg(got, 6, 16, QChar('0'))
                                     .arg(e2e::deskPattern(sx, sy), 6, 16, QChar('0'))));
        }

    // expected() goes by the window's area, not by what is visible: the corner at (-30, -10) still
    // has a colour.
    QCOMPARE(window.expected(area.x(), area.y()), e2e::deskPattern(area.x(), area.y()));
    QCOMPARE(window.expected(area.x() - 1, area.y()), std::nullopt);
    // QRect::right() is the last column inside, x + width - 1. For the row at x 37 and width 93 it
    // is 129, so 130 is the first column outside and has no expected colour.
    QCOMPARE(window.expected(area.right() + 1, area.bottom()), std::nullopt);
}

void TestE2eHarness::coveredPatternIsReportedAndRepaintedWhenExposed() {
    // Created first, so the cover made later is stacked above it.
    e2e::PatternWindow below({0, 0, kScreenWidth, kScreenHeight}, e2e::deskPattern);
    QVERIFY(below.waitPainted());
    {
        e2e::PatternWindow cover({100, 60, 300, 200},
                                 e2e::PatternWindow::solid(e2e::rgb(255, 0, 0)));
        QVERIFY(cover.waitPainted());
        // The check sees what is on the screen, not what was sent.
        const e2e::Result hidden = below.waitPainted(200ms);
        // This wait is meant to fail, hence its short timeout. The message must name the cover's
        // top left pixel and the red found there, which shows that the check reports a real
        // position and colour.
        QVERIFY(!hidden);
        QVERIFY2(hidden.message.find("pixel (100, 60) is 0xFF0000") != std::string::npos,
                 hidden.message.c_str());
        // The strip spans x 0 to 99 and the cover begins at x 100, so checking this part alone
        // must succeed while the cover is still up.
        QVERIFY2(below.waitPainted({0, 0, 100, kScreenHeight}), "uncovered part");
    }
    // The server keeps no copy of the covered part: only the repaint on Expose brings it back.
    const e2e::Result exposed = below.waitPainted();
    QVERIFY2(exposed, exposed.message.c_str());
}

void TestE2eHarness::changedPatternReadsBack() {
    e2e::PatternWindow window({200, 300, 64, 48}, e2e::PatternWindow::solid(e2e::rgb(1, 2, 3)));
    QVERIFY(window.waitPainted());
    // Makes a checkerboard in screen coordinates: at (200, 300) the sum 500 is even and gives
    // black, at (201, 300) the sum 501 gives white.
    window.setPattern([](int x, int y) { return (x + y) % 2 ? e2e::rgb(255, 255, 255) : 0; });
    const e2e::Result painted = window.waitPainted();
    QVERIFY2(painted, painted.message.c_str());
    QCOMPARE(window.expected(200, 300), e2e::Rgb(0));
    QCOMPARE(window.expected(201, 300), e2e::rgb(255, 255, 255));

    // Closed, the root's black shows again.
    window.close();
    e2e::PatternWindow probe({200, 300, 1, 1}, e2e::PatternWindow::solid(0));
    probe.close();
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, 200, 300, 64, 48).toImage();
    // Half of the closed window's pixels were white, so any remains of it would fail this check
    // for black.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) QCOMPARE(shot.pixel(x, y) & 0xFFFFFF, 0u);
}

// ---- servers ----

void TestE2eHarness::serverStopsAndGivesDisplayBack() {
    const QByteArray ours = qgetenv("DISPLAY");
    // Starting a second server points DISPLAY at it, and stop() must put the previous value back.
    // The value is saved beforehand for that comparison.
    e2e::PrivateXvfb second(smallScreen(320, 240));
    QVERIFY(QByteArray::fromStdString(second.display()) != ours);
    QCOMPARE(qgetenv("DISPLAY"), QByteArray::fromStdString(second.display()));
    {
        xcb_connection_t* c = xcb_connect(second.display().c_str(), nullptr);
        // A real client connection confirms that the server answers and that the requested size
        // reached it.
        QVERIFY(!xcb_connection_has_error(c));
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        QCOMPARE(s->width_in_pixels, 320);
        QCOMPARE(s->height_in_pixels, 240);
        xcb_disconnect(c);
    }
    const pid_t pid = second.pid();
    second.stop();
    // A zombie would still count as existing, so this holds only if stop() has also reaped the
    // process.
    QVERIFY(processGone(pid));
    // (Its display number is free now and may already serve another test process.)
    QCOMPARE(qgetenv("DISPLAY"), ours);
    second.stop();  // twice is harmless
}

// Forks a child that starts a server, reports its pid through a pipe and kills itself with
// SIGKILL. The server must then end by itself, as nothing in the child gets the chance to stop it.
void TestE2eHarness::serverDiesWithItsParent() {
    // Orphans of the child below come to this process, so that it can see them end.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // A test process that crashes with its server running: no destructor runs.
        ::close(fds[0]);
        // No exception may unwind into the test runner's frames in the forked copy. A failed start
        // falls through to _exit, which also skips exit handlers inherited from the parent.
        try {
            e2e::PrivateXvfb server(smallScreen(64, 64));
            const pid_t xvfb = server.pid();
            [[maybe_unused]] auto n = ::write(fds[1], &xvfb, sizeof xvfb);
            ::kill(::getpid(), SIGKILL);
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(fds[1]);
    // The parent has closed its own write end, so a child that ends without writing leads to end
    // of file here instead of an endless wait. The pid then stays -1.
    pid_t xvfb = -1;
    const auto n = ::read(fds[0], &xvfb, sizeof xvfb);
    ::close(fds[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // Tells the intended SIGKILL from the _exit(1) taken when the server did not start.
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(n, ssize_t(sizeof xvfb));
    // Must hold before the wait below, because waitpid and kill give -1 a special meaning: any
    // child, and every process that may be signalled.
    QVERIFY(xvfb > 0);
    // As subreaper this process inherits the orphaned server, so waitpid both notices its end and
    // reaps it. The second condition covers a server that no longer exists as a process.
    QVERIFY2(
        e2e::waitFor([&] { return ::waitpid(xvfb, nullptr, WNOHANG) == xvfb || processGone(xvfb); },
                     20s),
        "Xvfb outlived the test process that started it");
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Covers failures before launch, a program path and a name that cannot be found, and failures
// after it, where Xvfb starts but refuses its arguments. The last column is text that the error
// must contain.
void TestE2eHarness::serverFailureIsReported_data() {
    QTest::addColumn<QString>("executable");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("no such program") << "/nonexistent/Xvfb" << 24 << ""
                                     << "/nonexistent/Xvfb";
    QTest::newRow("not on PATH") << "kolorica-no-such-xvfb" << 24 << ""
                                 << "not found on PATH";
    QTest::newRow("bad depth") << "Xvfb" << 7 << ""
                               << "before it was ready";
    QTest::newRow("bad option") << "Xvfb" << 24 << "-no-such-option"
                                << "no-such-option";
}

void TestE2eHarness::serverFailureIsReported() {
    QFETCH(QString, executable);
    QFETCH(int, depth);
    QFETCH(QString, extra);
    QFETCH(QString, mentions);
    const QByteArray ours = qgetenv("DISPLAY");
    e2e::XvfbOptions options;
    options.executable = executable.toStdString();
    options.depth = depth;
    // An empty column means no extra argument at all; passing it on would hand Xvfb an empty
    // string as an option.
    if (!extra.isEmpty()) options.extraArgs = {extra.toStdString()};
    try {
        e2e::PrivateXvfb server(options);
        QFAIL("a server started");
    } catch (const e2e::Error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(mentions), e.what());
    }
    // A constructor that throws must leave DISPLAY as it was, or later tests would connect to a
    // server that never came up.
    QCOMPARE(qgetenv("DISPLAY"), ours);
}

void TestE2eHarness::missingXtestIsReported() {
    // This server starts normally but with the XTEST extension switched off, so the failure has to
    // come from XTestInput's constructor and not from the launch.
    e2e::PrivateXvfb plain(smallScreen(64, 64, {"-extension", "XTEST"}));
    try {
        e2e::XTestInput input(plain.display().c_str());
        QFAIL("XTEST present");
    } catch (const e2e::Error& e) {
        QVERIFY2(std::string(e.what()).find("no XTEST") != std::string::npos, e.what());
    }
}

KOLORICA_E2E_MAIN(TestE2eHarness)
#include "tst_e2e_harness.moc"
