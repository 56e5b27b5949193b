// Text files written into a scratch directory, and the failures a user can meet.

#include <QObject>
#include <QTest>
#include <string>
#include <vector>

#include "core/messages.h"
#include "describe.h"
#include "desktop.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/windows_api.h"

using platform::FileFailure;
using platform::win32::Win32TextFiles;
using Kind = platform::FileFailure::Kind;
using Names = std::vector<std::string>;

class TestWin32Files : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aFreshFileHoldsExactlyTheChunks();
    void anExistingFileIsReplacedNotAppended();
    // Refused with code 5, and kept.
    void aReadOnlyFileIsRefusedAndKept();
    // Names that would leave the directory are refused, and nothing is made.
    void namesThatLeaveTheDirectoryAreRefused_data();
    void namesThatLeaveTheDirectoryAreRefused();
    // A name Windows cannot hold keeps the system's code.
    void aNameWindowsCannotHoldKeepsItsCode();
    void textsAreWrittenInTheAnsiCodePage();
    void errorCodesGiveTheirMessages_data();
    void errorCodesGiveTheirMessages();
};

void TestWin32Files::aFreshFileHoldsExactlyTheChunks() {
    desktop::ScratchDirectory directory;
    Win32TextFiles files;
    QCOMPARE(files.write("RGB,255,128,0.txt", {"RGB\r\n", "255,128,0\r\n"}),
             std::optional<FileFailure>());
    QCOMPARE(bytes(directory.names()), bytes(Names{"RGB,255,128,0.txt"}));
    // In the current directory, byte for byte: no translation of line ends, nothing added.
    QCOMPARE(bytes(desktop::fileBytes(directory.path() + "\\RGB,255,128,0.txt")),
             QByteArray("RGB\r\n255,128,0\r\n"));
}

void TestWin32Files::anExistingFileIsReplacedNotAppended() {
    desktop::ScratchDirectory directory;
    desktop::putFile("X,Y,12345.txt", "a much longer earlier content\r\n");
    Win32TextFiles files;
    for (int time = 0; time < 2; ++time) {
        QCOMPARE(files.write("X,Y,12345.txt", {"X,Y\r\n", "123,45\r\n"}),
                 std::optional<FileFailure>());
        QCOMPARE(bytes(desktop::fileBytes("X,Y,12345.txt")), QByteArray("X,Y\r\n123,45\r\n"));
        QCOMPARE(bytes(directory.names()), bytes(Names{"X,Y,12345.txt"}));
    }
}

void TestWin32Files::aReadOnlyFileIsRefusedAndKept() {
    desktop::ScratchDirectory directory;
    desktop::putFile("RGB,0,0,0.txt", "kept\r\n");
    QVERIFY(SetFileAttributesA("RGB,0,0,0.txt", FILE_ATTRIBUTE_READONLY));
    Win32TextFiles files;
    const auto failure = files.write("RGB,0,0,0.txt", {"RGB\r\n", "0,0,0\r\n"});
    QCOMPARE(failure, std::optional(FileFailure{Kind::AccessDenied, 5}));
    if (failure)
        QCOMPARE(bytes(core::fileFailureMessage(*failure)), QByteArray("File access denied"));
    QCOMPARE(bytes(desktop::fileBytes("RGB,0,0,0.txt")), QByteArray("kept\r\n"));
}

void TestWin32Files::namesThatLeaveTheDirectoryAreRefused_data() {
    QTest::addColumn<QByteArray>("name");
    const QByteArray refused[] = {
        "",
        ".",
        "..",
        "...",
        ". .",
        "nofolder\\x.txt",
        "sub\\x.txt",
        "sub/x.txt",
        "..\\x.txt",
        "../x.txt",
        "C:x.txt",
        "x.txt:stream",
        "\\\\?\\C:\\x.txt",
        QByteArray("x\0.txt", 6),
    };
    for (const QByteArray& name : refused) {
        char* shown = QTest::toString(name);
        QTest::newRow(shown) << name;
        delete[] shown;
    }
}

void TestWin32Files::namesThatLeaveTheDirectoryAreRefused() {
    QFETCH(QByteArray, name);
    desktop::ScratchDirectory directory;
    CreateDirectoryA("sub", nullptr);
    const std::string outside = directory.path() + "\\..\\x.txt";
    Win32TextFiles files;
    QCOMPARE(files.write(name.toStdString(), {"X,Y\r\n", "1,2\r\n"}),
             std::optional(FileFailure{Kind::InvalidName, 3}));
    // Nothing made: no file here, no folder, nothing beside the directory.
    QCOMPARE(bytes(directory.names()), bytes(Names{"sub"}));
    QCOMPARE(bytes(desktop::fileBytes(directory.path() + "\\sub\\x.txt")),
             QByteArray("<unreadable>"));
    QVERIFY(GetFileAttributesA(outside.c_str()) == INVALID_FILE_ATTRIBUTES);
}

void TestWin32Files::aNameWindowsCannotHoldKeepsItsCode() {
    desktop::ScratchDirectory directory;
    Win32TextFiles files;
    // "?" is not allowed in a file name: ERROR_INVALID_NAME, which has no message of its own.
    const auto failure = files.write("X,Y,1?2.txt", {"X,Y\r\n", "1?,2\r\n"});
    QCOMPARE(failure, std::optional(FileFailure{Kind::Other, 123}));
    if (failure) QCOMPARE(bytes(core::fileFailureMessage(*failure)), QByteArray("I/O error 123"));
    QCOMPARE(bytes(directory.names()), bytes(Names{}));
}

// Names and contents arrive in UTF-8 and are written in the ANSI code page, "?" for what it
// cannot hold. The expectations are per code page; Wine started without a locale uses 1252.
void TestWin32Files::textsAreWrittenInTheAnsiCodePage() {
    struct Row {
        unsigned codePage;
        const char* nameText;  // UTF-8, every character in the code page
        const char* ansiName;
        const char* content;  // UTF-8, some characters outside the code page, one byte not UTF-8
        const char* ansiContent;
    };
    const Row rows[] = {
        {1252, "X,Y,\u00e9\u20ac.txt", "X,Y,\xe9\x80.txt", "\u00e9\u20ac\u0416\u65e5\xff,1\r\n",
         "\xe9\x80???,1\r\n"},
        {1251, "X,Y,\u0416\u20ac.txt", "X,Y,\xc6\x88.txt", "\u00e9\u20ac\u0416\u65e5\xff,1\r\n",
         "?\x88\xc6??,1\r\n"},
        {CP_UTF8, "X,Y,\u0416\u20ac.txt", "X,Y,\u0416\u20ac.txt",
         "\u00e9\u20ac\u0416\u65e5\xff,1\r\n", "\u00e9\u20ac\u0416\u65e5\xff,1\r\n"},
    };
    const UINT codePage = GetACP();
    const Row* row = nullptr;
    for (const Row& candidate : rows) {
        if (candidate.codePage == codePage) row = &candidate;
    }
    if (!row)
        QFAIL(qPrintable("no expectation for the ANSI code page " + QString::number(codePage)));
    desktop::ScratchDirectory directory;
    Win32TextFiles files;
    QCOMPARE(files.write(row->nameText, {"X,Y\r\n", row->content}), std::optional<FileFailure>());
    QCOMPARE(bytes(directory.names()), bytes(Names{row->ansiName}));
    QCOMPARE(bytes(desktop::fileBytes(row->ansiName)), QByteArray("X,Y\r\n") + row->ansiContent);
}

void TestWin32Files::errorCodesGiveTheirMessages_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("kind");  // a FileFailure::Kind
    QTest::addColumn<QByteArray>("message");
    const auto row = [](int code, Kind kind, const char* message) {
        QTest::addRow("code %d", code) << code << int(kind) << QByteArray(message);
    };
    row(2, Kind::NotFound, "File not found");
    row(3, Kind::InvalidName, "Invalid filename");
    row(4, Kind::TooManyOpenFiles, "Too many open files");
    row(5, Kind::AccessDenied, "File access denied");
    row(1, Kind::Other, "I/O error 1");
    row(6, Kind::Other, "I/O error 6");
    row(32, Kind::Other, "I/O error 32");
    row(112, Kind::Other, "I/O error 112");
}

// Also the codes that cannot be brought about here (2 and 4 do not arise from creating a
// file in the current directory), and their neighbours.
void TestWin32Files::errorCodesGiveTheirMessages() {
    QFETCH(int, code);
    QFETCH(int, kind);
    QFETCH(QByteArray, message);
    const FileFailure failure = platform::win32::fileFailureOf(static_cast<unsigned long>(code));
    QCOMPARE(failure, (FileFailure{static_cast<Kind>(kind), code}));
    QCOMPARE(bytes(core::fileFailureMessage(failure)), message);
}

int runFileTests(int argc, char** argv) {
    TestWin32Files test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_files.moc"
