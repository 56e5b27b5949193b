// The X server going away under the running program, idle or busy following a stream of
// input: the program ends within a few seconds with status 1 and one clear line on stderr,
// never with a signal, a core dump or a hang.

#include <signal.h>
#include <xcb/xcb.h>

#include <QProcess>
#include <QtTest>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "e2e/e2e.h"

namespace {

using namespace std::chrono_literals;

const QByteArray kTitle = "Колорица v1.0";
const QString kBroken =
    QStringLiteral("The X11 connection broke (error 1). Did the X11 server die?");

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Whether a viewable top-level window with the given title (_NET_WM_NAME) is on display.
bool windowShown(const char* display, const QByteArray& title) {
    xcb_connection_t* c = xcb_connect(display, nullptr);
    bool found = false;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        Reply<xcb_intern_atom_reply_t> name(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 12, "_NET_WM_NAME"), nullptr));
        Reply<xcb_intern_atom_reply_t> utf8(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 11, "UTF8_STRING"), nullptr));
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (name && utf8 && name->atom && utf8->atom && tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()) && !found; ++i) {
                Reply<xcb_get_property_reply_t> text(xcb_get_property_reply(
                    c, xcb_get_property(c, 0, children[i], name->atom, utf8->atom, 0, 256),
                    nullptr));
                Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
                    c, xcb_get_window_attributes(c, children[i]), nullptr));
                found = text && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                        QByteArray(static_cast<const char*>(xcb_get_property_value(text.get())),
                                   xcb_get_property_value_length(text.get())) == title;
            }
        }
    }
    xcb_disconnect(c);
    return found;
}

}  // namespace

class TestXDeath : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void serverDies_data();
    void serverDies();
};

void TestXDeath::serverDies_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("busy");  // a stream of input is on its way when the server dies
    QTest::newRow("terminated, idle") << int(SIGTERM) << false;
    QTest::newRow("killed, idle") << int(SIGKILL) << false;
    QTest::newRow("terminated, busy") << int(SIGTERM) << true;
    QTest::newRow("killed, busy") << int(SIGKILL) << true;
}

void TestXDeath::serverDies() {
    QFETCH(int, signal);
    QFETCH(bool, busy);
    std::optional<e2e::PrivateXvfb> server;
    try {
        server.emplace();
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(server->display()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KOLORICA_BINARY), {});
    QVERIFY(program.waitForStarted(10000));

    const std::string display = server->display();
    QVERIFY2(e2e::waitFor(
                 [&] {
                     return program.state() != QProcess::Running ||
                            windowShown(display.c_str(), kTitle);
                 },
                 30s),
             "the window did not appear");
    QCOMPARE(program.state(), QProcess::Running);

    if (busy) {
        // Movements, presses and keys, all sent before the server goes, so that the program
        // still has them to handle when its connection breaks.
        e2e::XTestInput input(display.c_str());
        const std::uint8_t key = input.keycodeFor(0x61);
        for (int i = 0; i < 3000; ++i) {
            input.move((i * 37) % 1280, (i * 11) % 1024);
            if (i % 100 == 0) input.click(i % 200 ? e2e::button::kLeft : e2e::button::kRight);
            if (i % 100 == 50) input.key(key);
        }
        const e2e::Result sent = input.sync();
        QVERIFY2(sent, sent.message.c_str());
    }
    QCOMPARE(::kill(server->pid(), signal), 0);

    QVERIFY2(program.waitForFinished(20000), "the program outlived its X server");
    server->stop();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);  // no signal, no core dump
    QCOMPARE(program.exitCode(), 1);
    QStringList lines = QString::fromUtf8(program.readAllStandardError()).split(u'\n');
    lines.removeAll(QString());
    // Qt's note about a missing XDG_RUNTIME_DIR is the only other line allowed.
    lines.removeIf([](const QString& line) {
        return line.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR"));
    });
    QVERIFY2(lines == QStringList{kBroken}, qPrintable(lines.join(u'\n')));
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(TestXDeath)
#include "tst_x_death.moc"
