// The one line the program keeps between runs, on a real file system in a fresh temporary
// directory per test: where it goes, what is taken as a text, and what is at its place.

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/posix/state_text.h"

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

// The names in a directory.
std::set<std::string> entriesOf(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// How long a child may take before it counts as hung; generous for a busy machine.
constexpr int kChildDeadlineMs = 30000;

// Runs body in a forked child and says how the child ended: "exit N", "signal N", or
// "hung" when it had not ended by the deadline (it is killed then).
std::string inChild(const std::function<int()>& body) {
    int ended[2];
    if (::pipe(ended) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        ::close(ended[0]);
        ::_exit(body());
    }
    ::close(ended[1]);
    // The pipe's end is closed, and so reads as its end, only when the child is gone.
    pollfd gone{ended[0], POLLIN, 0};
    int polled;
    do {
        polled = ::poll(&gone, 1, kChildDeadlineMs);
    } while (polled < 0 && errno == EINTR);
    ::close(ended[0]);
    if (polled != 1) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (polled != 1) return "hung";
    return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                             : "signal " + std::to_string(WTERMSIG(status));
}

// The user and group nobody, for a writer that gives up root.
constexpr uid_t kNobody = 65534;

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
        QTest::newRow("XDG_STATE_HOME")
            << QByteArray("/s") << QByteArray("/h") << QByteArray("/s/kolorica");
        QTest::newRow("unset") << QByteArray("<unset>") << QByteArray("/h")
                               << QByteArray("/h/.local/state/kolorica");
        QTest::newRow("empty") << QByteArray("") << QByteArray("/h/")
                               << QByteArray("/h/.local/state/kolorica");
        QTest::newRow("relative, so ignored")
            << QByteArray("state") << QByteArray("/h") << QByteArray("/h/.local/state/kolorica");
        QTest::newRow("home is the root")
            << QByteArray("<unset>") << QByteArray("/") << QByteArray("/.local/state/kolorica");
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
        for (const std::string& dir :
             {state.substr(0, state.rfind('/')), state, state + "/kolorica"})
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

    // What stands where the file or the program's directory belongs and is neither read,
    // replaced nor removed, each refusal with its reason; it is left as it was, and a failed
    // write takes its temporary file away.
    void refusedPlaces_data() {
        QTest::addColumn<QByteArray>("thing");
        QTest::addColumn<QByteArray>("readWhy");
        QTest::addColumn<QByteArray>("writeWhy");
        QTest::newRow("a directory at the file's place")
            << QByteArray("directory") << QByteArray("is not a regular file")
            << QByteArray("cannot replace");
        QTest::newRow("a file at the directory's place")
            << QByteArray("file") << QByteArray("Not a directory") << QByteArray("Not a directory");
        QTest::newRow("a link at the directory's place")
            << QByteArray("link") << QByteArray("is a symbolic link")
            << QByteArray("is a symbolic link");
    }
    void refusedPlaces() {
        QFETCH(QByteArray, thing);
        QFETCH(QByteArray, readWhy);
        QFETCH(QByteArray, writeWhy);
        const std::string elsewhere = work->path().toStdString() + "/elsewhere";
        const std::string inside = state + "/kolorica/" + kName + "/inside";
        std::filesystem::create_directories(state);
        if (thing == "directory") std::filesystem::create_directories(inside);
        if (thing == "file") std::ofstream(state + "/kolorica") << "not a directory\n";
        if (thing == "link") {
            std::filesystem::create_directories(elsewhere);
            QCOMPARE(::symlink(elsewhere.c_str(), (state + "/kolorica").c_str()), 0);
        }

        std::string why;
        QVERIFY(!posix::readStateText(kName, why));
        QVERIFY2(why.find(readWhy.toStdString()) != std::string::npos, why.c_str());
        QVERIFY(!posix::writeStateText(kName, "token", why));
        QVERIFY2(why.find(writeWhy.toStdString()) != std::string::npos, why.c_str());
        QVERIFY(!posix::removeStateText(kName, why));
        if (thing == "directory") {
            QVERIFY(std::filesystem::is_directory(inside));
            QCOMPARE(entriesOf(state + "/kolorica"), std::set<std::string>{kName});
        }
        if (thing == "file") QVERIFY(std::filesystem::is_regular_file(state + "/kolorica"));
        if (thing == "link") QVERIFY(std::filesystem::is_empty(elsewhere));
    }

    // What someone else put at the file's place: a link is neither followed on reading nor
    // written through, a FIFO is never waited on; a write puts a file of its own there.
    void somethingElseAtItsPlace_data() {
        QTest::addColumn<QByteArray>("thing");
        QTest::addColumn<QByteArray>("refusal");
        QTest::newRow("a link to a text") << QByteArray("link") << QByteArray("is a symbolic link");
        QTest::newRow("a dangling link")
            << QByteArray("dangling") << QByteArray("is a symbolic link");
        QTest::newRow("a FIFO") << QByteArray("fifo") << QByteArray("is not a regular file");
    }
    void somethingElseAtItsPlace() {
        QFETCH(QByteArray, thing);
        QFETCH(QByteArray, refusal);
        const std::string outside = work->path().toStdString() + "/outside";
        const std::string missing = work->path().toStdString() + "/missing";
        std::ofstream(outside) << "outside token\n";
        std::filesystem::create_directories(state + "/kolorica");
        const std::string place = state + "/kolorica/" + kName;
        if (thing == "link") QCOMPARE(::symlink(outside.c_str(), place.c_str()), 0);
        if (thing == "dangling") QCOMPARE(::symlink(missing.c_str(), place.c_str()), 0);
        if (thing == "fifo") QCOMPARE(::mkfifo(place.c_str(), 0600), 0);

        const std::string expected = refusal.toStdString();
        const std::string read = inChild([&expected] {
            std::string why;
            if (posix::readStateText(kName, why)) return 1;
            return why.find(expected) != std::string::npos ? 0 : 2;
        });
        QCOMPARE(read, std::string("exit 0"));
        std::string why;
        QVERIFY2(posix::writeStateText(kName, "token", why), why.c_str());
        QCOMPARE(modeOf(place), mode_t(S_IFREG | 0600));
        QCOMPARE(posix::readStateText(kName, why).value_or("<none>"), std::string("token"));
        std::ifstream kept(outside);
        QCOMPARE(std::string(std::istreambuf_iterator<char>(kept), {}),
                 std::string("outside token\n"));
        QVERIFY(!std::filesystem::exists(std::filesystem::symlink_status(missing)));
    }

    // A directory the program may not write in: the write and the removal fail with their
    // reasons, and the old text stays whole with nothing beside it. Root passes over the
    // modes, so the writer gives up root first.
    void anUnwritableDirectory() {
        std::string why;
        QVERIFY2(posix::writeStateText(kName, "old token", why), why.c_str());
        for (const std::string& dir : {work->path().toStdString(), state})
            QCOMPARE(::chmod(dir.c_str(), 0755), 0);
        QCOMPARE(::chmod((state + "/kolorica").c_str(), 0555), 0);
        const std::string ended = inChild([] {
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                 ::setresuid(kNobody, kNobody, kNobody) != 0))
                return 1;
            const std::string denied = std::strerror(EACCES);
            std::string why;
            if (posix::writeStateText(kName, "new token", why)) return 2;
            if (why.find("cannot write") == std::string::npos ||
                why.find(denied) == std::string::npos)
                return 3;
            if (posix::removeStateText(kName, why)) return 4;
            return why.find("cannot remove") != std::string::npos &&
                           why.find(denied) != std::string::npos
                       ? 0
                       : 5;
        });
        QCOMPARE(ended, std::string("exit 0"));
        QCOMPARE(posix::readStateText(kName, why).value_or("<none>"), std::string("old token"));
        QCOMPARE(entriesOf(state + "/kolorica"), std::set<std::string>{kName});
    }

    // A write that the file-size limit stops, with the limit's signal as a started program
    // has it: by default it would end the program in the middle of the write. The write
    // fails instead, the old text stays whole and nothing is left beside it.
    void aWriteTheSizeLimitStops() {
        std::string why;
        QVERIFY2(posix::writeStateText(kName, "old token", why), why.c_str());
        for (int round = 0; round < 3; ++round) {
            const std::string ended = inChild([] {
                ::signal(SIGXFSZ, SIG_DFL);
                const rlimit limit{0, 0};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
                std::string why;
                if (posix::writeStateText(kName, "new token", why)) return 3;
                return why.find(std::strerror(EFBIG)) != std::string::npos ? 0 : 4;
            });
            QCOMPARE(ended, std::string("exit 0"));
            QCOMPARE(posix::readStateText(kName, why).value_or("<none>"), std::string("old token"));
        }
        QVERIFY2(posix::writeStateText(kName, "next token", why), why.c_str());
        QCOMPARE(entriesOf(state + "/kolorica"), std::set<std::string>{kName});
        QCOMPARE(posix::readStateText(kName, why).value_or("<none>"), std::string("next token"));
    }

    // Two programs keeping their texts at the same moment: both succeed, a reader meanwhile
    // sees one whole text or the other, and nothing but the file is left.
    void twoWritersAtOnce() {
        constexpr int kWrites = 60;
        std::string why;
        QVERIFY2(posix::writeStateText(kName, "a-start", why), why.c_str());
        const auto writer = [](char who) {
            return [who] {
                std::string why;
                for (int i = 0; i < kWrites; ++i)
                    if (!posix::writeStateText(kName, std::string(1, who) + "-" + std::to_string(i),
                                               why))
                        return 1;
                return 0;
            };
        };
        pid_t writers[2] = {};
        int ended[2] = {-1, -1};
        for (int i = 0; i < 2; ++i) {
            writers[i] = ::fork();
            QVERIFY(writers[i] >= 0);
            if (writers[i] == 0) ::_exit(writer(i == 0 ? 'a' : 'b')());
        }
        const QDeadlineTimer deadline(kChildDeadlineMs);
        std::string torn;
        for (int running = 2; running > 0;) {
            const std::optional<std::string> text = posix::readStateText(kName, why);
            const bool whole = text && text->size() >= 3 &&
                               (text->front() == 'a' || text->front() == 'b') && (*text)[1] == '-';
            if (!whole && torn.empty()) torn = text.value_or("<none: " + why + ">");
            for (int i = 0; i < 2; ++i) {
                int status = 0;
                if (writers[i] > 0 && deadline.hasExpired()) ::kill(writers[i], SIGKILL);
                if (writers[i] > 0 && ::waitpid(writers[i], &status, WNOHANG) == writers[i]) {
                    ended[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
                    writers[i] = 0;
                    --running;
                }
            }
        }
        QVERIFY2(torn.empty(), torn.c_str());
        QCOMPARE(ended[0], 0);
        QCOMPARE(ended[1], 0);
        QCOMPARE(entriesOf(state + "/kolorica"), std::set<std::string>{kName});
    }
};

QTEST_GUILESS_MAIN(TestStateText)
#include "tst_state_text.moc"
