// The POSIX text-file writer on a real file system, in a fresh temporary directory per test.
// Failures that need a lowered limit or another user are produced in a forked child, so
// nothing of them reaches the test process.

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "file_failure_names.h"
#include "platform/posix/posix_files.h"

using platform::FileFailure;
using Kind = FileFailure::Kind;

namespace {

// "written", or the failure as "<kind> <errno name>", so a mismatch reads plainly.
QByteArray describe(const std::optional<FileFailure>& outcome) {
    if (!outcome) return "written";
    const char* name = strerrorname_np(outcome->code);
    return QByteArray(fileFailureKindName(outcome->kind)) + ' ' +
           (name ? QByteArray(name) : QByteArray::number(outcome->code));
}

QByteArray failed(Kind kind, int code) { return describe(FileFailure{kind, code}); }

std::vector<std::string> chunksOf(const QByteArrayList& list) {
    std::vector<std::string> out;
    for (const QByteArray& b : list) out.push_back(b.toStdString());
    return out;
}

// The whole content of a file, byte for byte, or a note of why it cannot be read.
QByteArray contents(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QByteArray("<cannot open: ") + strerrorname_np(errno) + '>';
    QByteArray bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

bool putFile(const std::string& name, const QByteArray& bytes, mode_t mode) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && ok && ::chmod(name.c_str(), mode) == 0;
}

// Every path under root, relative to it, as raw bytes.
std::set<std::string> tree(const std::filesystem::path& root) {
    std::set<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        paths.insert(entry.path().lexically_relative(root).native());
    }
    return paths;
}

// How many descriptors the process holds; counting allocates none, so it also works when
// the descriptor limit is exhausted.
int openDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd) count += ::fcntl(fd, F_GETFD) != -1;
    return count;
}

int lowestFreeDescriptor() {
    int fd = 0;
    while (::fcntl(fd, F_GETFD) != -1) ++fd;
    return fd;
}

// What a forked child saw when it wrote a file.
struct ChildReport {
    bool prepared = false;
    bool failed = false;
    FileFailure failure;
    int descriptorsBefore = 0;
    int descriptorsAfter = 0;

    std::optional<FileFailure> outcome() const {
        return failed ? std::optional<FileFailure>(failure) : std::nullopt;
    }
};

// Forks, runs prepare in the child (a lowered limit, another user) and then the writer, and
// hands back what the child saw; nothing when the child did not report.
std::optional<ChildReport> writeInChild(const std::function<bool()>& prepare,
                                        const std::string& name,
                                        const std::vector<std::string>& chunks) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(channel[0]);
        ChildReport report;
        report.prepared = prepare();
        if (report.prepared) {
            report.descriptorsBefore = openDescriptors();
            const std::optional<FileFailure> outcome =
                platform::posix::PosixTextFiles().write(name, chunks);
            report.descriptorsAfter = openDescriptors();
            report.failed = outcome.has_value();
            if (outcome) report.failure = *outcome;
        }
        const bool sent = ::write(channel[1], &report, sizeof report) == ssize_t(sizeof report);
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    ChildReport report;
    const ssize_t n = ::read(channel[0], &report, sizeof report);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (n != ssize_t(sizeof report) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return report;
}

bool becomeNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// Sets or clears the immutable flag of a file; false when the file system or the
// process's capabilities do not allow it.
bool setImmutable(const std::string& name, bool on) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

const QByteArray kOld = "an older and longer content\r\nthat must not survive\r\n";

}  // namespace

class TestPosixFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void errnoKinds_data();
    void errnoKinds();
    void freshFileGetsExactlyTheChunks_data();
    void freshFileGetsExactlyTheChunks();
    void namesAreUsedAsGiven_data();
    void namesAreUsedAsGiven();
    void existingFileIsReplaced();
    void writingTwiceGivesOneCopy();
    void namesLeavingTheDirectoryAreRefused_data();
    void namesLeavingTheDirectoryAreRefused();
    void openFailures_data();
    void openFailures();
    void readOnlyFileIsDeniedAndKept();
    void immutableFileIsDeniedAndKept();
    void failedWriteLeavesThePartClosed();
    void exhaustedDescriptors();
    void interruptedWritesGoOn();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    std::filesystem::path m_work;  // the current directory during a test, inside m_root
    std::filesystem::path m_previous;
    int m_descriptors = 0;
    platform::posix::PosixTextFiles m_files;
};

void TestPosixFiles::init() {
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_work = std::filesystem::path(m_root->path().toStdString()) / "work";
    std::filesystem::create_directories(m_work / "sub");
    m_previous = std::filesystem::current_path();
    QCOMPARE(::chdir(m_work.c_str()), 0);
    m_descriptors = openDescriptors();
}

void TestPosixFiles::cleanup() {
    QCOMPARE(::chdir(m_previous.c_str()), 0);
    m_root.reset();
    // The writer closes what it opens, also when it fails.
    QCOMPARE(openDescriptors(), m_descriptors);
}

void TestPosixFiles::errnoKinds_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("failure");
    QTest::newRow("ENOENT") << ENOENT << failed(Kind::NotFound, ENOENT);
    QTest::newRow("ENOTDIR") << ENOTDIR << failed(Kind::InvalidName, ENOTDIR);
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << failed(Kind::InvalidName, ENAMETOOLONG);
    QTest::newRow("EMFILE") << EMFILE << failed(Kind::TooManyOpenFiles, EMFILE);
    QTest::newRow("ENFILE") << ENFILE << failed(Kind::TooManyOpenFiles, ENFILE);
    QTest::newRow("EACCES") << EACCES << failed(Kind::AccessDenied, EACCES);
    QTest::newRow("EPERM") << EPERM << failed(Kind::AccessDenied, EPERM);
    QTest::newRow("EROFS") << EROFS << failed(Kind::AccessDenied, EROFS);
    QTest::newRow("EISDIR") << EISDIR << failed(Kind::Other, EISDIR);
    QTest::newRow("ENOSPC") << ENOSPC << failed(Kind::Other, ENOSPC);
    QTest::newRow("EFBIG") << EFBIG << failed(Kind::Other, EFBIG);
    QTest::newRow("EIO") << EIO << failed(Kind::Other, EIO);
}

void TestPosixFiles::errnoKinds() {
    QFETCH(int, error);
    QFETCH(QByteArray, failure);
    QCOMPARE(describe(platform::posix::fileFailureFromErrno(error)), failure);
}

void TestPosixFiles::freshFileGetsExactlyTheChunks_data() {
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::newRow("RGB export") << QByteArrayList{"RGB\r\n", "255,128,0\r\n"};
    QTest::newRow("no chunks") << QByteArrayList{};
    QTest::newRow("empty chunks") << QByteArrayList{"", ""};
    QTest::newRow("8-bit and NUL bytes") << QByteArrayList{QByteArray("\xd0\xa5\0\xff\r\n", 5)};
    QTest::newRow("large chunk") << QByteArrayList{QByteArray(3 << 20, 'x'), "end\r\n"};
}

void TestPosixFiles::freshFileGetsExactlyTheChunks() {
    QFETCH(QByteArrayList, chunks);
    QCOMPARE(describe(m_files.write("RGB,255,128,0.txt", chunksOf(chunks))), QByteArray("written"));
    QCOMPARE(contents("RGB,255,128,0.txt"), QByteArray(chunks.join()));
}

void TestPosixFiles::namesAreUsedAsGiven_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("commas") << QByteArray("X,Y,1024768.txt");
    QTest::newRow("blanks and commas") << QByteArray("X,Y, 1,2 3 .txt");
    QTest::newRow("leading and trailing blanks") << QByteArray("  X,Y,12.txt  ");
    QTest::newRow("Cyrillic") << QByteArray("X,Y,Цвет.txt");
    QTest::newRow("not UTF-8") << QByteArray("X,Y,\xff\xfe.txt");
    QTest::newRow("dots only") << QByteArray("...");
    QTest::newRow("leading dot") << QByteArray(".txt");
    QTest::newRow("leading dash") << QByteArray("-5-10.txt");
    QTest::newRow("backslash") << QByteArray("X,Y,1\\2.txt");
    QTest::newRow("longest name") << QByteArray(NAME_MAX, 'n');
}

void TestPosixFiles::namesAreUsedAsGiven() {
    QFETCH(QByteArray, name);
    const std::set<std::string> before = tree(m_work);
    QCOMPARE(describe(m_files.write(name.toStdString(), {"X,Y\r\n", "1,2\r\n"})),
             QByteArray("written"));

    std::set<std::string> expected = before;
    expected.insert(name.toStdString());
    QVERIFY(tree(m_work) == expected);
    QCOMPARE(contents(name.toStdString()), QByteArray("X,Y\r\n1,2\r\n"));
}

void TestPosixFiles::existingFileIsReplaced() {
    QVERIFY(putFile("RGB,0,0,0.txt", kOld, 0644));
    QCOMPARE(describe(m_files.write("RGB,0,0,0.txt", {"RGB\r\n", "0,0,0\r\n"})),
             QByteArray("written"));
    QCOMPARE(contents("RGB,0,0,0.txt"), QByteArray("RGB\r\n0,0,0\r\n"));
}

void TestPosixFiles::writingTwiceGivesOneCopy() {
    const std::set<std::string> before = tree(m_work);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(describe(m_files.write("X,Y,12345.txt", {"X,Y\r\n", "12,345\r\n"})),
                 QByteArray("written"));
    }
    QCOMPARE(describe(m_files.write("X,Y,12345.txt", {"X,Y\r\n", "123,45\r\n"})),
             QByteArray("written"));
    QCOMPARE(contents("X,Y,12345.txt"), QByteArray("X,Y\r\n123,45\r\n"));
    QCOMPARE(tree(m_work).size(), before.size() + 1);
}

void TestPosixFiles::namesLeavingTheDirectoryAreRefused_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("absolute");  // the name is prefixed with the current directory
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("current directory") << QByteArray(".") << false;
    QTest::newRow("parent directory") << QByteArray("..") << false;
    QTest::newRow("into a subdirectory") << QByteArray("sub/RGB,1,2,3.txt") << false;
    QTest::newRow("into a missing directory") << QByteArray("missing/RGB,1,2,3.txt") << false;
    QTest::newRow("into the parent") << QByteArray("../RGB,1,2,3.txt") << false;
    QTest::newRow("through the current directory") << QByteArray("./RGB,1,2,3.txt") << false;
    QTest::newRow("trailing slash") << QByteArray("RGB,1,2,3.txt/") << false;
    QTest::newRow("typed slash") << QByteArray("X,Y,12/345.txt") << false;
    QTest::newRow("absolute") << QByteArray("/RGB,1,2,3.txt") << true;
    QTest::newRow("NUL byte") << QByteArray("RGB\0,1,2,3.txt", 14) << false;
    QTest::newRow("NUL byte only") << QByteArray("\0", 1) << false;
}

void TestPosixFiles::namesLeavingTheDirectoryAreRefused() {
    QFETCH(QByteArray, name);
    QFETCH(bool, absolute);
    const std::filesystem::path root = m_work.parent_path();
    const std::set<std::string> before = tree(root);
    const std::string full = (absolute ? m_work.native() : std::string()) + name.toStdString();

    QCOMPARE(describe(m_files.write(full, {"RGB\r\n", "1,2,3\r\n"})),
             failed(Kind::InvalidName, EINVAL));
    QVERIFY(tree(root) == before);
    QVERIFY(!std::filesystem::exists("/RGB,1,2,3.txt"));
}

namespace {

// The ways an open can fail that a file name alone brings about.
enum class Scene {
    DeletedDirectory,
    LinkIntoMissingDirectory,
    LinkThroughFile,
    TooLong,
    Directory
};

}  // namespace

void TestPosixFiles::openFailures_data() {
    QTest::addColumn<int>("scene");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("failure");
    QTest::newRow("current directory deleted")
        << int(Scene::DeletedDirectory) << QByteArray("RGB,1,2,3.txt")
        << failed(Kind::NotFound, ENOENT);
    QTest::newRow("link into a missing directory")
        << int(Scene::LinkIntoMissingDirectory) << QByteArray("link.txt")
        << failed(Kind::NotFound, ENOENT);
    QTest::newRow("link through a file") << int(Scene::LinkThroughFile) << QByteArray("link.txt")
                                         << failed(Kind::InvalidName, ENOTDIR);
    QTest::newRow("name too long") << int(Scene::TooLong) << QByteArray(NAME_MAX + 1, 'n')
                                   << failed(Kind::InvalidName, ENAMETOOLONG);
    QTest::newRow("a directory of that name")
        << int(Scene::Directory) << QByteArray("sub") << failed(Kind::Other, EISDIR);
}

void TestPosixFiles::openFailures() {
    QFETCH(int, scene);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, failure);

    switch (Scene(scene)) {
        case Scene::DeletedDirectory:
            QCOMPARE(::chdir("sub"), 0);
            QCOMPARE(::rmdir((m_work / "sub").c_str()), 0);
            break;
        case Scene::LinkIntoMissingDirectory:
            QCOMPARE(::symlink("missing/RGB,1,2,3.txt", "link.txt"), 0);
            break;
        case Scene::LinkThroughFile:
            QVERIFY(putFile("plain.txt", kOld, 0644));
            QCOMPARE(::symlink("plain.txt/RGB,1,2,3.txt", "link.txt"), 0);
            break;
        case Scene::TooLong:
        case Scene::Directory:
            break;
    }
    const std::set<std::string> before = tree(m_work.parent_path());

    QCOMPARE(describe(m_files.write(name.toStdString(), {"RGB\r\n", "1,2,3\r\n"})), failure);
    QVERIFY(tree(m_work.parent_path()) == before);
}

void TestPosixFiles::readOnlyFileIsDeniedAndKept() {
    const std::string name = "RGB,255,0,0.txt";
    QVERIFY(putFile(name, kOld, 0444));
    const std::vector<std::string> chunks{"RGB\r\n", "255,0,0\r\n"};

    if (::geteuid() != 0) {
        QCOMPARE(describe(m_files.write(name, chunks)), failed(Kind::AccessDenied, EACCES));
    } else {
        // Root writes any file, so an unprivileged child tries it, in a directory it may
        // create files in: a fresh name succeeds there, the read-only one is denied.
        QCOMPARE(::chmod(m_work.c_str(), 0777), 0);
        const auto fresh = writeInChild(becomeNobody, "RGB,0,255,0.txt", chunks);
        QVERIFY(fresh && fresh->prepared);
        QCOMPARE(describe(fresh->outcome()), QByteArray("written"));

        const auto denied = writeInChild(becomeNobody, name, chunks);
        QVERIFY(denied && denied->prepared);
        QCOMPARE(describe(denied->outcome()), failed(Kind::AccessDenied, EACCES));
    }
    QCOMPARE(contents(name), QByteArray(kOld));
}

void TestPosixFiles::immutableFileIsDeniedAndKept() {
    const std::string name = "HEX,$000000FF.txt";
    QVERIFY(putFile(name, kOld, 0644));
    if (!setImmutable(name, true)) {
        QSKIP("the immutable flag cannot be set here (file system or missing CAP_LINUX_IMMUTABLE)");
    }
    const auto outcome = m_files.write(name, {"HEX\r\n", "$000000FF\r\n"});
    QVERIFY(setImmutable(name, false));

    QCOMPARE(describe(outcome), failed(Kind::AccessDenied, EPERM));
    QCOMPARE(contents(name), QByteArray(kOld));
}

void TestPosixFiles::failedWriteLeavesThePartClosed() {
    // An existing longer file shows that it was emptied before the partial write.
    const std::string name = "RGB,255,128,0.txt";
    QVERIFY(putFile(name, kOld, 0644));
    const auto limitSize = [] {
        const rlimit limit{10, 10};
        return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };

    const auto report = writeInChild(limitSize, name, {"RGB\r\n", "255,128,0\r\n"});
    QVERIFY(report && report->prepared);
    QCOMPARE(describe(report->outcome()), failed(Kind::Other, EFBIG));
    QCOMPARE(report->descriptorsAfter, report->descriptorsBefore);
    QCOMPARE(contents(name), QByteArray("RGB\r\n255,1"));
}

void TestPosixFiles::exhaustedDescriptors() {
    const std::set<std::string> before = tree(m_work);
    const auto exhaust = [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        limit.rlim_cur = rlim_t(lowestFreeDescriptor());
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    };

    const auto report = writeInChild(exhaust, "CMYK,0,0,0,0.txt", {"CMYK\r\n", "0,0,0,0\r\n"});
    QVERIFY(report && report->prepared);
    QCOMPARE(describe(report->outcome()), failed(Kind::TooManyOpenFiles, EMFILE));
    QVERIFY(tree(m_work) == before);
}

void TestPosixFiles::interruptedWritesGoOn() {
    // A FIFO whose reader drains it slowly keeps the writer blocked while a timer's signal,
    // caught without SA_RESTART, interrupts it: writes return short or fail with EINTR.
    const std::string name = "X,Y,fifo.txt";
    QCOMPARE(::mkfifo(name.c_str(), 0600), 0);
    QByteArray data(4 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 131 % 251);
    const std::vector<std::string> chunks{data.toStdString(), "tail\r\n"};
    const QByteArray expected = data + "tail\r\n";

    int channel[2];
    QCOMPARE(::pipe2(channel, O_CLOEXEC), 0);
    const pid_t reader = ::fork();
    QVERIFY(reader >= 0);
    if (reader == 0) {
        const std::optional<QByteArray> received = [&]() -> std::optional<QByteArray> {
            const int fd = ::open(name.c_str(), O_RDONLY);
            if (fd < 0) return std::nullopt;
            QByteArray bytes;
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                bytes.append(buffer, n);
                ::usleep(200);
            }
            ::close(fd);
            return bytes;
        }();
        const char verdict = received && *received == expected ? 'y' : 'n';
        ::_exit(::write(channel[1], &verdict, 1) == 1 ? 0 : 1);
    }
    ::close(channel[1]);

    static volatile sig_atomic_t interruptions = 0;
    interruptions = 0;
    struct sigaction action {};
    action.sa_handler = [](int) { interruptions = interruptions + 1; };
    struct sigaction previous {};
    ::sigaction(SIGALRM, &action, &previous);
    const itimerval every{{0, 500}, {0, 500}};
    ::setitimer(ITIMER_REAL, &every, nullptr);

    const auto outcome = m_files.write(name, chunks);

    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    char verdict = 0;
    const bool heard = ::read(channel[0], &verdict, 1) == 1;
    ::close(channel[0]);
    int status = 0;
    ::waitpid(reader, &status, 0);

    QCOMPARE(describe(outcome), QByteArray("written"));
    QVERIFY2(heard && verdict == 'y', "the reader did not receive exactly the chunks");
    QVERIFY2(interruptions > 0, "the timer never interrupted the writer");
}

QTEST_APPLESS_MAIN(TestPosixFiles)
#include "tst_posix_files.moc"
