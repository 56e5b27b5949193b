// The POSIX text-file writer on a real file system, in a fresh temporary directory per test.
// Failures that need a lowered limit or another user, and names that could make a write
// wait, are produced in a forked child with a deadline, so nothing of them reaches (or
// holds up) the test process.

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/messages.h"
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

// Everything under root as it stands on disk, by path relative to root: each entry's type
// and inode, a link's target, a regular file's content, size and modification time. Links
// are never followed, so what a link points at outside root is not part of it.
std::map<std::string, QByteArray> snapshot(const std::filesystem::path& root) {
    std::map<std::string, QByteArray> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat status {};
        const std::string path = entry.path().native();
        if (::lstat(path.c_str(), &status) != 0) {
            entries[entry.path().lexically_relative(root).native()] = "<gone>";
            continue;
        }
        QByteArray description = QByteArray::number(status.st_mode, 8) + " inode " +
                                 QByteArray::number(qulonglong(status.st_ino));
        if (S_ISLNK(status.st_mode)) {
            description += " -> " + QByteArray::fromStdString(
                                        std::filesystem::read_symlink(entry.path()).native());
        } else if (S_ISREG(status.st_mode)) {
            description += " modified " + QByteArray::number(qlonglong(status.st_mtim.tv_sec)) +
                           '.' + QByteArray::number(qlonglong(status.st_mtim.tv_nsec)) + ": " +
                           contents(path);
        }
        entries[entry.path().lexically_relative(root).native()] = description;
    }
    return entries;
}

// The environment variables that choose the locale, set for a while and then put back.
class LocaleEnvironment {
public:
    LocaleEnvironment(const char* locale, const QByteArray& path) {
        for (const char* name : kNames) {
            if (const char* value = std::getenv(name)) m_saved[name] = value;
            ::unsetenv(name);
        }
        ::setenv("LC_ALL", locale, 1);
        if (!path.isEmpty()) ::setenv("LOCPATH", path.constData(), 1);
    }
    ~LocaleEnvironment() {
        for (const char* name : kNames) {
            const auto saved = m_saved.find(name);
            if (saved == m_saved.end())
                ::unsetenv(name);
            else
                ::setenv(name, saved->second.c_str(), 1);
        }
    }
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

private:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"};
    std::map<std::string, std::string> m_saved;
};

// Runs a program to its end; true when it exited with status 0.
bool run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

// How long a child may take to write before it counts as blocked; generous for a busy machine.
constexpr int kChildDeadlineMs = 20000;

// Forks, runs prepare in the child (a lowered limit, another user) and then the writer, and
// hands back what the child saw; nothing when the child did not report, or did not within
// the deadline (it is killed then).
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
    pollfd ready{channel[0], POLLIN, 0};
    int polled;
    do {
        polled = ::poll(&ready, 1, kChildDeadlineMs);
    } while (polled < 0 && errno == EINTR);
    const ssize_t n = polled == 1 ? ::read(channel[0], &report, sizeof report) : -1;
    ::close(channel[0]);
    if (polled != 1) ::kill(pid, SIGKILL);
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

// While set, write() as the writer calls it fails with EINTR every other time and takes at
// most a few bytes otherwise, as a slow device or a signal would make it: a regular file on
// a local file system never does either.
bool unsteadyWrites = false;
int unsteadyCalls = 0;

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    if (unsteadyWrites && ++unsteadyCalls % 2 == 1) {
        errno = EINTR;
        return -1;
    }
    if (unsteadyWrites) count = std::min<size_t>(count, 7);
    return ::syscall(SYS_write, fd, buffer, count);
}

class TestPosixFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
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
    void hostileNames_data();
    void hostileNames();
    void readOnlyFileIsDeniedAndKept();
    void immutableFileIsDeniedAndKept();
    void failedWriteLeavesThePartClosed();
    void exhaustedDescriptors();
    void interruptedAndShortWritesGoOn();
    void charsetConversion_data();
    void charsetConversion();
    void localeCharset_data();
    void localeCharset();

private:
    // The locales built for the test (LOCPATH), and why one could not be built.
    QTemporaryDir m_locales;
    std::map<QByteArray, QByteArray> m_localeProblems;
    std::unique_ptr<LocaleEnvironment> m_environment;
    std::unique_ptr<QTemporaryDir> m_root;
    std::filesystem::path m_work;  // the current directory during a test, inside m_root
    std::filesystem::path m_previous;
    int m_descriptors = 0;
    platform::posix::PosixTextFiles m_files;
};

void TestPosixFiles::initTestCase() {
    // Russian locales in 8-bit sets, built here since a system rarely has them installed.
    QVERIFY(m_locales.isValid());
    for (const char* charset : {"KOI8-R", "CP1251"}) {
        const QByteArray name = QByteArray("ru_RU.") + charset;
        const std::string output = (m_locales.path() + '/' + name).toStdString();
        run({"localedef", "-i", "ru_RU", "-f", charset, output});
        const LocaleEnvironment environment(name.constData(), m_locales.path().toLocal8Bit());
        const locale_t built = ::newlocale(LC_CTYPE_MASK, "", locale_t(nullptr));
        if (built == locale_t(nullptr)) {
            m_localeProblems[name] = "localedef -i ru_RU -f " + QByteArray(charset) +
                                     " did not build a usable locale (it needs the locales "
                                     "package's sources and charmaps)";
        } else {
            ::freelocale(built);
        }
    }
}

void TestPosixFiles::init() {
    // Every other test writes in a UTF-8 locale, whatever the caller's, so names and bytes
    // go out as given.
    m_environment = std::make_unique<LocaleEnvironment>("C.UTF-8", QByteArray());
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
    // Byte for byte: QDir cannot name entries whose names are not UTF-8.
    std::error_code ignored;
    std::filesystem::remove_all(m_root->path().toStdString(), ignored);
    m_root.reset();
    m_environment.reset();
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
    QTest::newRow("ELOOP") << ELOOP << failed(Kind::AccessDenied, ELOOP);
    QTest::newRow("EISDIR") << EISDIR << failed(Kind::AccessDenied, EISDIR);
    QTest::newRow("ENXIO") << ENXIO << failed(Kind::AccessDenied, ENXIO);
    QTest::newRow("EAGAIN") << EAGAIN << failed(Kind::Other, EAGAIN);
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

void TestPosixFiles::openFailures_data() {
    QTest::addColumn<bool>("deleteDirectory");  // the current directory is deleted first
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("failure");
    QTest::newRow("current directory deleted")
        << true << QByteArray("RGB,1,2,3.txt") << failed(Kind::NotFound, ENOENT);
    QTest::newRow("name too long")
        << false << QByteArray(NAME_MAX + 1, 'n') << failed(Kind::InvalidName, ENAMETOOLONG);
}

void TestPosixFiles::openFailures() {
    QFETCH(bool, deleteDirectory);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, failure);
    if (deleteDirectory) {
        QCOMPARE(::chdir("sub"), 0);
        QCOMPARE(::rmdir((m_work / "sub").c_str()), 0);
    }
    const std::set<std::string> before = tree(m_work.parent_path());

    QCOMPARE(describe(m_files.write(name.toStdString(), {"RGB\r\n", "1,2,3\r\n"})), failure);
    QVERIFY(tree(m_work.parent_path()) == before);
}

namespace {

// What stands at the export's name when it is written. Outside the current directory, in
// "../outside", are a file, a directory and a FIFO that no link may lead a write to.
enum class Scene {
    Nothing,
    RegularFile,
    LeasedFile,
    HardLinkToOutsideFile,
    SymbolicLink,  // to the row's target
    Fifo,
    FifoWithReader,
    Socket,
    Device,
    Directory,
};

}  // namespace

void TestPosixFiles::hostileNames_data() {
    QTest::addColumn<int>("scene");
    QTest::addColumn<QByteArray>("message");  // empty when the file is written
    // Where the new content must stand afterwards, relative to the temporary root; every
    // other entry there stays exactly as it was.
    QTest::addColumn<QByteArrayList>("rewritten");
    QTest::addColumn<QByteArray>("target");  // of a symbolic link
    const QByteArray denied = "File access denied";
    const QByteArrayList none;
    QTest::newRow("nothing there") << int(Scene::Nothing) << QByteArray()
                                   << QByteArrayList{"work/RGB,1,2,3.txt"} << QByteArray();
    QTest::newRow("regular file") << int(Scene::RegularFile) << QByteArray()
                                  << QByteArrayList{"work/RGB,1,2,3.txt"} << QByteArray();
    // Another program's read lease (a file server's, say) would hold an ordinary open until
    // the lease is broken or times out; the writer gives up at once instead.
    QTest::newRow("regular file under a lease")
        << int(Scene::LeasedFile) << QByteArray("I/O error 11") << none << QByteArray();
    QTest::newRow("hard link to an outside file")
        << int(Scene::HardLinkToOutsideFile) << QByteArray()
        << QByteArrayList{"work/RGB,1,2,3.txt", "outside/file.txt"} << QByteArray();
    const auto link = [&](const char* row, const char* target) {
        QTest::newRow(row) << int(Scene::SymbolicLink) << denied << none << QByteArray(target);
    };
    link("link to an outside file", "../outside/file.txt");
    link("dangling link", "../outside/missing.txt");
    link("link to a directory", "../outside/dir");
    link("link to /dev/null", "/dev/null");
    link("link to a FIFO", "../outside/fifo");
    link("link to a file here", "plain.txt");
    link("link into a missing directory", "missing/RGB,1,2,3.txt");
    link("link through a file", "plain.txt/RGB,1,2,3.txt");
    QTest::newRow("FIFO") << int(Scene::Fifo) << denied << none << QByteArray();
    QTest::newRow("FIFO with a reader")
        << int(Scene::FifoWithReader) << denied << none << QByteArray();
    QTest::newRow("socket") << int(Scene::Socket) << denied << none << QByteArray();
    QTest::newRow("device") << int(Scene::Device) << denied << none << QByteArray();
    QTest::newRow("directory") << int(Scene::Directory) << denied << none << QByteArray();
}

void TestPosixFiles::hostileNames() {
    QFETCH(int, scene);
    QFETCH(QByteArray, message);
    QFETCH(QByteArrayList, rewritten);
    QFETCH(QByteArray, target);

    const std::string name = "RGB,1,2,3.txt";
    const std::filesystem::path root = m_work.parent_path();
    const std::filesystem::path outside = root / "outside";
    std::filesystem::create_directories(outside / "dir");
    QVERIFY(putFile(outside / "file.txt", kOld, 0644));
    QCOMPARE(::mkfifo((outside / "fifo").c_str(), 0600), 0);
    QVERIFY(putFile("plain.txt", kOld, 0644));

    int reader = -1;
    int listener = -1;
    switch (Scene(scene)) {
        case Scene::Nothing:
            break;
        case Scene::RegularFile:
            QVERIFY(putFile(name, kOld, 0644));
            break;
        case Scene::LeasedFile:
            QVERIFY(putFile(name, kOld, 0644));
            reader = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            QVERIFY(reader >= 0);
            // The lease's holder is told of a breaking open by SIGIO, fatal unless handled.
            QVERIFY(::signal(SIGIO, SIG_IGN) != SIG_ERR);
            if (::fcntl(reader, F_SETLEASE, F_RDLCK) != 0) {
                ::close(reader);
                ::signal(SIGIO, SIG_DFL);
                QSKIP("the file system does not take leases here");
            }
            break;
        case Scene::HardLinkToOutsideFile:
            QCOMPARE(::link((outside / "file.txt").c_str(), name.c_str()), 0);
            break;
        case Scene::SymbolicLink:
            QCOMPARE(::symlink(target.constData(), name.c_str()), 0);
            break;
        case Scene::Fifo:
            QCOMPARE(::mkfifo(name.c_str(), 0600), 0);
            break;
        case Scene::FifoWithReader:
            // A reader in place, so that opening the FIFO for writing succeeds at once.
            QCOMPARE(::mkfifo(name.c_str(), 0600), 0);
            reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(reader >= 0);
            break;
        case Scene::Socket: {
            listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            QVERIFY(listener >= 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, name.c_str());
            QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                     0);
            QCOMPARE(::listen(listener, 1), 0);
            break;
        }
        case Scene::Device:
            // The null device's numbers: writing to it would lose the export unnoticed.
            if (::mknod(name.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
                QSKIP("a device node cannot be made here (needs CAP_MKNOD)");
            }
            break;
        case Scene::Directory:
            QVERIFY(std::filesystem::create_directory(name));
            QVERIFY(putFile(name + "/inside.txt", kOld, 0644));
            break;
    }
    const auto before = snapshot(root);
    const QByteArray content = "RGB\r\n1,2,3\r\n";

    const auto report = writeInChild([] { return true; }, name, {"RGB\r\n", "1,2,3\r\n"});

    QByteArray received;
    bool writerCame = false;  // a FIFO's reader saw a writer open it and go
    if (Scene(scene) == Scene::LeasedFile) {
        ::close(reader);
        reader = -1;
        ::signal(SIGIO, SIG_DFL);
    }
    if (reader >= 0) {
        pollfd hangUp{reader, POLLIN, 0};
        writerCame = ::poll(&hangUp, 1, 0) == 1 && (hangUp.revents & POLLHUP);
        char buffer[64];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0) received.append(buffer, n);
        ::close(reader);
    }
    if (listener >= 0) ::close(listener);
    QVERIFY2(report, "the write did not return within the deadline");
    const std::optional<FileFailure> outcome = report->outcome();
    QCOMPARE(outcome ? QByteArray::fromStdString(core::fileFailureMessage(*outcome)) : QByteArray(),
             message);
    QCOMPARE(report->descriptorsAfter, report->descriptorsBefore);
    QCOMPARE(received, QByteArray());
    QCOMPARE(writerCame, false);

    // Nothing but the rewritten file changed: no entry made, removed or touched, inside or
    // outside the current directory.
    const auto after = snapshot(root);
    std::set<std::string> expectedPaths;
    for (const auto& entry : before) expectedPaths.insert(entry.first);
    for (const QByteArray& path : rewritten) expectedPaths.insert(path.toStdString());
    std::set<std::string> paths;
    for (const auto& entry : after) paths.insert(entry.first);
    QVERIFY(paths == expectedPaths);
    for (const auto& [path, description] : after) {
        if (rewritten.contains(QByteArray::fromStdString(path))) {
            QVERIFY2(description.endsWith(": " + content), path.c_str());
            // Rewritten in place: the same inode as before.
            const auto old = before.find(path);
            if (old != before.end()) {
                QCOMPARE(description.split(' ').mid(0, 3), old->second.split(' ').mid(0, 3));
            }
        } else {
            QCOMPARE(description, before.at(path));
        }
    }
    QVERIFY(!std::filesystem::exists(outside / "missing.txt"));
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
    // SIGXFSZ as a started program has it: by default it would end the process.
    const auto limitSize = [] {
        const rlimit limit{10, 10};
        return ::signal(SIGXFSZ, SIG_DFL) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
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

void TestPosixFiles::interruptedAndShortWritesGoOn() {
    const std::string name = "HEX+VCL,clMoneyGreen.txt";
    QVERIFY(putFile(name, kOld, 0644));
    QByteArray payload(100000, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char(i * 131 % 251);

    unsteadyWrites = true;
    unsteadyCalls = 0;
    const auto outcome = m_files.write(name, {"HEX+VCL\r\n", payload.toStdString(), "\r\n"});
    unsteadyWrites = false;

    QCOMPARE(describe(outcome), QByteArray("written"));
    QVERIFY(unsteadyCalls > 2 * (payload.size() / 7));
    QCOMPARE(contents(name), "HEX+VCL\r\n" + payload + "\r\n");
}

void TestPosixFiles::charsetConversion_data() {
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QByteArray>("converted");
    QTest::newRow("KOI8-R letters")
        << QByteArray("KOI8-R") << QByteArray("X,Y,Цвет") << QByteArray("X,Y,\xe3\xd7\xc5\xd4");
    QTest::newRow("CP1251 letters and euro")
        << QByteArray("CP1251") << QByteArray("Цвет €") << QByteArray("\xd6\xe2\xe5\xf2 \x88");
    QTest::newRow("KOI8-R has no euro")
        << QByteArray("KOI8-R") << QByteArray("1€2") << QByteArray("1?2");
    QTest::newRow("no transliteration")
        << QByteArray("KOI8-R") << QByteArray("café") << QByteArray("caf?");
    QTest::newRow("one ? per character, however long") << QByteArray("KOI8-R")
                                                       << QByteArray(
                                                              "a日\xf0\x9f\x8e\xa8"
                                                              "b")
                                                       << QByteArray("a??b");
    QTest::newRow("bytes that are not UTF-8") << QByteArray("KOI8-R")
                                              << QByteArray(
                                                     "a\xff\xfe\xc3"
                                                     "b")
                                              << QByteArray("a???b");
    QTest::newRow("a character cut short at the end")
        << QByteArray("CP1251") << QByteArray("Ж\xd0") << QByteArray("\xc6?");
    QTest::newRow("Latin-1") << QByteArray("ISO-8859-1") << QByteArray("é Ж")
                             << QByteArray("\xe9 ?");
    QTest::newRow("ASCII") << QByteArray("ANSI_X3.4-1968") << QByteArray("RGB,1,2,3 é")
                           << QByteArray("RGB,1,2,3 ?");
    // A set with shift states ends in its initial state.
    QTest::newRow("stateful set") << QByteArray("ISO-2022-JP") << QByteArray("日")
                                  << QByteArray("\x1b$BF|\x1b(B");
    QTest::newRow("NUL and control bytes kept")
        << QByteArray("KOI8-R") << QByteArray("a\0\r\n", 4) << QByteArray("a\0\r\n", 4);
    QTest::newRow("empty") << QByteArray("KOI8-R") << QByteArray() << QByteArray();
    QTest::newRow("long text") << QByteArray("KOI8-R") << QByteArray("Ж").repeated(100000)
                               << QByteArray("\xf6").repeated(100000);
}

void TestPosixFiles::charsetConversion() {
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, utf8);
    QFETCH(QByteArray, converted);
    const auto out = platform::posix::fromUtf8(utf8.toStdString(), charset.constData());
    QVERIFY(out);
    QCOMPARE(QByteArray::fromStdString(*out), converted);
}

void TestPosixFiles::localeCharset_data() {
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("text");      // typed into the name and the content
    QTest::addColumn<QByteArray>("expected");  // what the file system gets for it
    const QByteArray mixed = "Цвет é€\xff";
    QTest::newRow("KOI8-R") << QByteArray("ru_RU.KOI8-R") << mixed
                            << QByteArray("\xe3\xd7\xc5\xd4 ???");
    QTest::newRow("CP1251") << QByteArray("ru_RU.CP1251") << mixed
                            << QByteArray("\xd6\xe2\xe5\xf2 ?\x88?");
    QTest::newRow("UTF-8") << QByteArray("C.UTF-8") << mixed << mixed;
    QTest::newRow("C") << QByteArray("C") << mixed << mixed;
    QTest::newRow("POSIX") << QByteArray("POSIX") << mixed << mixed;
    QTest::newRow("not installed") << QByteArray("xx_XX.KOI8-R") << mixed << mixed;
}

void TestPosixFiles::localeCharset() {
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    if (const auto problem = m_localeProblems.find(locale); problem != m_localeProblems.end())
        QSKIP(problem->second.constData());
    const LocaleEnvironment environment(locale.constData(), m_locales.path().toLocal8Bit());

    const std::string name = ("X,Y," + text + ".txt").toStdString();
    QCOMPARE(describe(m_files.write(name, {"X,Y\r\n", (text + ",1\r\n").toStdString()})),
             QByteArray("written"));
    const std::string written = ("X,Y," + expected + ".txt").toStdString();
    QVERIFY(tree(m_work) == (std::set<std::string>{"sub", written}));
    QCOMPARE(contents(written), "X,Y\r\n" + expected + ",1\r\n");
}

QTEST_APPLESS_MAIN(TestPosixFiles)
#include "tst_posix_files.moc"
