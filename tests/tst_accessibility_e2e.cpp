// The main window as a screen reader sees it: through the accessibility bus (AT-SPI, started
// on demand on the test's private session bus, for the test's private X server), every
// control's name, description and role as Qt's own accessibility interfaces give them.

#include <unistd.h>

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTest>
#include <memory>

#include "e2e/qt_main.h"
#include "window_fixture.h"

namespace {

const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRoot = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

// An object on the accessibility bus.
struct Reference {
    QString service;
    QDBusObjectPath path;
};

const QDBusArgument& operator>>(const QDBusArgument& in, Reference& r) {
    in.beginStructure();
    in >> r.service >> r.path;
    in.endStructure();
    return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const Reference& r) {
    out.beginStructure();
    out << r.service << r.path;
    out.endStructure();
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(Reference)

class TestAccessibilityE2e : public QObject, private WindowFixture {
    Q_OBJECT

private:
    std::optional<QDBusConnection> a11y;

    // A call that lets this process go on answering: the objects asked about are its own.
    QDBusMessage call(const Reference& to, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(to.service, to.path.path(), interface, method);
        message.setArguments(arguments);
        return a11y->call(message, QDBus::BlockWithGui, 10000);
    }
    QList<Reference> children(const Reference& of) {
        const QDBusMessage reply = call(of, kAccessible, QStringLiteral("GetChildren"));
        QList<Reference> list;
        if (reply.type() == QDBusMessage::ReplyMessage)
            reply.arguments().value(0).value<QDBusArgument>() >> list;
        return list;
    }
    QString property(const Reference& of, const char* name) {
        const QDBusMessage reply =
            call(of, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {kAccessible, QString::fromLatin1(name)});
        return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
    }
    QString roleName(const Reference& of) {
        return call(of, kAccessible, QStringLiteral("GetRoleName")).arguments().value(0).toString();
    }
    // This process's application on the bus, once it has joined the registry.
    std::optional<Reference> ownApplication() {
        std::optional<Reference> found;
        (void)QTest::qWaitFor(
            [&] {
                for (const Reference& app : children({kRegistry, QDBusObjectPath(kRoot)})) {
                    const QDBusMessage pid =
                        a11y->call(QDBusMessage::createMethodCall(
                                       "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetConnectionUnixProcessID")
                                   << app.service);
                    if (pid.arguments().value(0).toUInt() == uint(getpid())) found = app;
                }
                return found.has_value();
            },
            20000);
        return found;
    }
    // "name | description | role" of an object and its descendants, depth first.
    void walkBus(const Reference& at, QStringList& out) {
        out << property(at, "Name") + " | " + property(at, "Description") + " | " + roleName(at);
        for (const Reference& child : children(at)) walkBus(child, out);
    }
    void walkQt(QAccessibleInterface* at, QStringList& out) {
        out << at->text(QAccessible::Name) + " | " + at->text(QAccessible::Description);
        for (int i = 0; i < at->childCount(); ++i) walkQt(at->child(i), out);
    }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { closeWindow(); }
    void namesOnTheBus();
};

void TestAccessibilityE2e::initTestCase() {
    qDBusRegisterMetaType<Reference>();
    qDBusRegisterMetaType<QList<Reference>>();
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
             "run under dbus-run-session, as CTest does");
    openWindow();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The accessibility bus's launcher, started on demand by the session bus.
    const QDBusMessage address = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                       "GetAddress"),
        QDBus::Block, 20000);
    if (address.type() != QDBusMessage::ReplyMessage)
        QSKIP(qPrintable("the accessibility bus did not start (at-spi2-core): " +
                         address.errorMessage()));
    a11y = QDBusConnection::connectToBus(address.arguments().value(0).toString(),
                                         QStringLiteral("reader"));
    QVERIFY2(a11y->isConnected(), qPrintable(a11y->lastError().message()));
}

void TestAccessibilityE2e::namesOnTheBus() {
    const std::optional<Reference> application = ownApplication();
    QVERIFY2(application, "the program never joined the accessibility registry");
    std::optional<Reference> window;
    for (const Reference& top : children(*application))
        if (property(top, "Name") == QStringLiteral("Колорица v1.0")) window = top;
    QVERIFY2(window, "no window named Колорица v1.0 on the bus");

    QStringList onTheBus;
    walkBus(*window, onTheBus);
    QStringList inQt;
    walkQt(QAccessible::queryAccessibleInterface(form.get()), inQt);
    QStringList named;  // the bus's list without its roles, to hold against Qt's
    for (const QString& row : onTheBus) named << row.section(" | ", 0, 1);
    QCOMPARE(named, inQt);
    // And the roles a screen reader announces, for one control of each kind.
    for (const char* row :
         {"Колорица v1.0 |  | frame", "R | Красный, 0–255 | text", "RGB |  | panel",
          "Меню RGB | Копировать или сохранить R, G, B | push button",
          "Образец цвета | Цвет под указателем или захваченный цвет | graphic",
          "Увеличение | Во сколько раз лупа увеличивает вид, от 1 до 20 | slider",
          "Настройки | Открыть или закрыть панель настроек | push button",
          "Инвертировать цвет |  | check box", "R |  | label", " |  | separator"})
        QVERIFY2(onTheBus.contains(QString::fromUtf8(row)),
                 qPrintable(QString::fromUtf8(row) + " not in:\n" + onTheBus.join(u'\n')));
}

KOLORICA_E2E_MAIN(TestAccessibilityE2e)
#include "tst_accessibility_e2e.moc"
