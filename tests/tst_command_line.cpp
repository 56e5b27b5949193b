// The command line: the program's own options, Qt's options passed over, and the errors.

#include <QTest>
#include <string>
#include <vector>

#include "core/command_line.h"

using core::CommandRequest;

// Runs core::parseCommandLine over a table of argument lists and compares the request, the error
// text and the Qt options it returns; separate tests check the usage and version texts. Qt Test
// calls parse once for each row that parse_data adds, so a new case needs only a new row. The rows
// carry CommandRequest in a QVariant, which is why the type is declared to the meta-type system
// here.
Q_DECLARE_METATYPE(CommandRequest)

class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void usageListsEveryOption();
    void version();
};

void TestCommandLine::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandRequest>("request");
    QTest::addColumn<QString>("error");
    // Qt's options as name=value, comma-separated, in name order.
    QTest::addColumn<QString>("qtOptions");

    // A row that leaves out the last two arguments expects both texts empty, so it also asserts
    // that no error was set and no Qt option collected.
    const auto row = [](const char* name, QStringList arguments, CommandRequest request,
                        const char* error = "", const char* qt = "") {
        QTest::newRow(name) << arguments << request << QString::fromUtf8(error)
                            << QString::fromUtf8(qt);
    };
    row("none", {}, CommandRequest::Run);
    row("--help", {"--help"}, CommandRequest::Help);
    row("-h", {"-h"}, CommandRequest::Help);
    row("--version", {"--version"}, CommandRequest::Version);
    row("help wins over the version", {"--version", "--help"}, CommandRequest::Help);
    // The bad option stands after --help, so the parser may not stop at the first request it
    // recognises.
    row("an error wins over help", {"--help", "--colour"}, CommandRequest::Error,
        "unknown option '--colour'");
    row("unknown long option", {"--colour"}, CommandRequest::Error, "unknown option '--colour'");
    row("unknown short option", {"-x"}, CommandRequest::Error, "unknown option '-x'");
    row("a long option with one dash", {"-help"}, CommandRequest::Error, "unknown option '-help'");
    row("short options are not bundled", {"-hh"}, CommandRequest::Error, "unknown option '-hh'");
    row("a value for a flag", {"--version=2"}, CommandRequest::Error,
        "option '--version' takes no value");
    row("a plain argument", {"file.png"}, CommandRequest::Error, "unexpected argument 'file.png'");
    row("a lone dash", {"-"}, CommandRequest::Error, "unexpected argument '-'");
    row("a lone double dash", {"--"}, CommandRequest::Error, "unexpected argument '--'");
    row("an empty argument", {""}, CommandRequest::Error, "unexpected argument ''");

    // The value must be consumed together with its option: left over, ":5" would be a plain
    // argument and turn the request into Error.
    row("-display and its value", {"-display", ":5"}, CommandRequest::Run, "", "display=:5");
    row("--display, as Qt reads it too", {"--display", ":5"}, CommandRequest::Run, "",
        "display=:5");
    row("-platform and -style", {"-platform", "offscreen", "-style", "Fusion"}, CommandRequest::Run,
        "", "platform=offscreen,style=Fusion");
    row("-style=NAME", {"-style=Fusion"}, CommandRequest::Run, "", "style=Fusion");
    // A flag is recorded with an empty value, hence the bare "=" once parse() has flattened it.
    row("a Qt flag", {"-reverse"}, CommandRequest::Run, "", "reverse=");
    row("-platform with its options", {"-platform", "xcb:nomitshm"}, CommandRequest::Run, "",
        "platform=xcb:nomitshm");
    // Whatever follows an option that takes a value is that value, so --help here neither asks for
    // help nor changes Run.
    row("a Qt option's value that looks like ours", {"-title", "--help"}, CommandRequest::Run, "",
        "title=--help");
    row("the last of one name wins", {"-display", ":1", "-display", ":2"}, CommandRequest::Run, "",
        "display=:2");
    row("Qt's options beside help", {"-display", ":5", "--help"}, CommandRequest::Help, "",
        "display=:5");
    row("a Qt option without its value", {"-display"}, CommandRequest::Error,
        "option '-display' needs a value");
}

void TestCommandLine::parse() {
    QFETCH(QStringList, arguments);
    QFETCH(CommandRequest, request);
    QFETCH(QString, error);
    QFETCH(QString, qtOptions);
    std::vector<std::string> args;
    for (const QString& a : arguments) args.push_back(a.toStdString());
    // The vector holds only what follows the program's name: an empty one means Run, and a program
    // name in it would count as an unexpected argument.
    const core::CommandLine line = core::parseCommandLine(args);
    QCOMPARE(line.request, request);
    QCOMPARE(QString::fromStdString(line.error), error);
    QStringList qt;
    // Flattening the options into one string lets a single comparison catch a surplus option, an
    // absent one and a changed value.
    for (const auto& [name, value] : line.qtOptions)
        qt << QString::fromStdString(name + "=" + value);
    QCOMPARE(qt.join(QLatin1Char(',')), qtOptions);
    QVERIFY(line.options.empty());  // the picker has no options of its own yet
}

void TestCommandLine::usageListsEveryOption() {
    const std::string usage = core::usageText();
    QVERIFY(usage.starts_with("Usage: kolorica [OPTION]...\n"));
    QVERIFY(usage.ends_with("\n"));
    // Walking the parser's own table means that an option added there fails this test until the
    // usage text shows its name and help.
    for (const core::CommandOption& option : core::kCommandOptions) {
        QVERIFY2(usage.find("--" + std::string(option.name)) != std::string::npos,
                 option.name.data());
        QVERIFY(usage.find(option.help) != std::string::npos);
    }
    // These two pin the column layout: without a short form, six blanks keep the long names
    // aligned.
    QVERIFY(usage.find("  -h, --help ") != std::string::npos);
    QVERIFY(usage.find("      --version ") != std::string::npos);
}

void TestCommandLine::version() { QCOMPARE(core::versionText(), std::string("kolorica 1.0\n")); }

QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
