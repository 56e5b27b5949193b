// The settings panel, the always-on-top option and the about window on a private X server,
// with real clicks and keys, the desktop platform and the X server's own view of the
// windows. No window manager runs, so a window's outer rectangle is its own.

#include <xcb/xcb.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "Unit1.h"
#include "Unit2.h"
#include "controls.h"
#include "e2e/e2e.h"
#include "e2e/picker_window.h"
#include "e2e/qt_main.h"
#include "platform/desktop.h"
#include "platform/x11/xcb_reply.h"

namespace {

constexpr int kTimeout = 10000;

const QByteArray kLink =
    "mailto:kolorica@example.org?subject="
    "%D0%9A%D0%BE%D0%BB%D0%BE%D1%80%D0%B8%D1%86%D0%B0%201.0";

// Keysyms of the keys typed here.
constexpr std::uint32_t kKeyEscape = 0xff1b;
constexpr std::uint32_t kKeyControl = 0xffe3;
constexpr std::uint32_t kKeyA = 0x61;
constexpr std::uint32_t kKeyX = 0x78;

using platform::x11::Reply;

// The windows as another client of the server sees them.
class ServerView {
public:
    ServerView() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        stateAtom_ = atom("_NET_WM_STATE");
        aboveAtom_ = atom("_NET_WM_STATE_ABOVE");
    }
    ~ServerView() { xcb_disconnect(c_); }

    bool ready() const { return !xcb_connection_has_error(c_) && root_ != 0; }

    // Position on the screen and size; an empty rectangle when the window is gone.
    QRect geometry(WId window) {
        const auto id = xcb_window_t(window);
        Reply<xcb_get_geometry_reply_t> size(
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, id), nullptr));
        Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
            c_, xcb_translate_coordinates(c_, id, root_, 0, 0), nullptr));
        if (!size || !at) return {};
        return {at->dst_x, at->dst_y, size->width, size->height};
    }

    bool viewable(WId window) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            c_, xcb_get_window_attributes(c_, xcb_window_t(window)), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // Whether the window asks to stay above others (_NET_WM_STATE_ABOVE).
    bool above(WId window) {
        Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, xcb_window_t(window), stateAtom_, XCB_ATOM_ATOM, 0, 32),
            nullptr));
        if (!state || state->format != 32) return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.get()));
        const int count = xcb_get_property_value_length(state.get()) / 4;
        for (int i = 0; i < count; ++i)
            if (atoms[i] == aboveAtom_) return true;
        return false;
    }

private:
    xcb_atom_t atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_atom_t stateAtom_ = XCB_ATOM_NONE;
    xcb_atom_t aboveAtom_ = XCB_ATOM_NONE;
};

}  // namespace

class TestSettingsE2e : public QObject {
    Q_OBJECT

private:
    QTemporaryDir bin;
    QString openedLog;
    std::unique_ptr<e2e::XTestInput> input;
    std::unique_ptr<ServerView> server;
    e2e::PickerWindow form;
    TForm2* form2 = nullptr;  // owned by form

    template <typename T = QWidget>
    T* child(QWidget* window, const char* name) {
        return control<T>(window, name);
    }
    bool click(QWidget* target, int button = e2e::button::kLeft) {
        const QPoint at = target->mapToGlobal(target->rect().center());
        input->move(at.x(), at.y());
        input->click(button);
        return bool(input->sync());
    }
    bool key(std::uint32_t keysym, std::uint32_t modifier = 0) {
        const std::uint8_t code = input->keycodeFor(keysym);
        const std::uint8_t held = modifier ? input->keycodeFor(modifier) : 0;
        if (code == 0 || (modifier && held == 0)) return false;
        if (held) input->keyDown(held);
        input->key(code);
        if (held) input->keyUp(held);
        return bool(input->sync());
    }
    bool moveTo(int x, int y) {
        input->move(x, y);
        return bool(input->sync());
    }
    // The window's X id. After a rebuild QWidget::winId() still answers the old one, so
    // ask the window handle.
    static WId native(QWidget* window) { return window->windowHandle()->winId(); }
    QWidget* panel() { return child(form.get(), "GroupBox3"); }
    QList<QByteArray> opened() {
        QFile log(openedLog);
        if (!log.open(QIODevice::ReadOnly)) return {};
        QList<QByteArray> lines = log.readAll().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }
    // Clicks the strip and waits for the slide to end with the panel as wanted.
    void slideTo(bool shown);
    // Clicks "О программе" and runs probe inside the about window's modal loop; the window
    // is closed with Escape afterwards, or directly if the probe ended early.
    void withAboutOpen(const std::function<void()>& probe);

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void slideByClicks();
    void clickDuringSlideChangesNothing();
    void topmostByClicks();
    void aboutWindowByClicks();
};

void TestSettingsE2e::initTestCase() {
    QVERIFY(bin.isValid());
    // A stand-in for the desktop's URL opener that writes down what it was given.
    openedLog = bin.filePath(QStringLiteral("opened.txt"));
    QFile script(bin.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + openedLog.toUtf8() + "'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", bin.path().toUtf8() + ':' + qgetenv("PATH"));

    input = std::make_unique<e2e::XTestInput>();
    server = std::make_unique<ServerView>();
    QVERIFY(server->ready());
}

void TestSettingsE2e::init() {
    QFile::remove(openedLog);
    const e2e::Result opened = form.open(100, 120);
    QVERIFY2(opened, opened.message.c_str());
    form2 = new TForm2(*form.platform().urlOpener, form.get());
    form->setAboutWindow(form2);
}

void TestSettingsE2e::cleanup() {
    if (form) form->close();
    form.close();
}

void TestSettingsE2e::slideTo(bool shown) {
    QVERIFY(click(child(form.get(), "SpeedButton1")));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Timer1.isActive() && !panel()->isHidden() == shown, kTimeout);
}

void TestSettingsE2e::withAboutOpen(const std::function<void()>& probe) {
    bool ran = false;
    QTimer watch;
    watch.setInterval(10);
    connect(&watch, &QTimer::timeout, this, [&] {
        if (ran || QApplication::activeModalWidget() != form2) return;
        ran = true;
        watch.stop();
        probe();
        if (!QTest::currentTestFailed() && key(kKeyEscape))
            QTRY_VERIFY_WITH_TIMEOUT(form2->isHidden(), kTimeout);
        form2->close();
    });
    watch.start();
    QVERIFY(click(child(form.get(), "Button2")));
    QTRY_VERIFY_WITH_TIMEOUT(ran && form2->isHidden(), 2 * kTimeout);
}

void TestSettingsE2e::slideByClicks() {
    const QRect start = server->geometry(native(form.get()));
    QCOMPARE(start, QRect(100, 120, 565, 209));

    slideTo(true);
    // 18 steps of 10 from 565: the first width of 738 or more.
    QTRY_COMPARE_WITH_TIMEOUT(server->geometry(native(form.get())), QRect(100, 120, 745, 209),
                              kTimeout);
    QCOMPARE(form->frameGeometry(), QRect(100, 120, 745, 209));
    QVERIFY(panel()->isVisible());

    slideTo(false);
    QTRY_COMPARE_WITH_TIMEOUT(server->geometry(native(form.get())), start, kTimeout);
    QCOMPARE(form->frameGeometry(), start);
}

void TestSettingsE2e::clickDuringSlideChangesNothing() {
    auto* strip = child(form.get(), "SpeedButton1");
    // Both clicks reach the program together, the second while the window widens.
    const QPoint at = strip->mapToGlobal(strip->rect().center());
    input->move(at.x(), at.y());
    input->click(e2e::button::kLeft);
    input->click(e2e::button::kLeft);
    QVERIFY(input->sync());
    QTRY_VERIFY_WITH_TIMEOUT(!form->Timer1.isActive() && panel()->isVisible(), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(server->geometry(native(form.get())).width(), 745, kTimeout);
}

void TestSettingsE2e::topmostByClicks() {
    slideTo(true);
    auto* box = child<QCheckBox>(form.get(), "CheckBox1");
    auto* x = child<QLineEdit>(form.get(), "Edit13");
    auto* status = child<QLabel>(form.get(), "Label10");
    const QRect place = server->geometry(native(form.get()));
    QVERIFY(server->above(native(form.get())));

    int target = 300;
    for (const bool topmost : {false, true}) {
        const WId before = native(form.get());
        QVERIFY(click(box));  // its press captures the colour
        QTRY_COMPARE_WITH_TIMEOUT(box->isChecked(), topmost, kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(
            native(form.get()) != before && server->viewable(native(form.get())), kTimeout);
        QCOMPARE(server->above(native(form.get())), topmost);
        QTRY_COMPARE_WITH_TIMEOUT(server->geometry(native(form.get())), place, kTimeout);
        QVERIFY(SearchMode);
        // The new watch delivers, and the program is back in search mode.
        target += 17;
        QVERIFY(moveTo(target, 40));
        QTRY_COMPARE_WITH_TIMEOUT(x->text(), QString::number(target), kTimeout);
        QCOMPARE(status->text(), QStringLiteral("Поиск..."));
    }
}

void TestSettingsE2e::aboutWindowByClicks() {
    form->move(700, 650);  // the about window's place does not follow the main window
    QTRY_COMPARE_WITH_TIMEOUT(server->geometry(native(form.get())).topLeft(), QPoint(700, 650),
                              kTimeout);
    slideTo(true);
    auto* button = child<QPushButton>(form2, "BitBtn1");
    auto* edit = child<QLineEdit>(form2, "Edit1");
    auto* x = child<QLineEdit>(form.get(), "Edit13");

    withAboutOpen([&] {
        QVERIFY(QTest::qWaitForWindowExposed(form2));
        QTRY_COMPARE_WITH_TIMEOUT(server->geometry(native(form2)), QRect(387, 231, 289, 105),
                                  kTimeout);
        QVERIFY(click(button));
        QTRY_COMPARE_WITH_TIMEOUT(opened(), QList<QByteArray>{kLink}, kTimeout);
        QVERIFY(form2->isVisible());

        // Whatever the address field holds, the link stays the same.
        QVERIFY(click(edit));
        QTRY_VERIFY_WITH_TIMEOUT(edit->hasFocus(), kTimeout);
        QVERIFY(key(kKeyA, kKeyControl));
        QVERIFY(key(kKeyX));
        QTRY_COMPARE_WITH_TIMEOUT(edit->text(), QStringLiteral("x"), kTimeout);
        QVERIFY(click(button));
        QTRY_COMPARE_WITH_TIMEOUT(opened(), (QList<QByteArray>{kLink, kLink}), kTimeout);

        // The readouts follow the pointer while the window is open: a right click resumes
        // the search that the left clicks captured.
        QVERIFY(click(child(form2, "Label4"), e2e::button::kRight));
        QVERIFY(moveTo(444, 33));
        QTRY_COMPARE_WITH_TIMEOUT(x->text(), QStringLiteral("444"), kTimeout);
    });
    QVERIFY(form->isVisible());

    QString reopened;
    withAboutOpen([&] {
        QVERIFY(QTest::qWaitForWindowExposed(form2));
        QTRY_COMPARE_WITH_TIMEOUT(server->geometry(native(form2)), QRect(387, 231, 289, 105),
                                  kTimeout);
        reopened = edit->text();
    });
    QCOMPARE(reopened, QStringLiteral("x"));
}

KOLORICA_E2E_MAIN(TestSettingsE2e)
#include "tst_settings_e2e.moc"
