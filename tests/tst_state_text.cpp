// The one line the program keeps between runs, on a real file system in a fresh temporary
// directory per test: where it goes, what is taken as a text, and what is at its place.

#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/posix/posix_files.h"

namespace posix = platform::posix;

namespace {

const std::string kName = "screencast-token";

mode_t modeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

void setOrUnset(const char* variable, const QByteArray& value) {
    if (value == "<unset>")
        ::unsetenv(variable);
    else
        ::setenv(variable, value.constData(), 1);
}

}  // namespace

class TestStateText : public QObject {
    Q_OBJECT

private:
    std::optional<QTemporaryDir> work;
    std::string state;  // XDG_STATE_HOME of each test

private Q_SLOTS:
    void init() {
        work.emplace();
        QVERIFY(work->isValid());
        state = work->path().toStdString() + "/state";
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    }
    void cleanup() {
        ::chmod((state + "/kolorica").c_str(), 0700);
        work.reset();
    }

    void texts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("taken");
        QTest::newRow("a token") << QByteArray("0f2c0a6e-7d55-4d1e-9d0b-4d8f2a9b1c3e") << true;
        QTest::newRow("one character") << QByteArray("x") << true;
        QTest::newRow("spaces and tildes") << QByteArray(" a ~ b ") << true;
        QTest::newRow("at the limit") << QByteArray(int(posix::kStateTextLimit), 'x') << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("one past the limit")
            << QByteArray(int(posix::kStateTextLimit) + 1, 'x') << false;
        QTest::newRow("a line feed inside") << QByteArray("ab\ncd") << false;
        QTest::newRow("a carriage return") << QByteArray("abcd\r") << false;
        QTest::newRow("a tab") << QByteArray("ab\tcd") << false;
        QTest::newRow("a NUL byte") << QByteArray("ab\0cd", 5) << false;
        QTest::newRow("DEL") << QByteArray("ab\x7f") << false;
        QTest::newRow("UTF-8") << QByteArray("токен") << false;
        QTest::newRow("an escape sequence") << QByteArray("\x1b[2J") << false;
    }
    // Taken on writing exactly as on reading, and a written text reads back as it was.
    void texts() {
        QFETCH(QByteArray, text);
        QFETCH(bool, taken);
        const std::string bytes = text.toStdString();
        QCOMPARE(posix::isStateText(bytes), taken);
        std::string why;
        QCOMPARE(posix::writeStateText(kName, bytes, why), taken);
        QCOMPARE(why.empty(), taken);
        if (!taken) {
            QVERIFY(!std::filesystem::exists(state + "/kolorica/" + kName));
            // The same bytes put there by someone else are refused on reading.
            std::filesystem::create_directories(state + "/kolorica");
            std::ofstream(state + "/kolorica/" + kName, std::ios::binary) << bytes << '\n';
        }
        const std::optional<std::string> read = posix::readStateText(kName, why);
        QCOMPARE(read.has_value(), taken);
        if (taken) QCOMPARE(*read, bytes);
        QCOMPARE(why.empty(), taken);
    }

    void directories_data() {
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("XDG_STATE_HOME") << QByteArray("/s") << QByteArray("/h") << QByteArray("/s/kolorica");
        QTest::newRow("unset") << QByteArray("<unset>") << QByteArray("/h")
                               << QByteArray("/h/.local/state/kolorica");
        QTest::newRow("empty") << QByteArray("") << QByteArray("/h/")
                               << QByteArray("/h/.local/state/kolorica");
        QTest::newRow("relative, so ignored")
            << QByteArray("state") << QByteArray("/h") << QByteArray("/h/.local/state/kolorica");
        QTest::newRow("home is the root") << QByteArray("<unset>") << QByteArray("/")
                                          << QByteArray("/.local/state/kolorica");
    }
    void directories() {
        QFETCH(QByteArray, stateHome);
        QFETCH(QByteArray, home);
        QFETCH(QByteArray, expected);
        const QByteArray oldHome = qgetenv("HOME");
        setOrUnset("XDG_STATE_HOME", stateHome);
        setOrUnset("HOME", home);
        const std::string directory = posix::stateDirectory();
        ::setenv("HOME", oldHome.constData(), 1);
        QCOMPARE(QByteArray::fromStdString(directory), expected);
    }

    // Made where missing, 0700 each, the file 0600 whatever the umask lets through.
    void missingDirectoriesAreMade() {
        state += "/deeper/still";
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        std::string why;
        QVERIFY(!posix::readStateText(kName, why));
        QCOMPARE(why, std::string());
        QVERIFY2(!std::filesystem::exists(state), "reading made a directory");
        const mode_t umask = ::umask(0);
        const bool written = posix::writeStateText(kName, "token", why);
        ::umask(umask);
        QVERIFY2(written, why.c_str());
        for (const std::string& dir : {state.substr(0, state.rfind('/')), state, state + "/kolorica"})
            QCOMPARE(modeOf(dir), mode_t(S_IFDIR | 0700));
        QCOMPARE(modeOf(state + "/kolorica/" + kName), mode_t(S_IFREG | 0600));
    }

    void replacedAndRemoved() {
        std::string why;
        QVERIFY(posix::writeStateText(kName, "first", why));
        QVERIFY(posix::writeStateText(kName, "second", why));
        QCOMPARE(posix::readStateText(kName, why).value_or("<none>"), std::string("second"));
        std::size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(state + "/kolorica"))
            entries += entry.path().filename() == kName ? 1 : 100;
        QCOMPARE(entries, std::size_t(1));  // no temporary file left beside it
        QVERIFY(posix::removeStateText(kName, why));
        QVERIFY(!std::filesystem::exists(state + "/kolorica/" + kName));
        QVERIFY2(posix::removeStateText(kName, why), "removing nothing failed");
    }

    // A directory at the file's place is neither read, replaced nor removed.
    void aDirectoryAtItsPlace() {
        std::filesystem::create_directories(state + "/kolorica/" + kName + "/inside");
        std::string why;
        QVERIFY(!posix::readStateText(kName, why));
        QVERIFY2(why.find("is not a regular file") != std::string::npos, why.c_str());
        QVERIFY(!posix::writeStateText(kName, "token", why));
        QVERIFY2(why.find("cannot replace") != std::string::npos, why.c_str());
        QVERIFY(!posix::removeStateText(kName, why));
        QVERIFY(std::filesystem::is_directory(state + "/kolorica/" + kName + "/inside"));
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(state + "/kolorica"))
            ++entries;
        QCOMPARE(entries, std::size_t(1));  // the failed write took its temporary file away
    }

    // A regular file where the directory belongs.
    void aFileAtTheDirectorysPlace() {
        std::filesystem::create_directories(state);
        std::ofstream(state + "/kolorica") << "not a directory\n";
        std::string why;
        QVERIFY(!posix::readStateText(kName, why));
        QVERIFY2(why.find("Not a directory") != std::string::npos, why.c_str());
        QVERIFY(!posix::writeStateText(kName, "token", why));
        QVERIFY2(why.find("Not a directory") != std::string::npos, why.c_str());
        QVERIFY(std::filesystem::is_regular_file(state + "/kolorica"));
    }
};

QTEST_GUILESS_MAIN(TestStateText)
#include "tst_state_text.moc"
