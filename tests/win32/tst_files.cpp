// Text files written into a scratch directory, and the failures a user can meet.

#include <string>
#include <vector>

#include "check.h"
#include "core/messages.h"
#include "desktop.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/windows_api.h"

using platform::FileFailure;
using platform::win32::Win32TextFiles;
using Kind = platform::FileFailure::Kind;
using Names = std::vector<std::string>;

namespace {

void aFreshFileHoldsExactlyTheChunks(check::Context& t) {
    desktop::ScratchDirectory directory;
    Win32TextFiles files;
    CHECK_EQ(t, files.write("RGB,255,128,0.txt", {"RGB\r\n", "255,128,0\r\n"}),
             std::optional<FileFailure>());
    CHECK_EQ(t, directory.names(), Names{"RGB,255,128,0.txt"});
    // In the current directory, byte for byte: no translation of line ends, nothing added.
    CHECK_EQ(t, desktop::fileBytes(directory.path() + "\\RGB,255,128,0.txt"),
             std::string("RGB\r\n255,128,0\r\n"));
}

void anExistingFileIsReplacedNotAppended(check::Context& t) {
    desktop::ScratchDirectory directory;
    desktop::putFile("X,Y,12345.txt", "a much longer earlier content\r\n");
    Win32TextFiles files;
    for (int time = 0; time < 2; ++time) {
        t.row("write " + std::to_string(time + 1));
        CHECK_EQ(t, files.write("X,Y,12345.txt", {"X,Y\r\n", "123,45\r\n"}),
                 std::optional<FileFailure>());
        CHECK_EQ(t, desktop::fileBytes("X,Y,12345.txt"), std::string("X,Y\r\n123,45\r\n"));
        CHECK_EQ(t, directory.names(), Names{"X,Y,12345.txt"});
    }
}

void aReadOnlyFileIsRefusedAndKept(check::Context& t) {
    desktop::ScratchDirectory directory;
    desktop::putFile("RGB,0,0,0.txt", "kept\r\n");
    if (!CHECK(t, SetFileAttributesA("RGB,0,0,0.txt", FILE_ATTRIBUTE_READONLY))) return;
    Win32TextFiles files;
    const auto failure = files.write("RGB,0,0,0.txt", {"RGB\r\n", "0,0,0\r\n"});
    CHECK_EQ(t, failure, std::optional(FileFailure{Kind::AccessDenied, 5}));
    if (failure) CHECK_EQ(t, core::fileFailureMessage(*failure), std::string("File access denied"));
    CHECK_EQ(t, desktop::fileBytes("RGB,0,0,0.txt"), std::string("kept\r\n"));
}

void namesThatLeaveTheDirectoryAreRefused(check::Context& t) {
    desktop::ScratchDirectory directory;
    CreateDirectoryA("sub", nullptr);
    const std::string outside = directory.path() + "\\..\\x.txt";
    const std::string refused[] = {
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
        std::string("x\0.txt", 6),
    };
    Win32TextFiles files;
    for (const std::string& name : refused) {
        t.row(check::describe(name));
        CHECK_EQ(t, files.write(name, {"X,Y\r\n", "1,2\r\n"}),
                 std::optional(FileFailure{Kind::InvalidName, 3}));
        // Nothing made: no file here, no folder, nothing beside the directory.
        CHECK_EQ(t, directory.names(), Names{"sub"});
        CHECK_EQ(t, desktop::fileBytes(directory.path() + "\\sub\\x.txt"),
                 std::string("<unreadable>"));
        CHECK(t, GetFileAttributesA(outside.c_str()) == INVALID_FILE_ATTRIBUTES);
    }
}

void aNameWindowsCannotHoldKeepsItsCode(check::Context& t) {
    desktop::ScratchDirectory directory;
    Win32TextFiles files;
    // "?" is not allowed in a file name: ERROR_INVALID_NAME, which has no message of its own.
    const auto failure = files.write("X,Y,1?2.txt", {"X,Y\r\n", "1?,2\r\n"});
    CHECK_EQ(t, failure, std::optional(FileFailure{Kind::Other, 123}));
    if (failure) CHECK_EQ(t, core::fileFailureMessage(*failure), std::string("I/O error 123"));
    CHECK_EQ(t, directory.names(), Names{});
}

// Names and contents arrive in UTF-8 and are written in the ANSI code page, "?" for what it
// cannot hold. The expectations are per code page; Wine started without a locale uses 1252.
void textsAreWrittenInTheAnsiCodePage(check::Context& t) {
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
    if (!row) {
        t.fail("no expectation for the ANSI code page " + std::to_string(codePage), __LINE__);
        return;
    }
    t.row("code page " + std::to_string(codePage));
    desktop::ScratchDirectory directory;
    Win32TextFiles files;
    CHECK_EQ(t, files.write(row->nameText, {"X,Y\r\n", row->content}),
             std::optional<FileFailure>());
    CHECK_EQ(t, directory.names(), Names{row->ansiName});
    CHECK_EQ(t, desktop::fileBytes(row->ansiName), std::string("X,Y\r\n") + row->ansiContent);
}

// The codes that cannot be brought about here (2 and 4 do not arise from creating a file in
// the current directory) and their neighbours.
void errorCodesGiveTheirMessages(check::Context& t) {
    struct Row {
        unsigned long code;
        FileFailure failure;
        const char* message;
    };
    const Row rows[] = {
        {2, {Kind::NotFound, 2}, "File not found"},
        {3, {Kind::InvalidName, 3}, "Invalid filename"},
        {4, {Kind::TooManyOpenFiles, 4}, "Too many open files"},
        {5, {Kind::AccessDenied, 5}, "File access denied"},
        {1, {Kind::Other, 1}, "I/O error 1"},
        {6, {Kind::Other, 6}, "I/O error 6"},
        {32, {Kind::Other, 32}, "I/O error 32"},
        {112, {Kind::Other, 112}, "I/O error 112"},
    };
    for (const Row& row : rows) {
        t.row("code " + std::to_string(row.code));
        const FileFailure failure = platform::win32::fileFailureOf(row.code);
        CHECK_EQ(t, failure, row.failure);
        CHECK_EQ(t, core::fileFailureMessage(failure), std::string(row.message));
    }
}

}  // namespace

void addFileCases(check::Suite& suite) {
    suite.add("files: a fresh file holds exactly the chunks", aFreshFileHoldsExactlyTheChunks);
    suite.add("files: an existing file is replaced, never appended",
              anExistingFileIsReplacedNotAppended);
    suite.add("files: a read-only file is refused with code 5 and kept",
              aReadOnlyFileIsRefusedAndKept);
    suite.add("files: names that would leave the directory are refused, nothing is made",
              namesThatLeaveTheDirectoryAreRefused);
    suite.add("files: a name Windows cannot hold keeps the system's code",
              aNameWindowsCannotHoldKeepsItsCode);
    suite.add("files: texts are written in the ANSI code page", textsAreWrittenInTheAnsiCodePage);
    suite.add("files: error codes give their messages", errorCodesGiveTheirMessages);
}
