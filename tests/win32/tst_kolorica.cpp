// The real kolorica.exe end to end, driven from this process with SendInput over a window of
// known colours (Windows, or Wine on a private X server): the readouts are read through the
// program's own exports, the clipboard and the files. Then the installer's silent install,
// a start from the Start-menu entry, installing and uninstalling while the program runs, and
// the silent uninstall.
//   tst_kolorica.exe PROGRAM.exe WORK_DIR [INSTALLER.exe]

// clang-format off
#include "platform/win32/windows_api.h"  // first: shellapi.h and shlobj.h need windows.h
// clang-format on

#include <shellapi.h>
#include <shlobj.h>
#include <timeapi.h>

#include <QObject>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "describe.h"
#include "desktop.h"
#include "platform/win32/win32_screen.h"
#include "program.h"

using program::wide;

namespace {

constexpr std::uint32_t rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>(r | (g << 8) | (b << 16));
}

// The pattern: on the left a field of colour A with one pixel of colour P in it; on the
// top right a field of colour Q; on the bottom right a 3 x 3 block of nine colours on black.
constexpr platform::Rect kPattern{40, 40, 240, 160};
constexpr std::uint32_t kA = rgb(200, 100, 50);
constexpr std::uint32_t kP = rgb(17, 230, 111);
constexpr POINT kPixelP{60, 80};  // within the pattern
constexpr std::uint32_t kQ = rgb(30, 60, 240);
constexpr POINT kBlockCentre{180, 120};
constexpr std::uint32_t kBlock[3][3] = {
    {rgb(255, 0, 10), rgb(0, 255, 20), rgb(10, 20, 255)},
    {rgb(100, 100, 100), rgb(1, 2, 3), rgb(250, 250, 250)},
    {rgb(7, 77, 177), rgb(99, 199, 9), rgb(128, 64, 37)},
};
// Their means drop the remainder: 850 / 9, 967 / 9, 861 / 9 (95.67, not rounded up).
constexpr const char* kBlockMean = "94,107,95";

std::uint32_t patternColour(int x, int y) {
    if (x < 120) return x == kPixelP.x && y == kPixelP.y ? kP : kA;
    if (y < 80) return kQ;
    const int column = x - kBlockCentre.x + 1;
    const int row = y - kBlockCentre.y + 1;
    if (column >= 0 && column < 3 && row >= 0 && row < 3) return kBlock[row][column];
    return 0;
}

POINT onPattern(POINT at) { return {kPattern.x + at.x, kPattern.y + at.y}; }

// Places in the main window's client area.
constexpr POINT kRgbMenuButton{4 + 156 + 172 + 7, 4 + 12 + 16 + 11};     // SpeedButton2
constexpr POINT kStrip{544 + 8, 8 + 98};                                 // SpeedButton1
constexpr RECT kPanel{568 + 2, 4 + 14, 568 + 150, 4 + 190};              // inside GroupBox3
constexpr RECT kRadio3x3{568 + 64, 4 + 34, 568 + 64 + 16, 4 + 34 + 17};  // RadioButton2
constexpr POINT kAboutButton{568 + 8 + 70, 4 + 136 + 28};                // Button2

// The RGB group's menu, as the keyboard walks it (separators are skipped).
constexpr int kCopyRgbItem = 1;  // "Копировать в буфер R,G,B"
constexpr int kSaveRgbItem = 5;  // "Сохранить в файл R,G,B"

const std::wstring kMainTitle = L"Колорица v1.0";

// Qt places a window and measures its outer width without the resize borders that Windows
// 10 and later draw invisibly (SM_CXSIZEFRAME + SM_CXPADDEDBORDER on each side but the top),
// also where they are drawn, as under Wine: the window's rectangle is that much wider.
int invisibleBorder() {
    return GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
}

struct Session {
    std::wstring programPath;
    std::wstring workDirectory;
    std::wstring installerPath;
    std::unique_ptr<desktop::PaintedWindow> pattern;
    std::unique_ptr<program::Process> process;
    HWND main = nullptr;
    LONG closedOuterWidth = 0;
};
Session session;

}  // namespace

class TestKolorica : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // In order: each goes on from where the one before left the program.
    void theProgramCarriesItsResources();
    // Centred, topmost, 565 x 209.
    void itStartsWithItsWindow();
    // At 1 x 1.
    void aLeftPressCapturesTheExactPixel();
    void aRightPressResumesTheSearch();
    void aFileExportWritesItsTwoLines();
    // It shows "File access denied.".
    void aReadOnlyFileOfThatNameIsRefused();
    // By steps of 10.
    void theSettingsPanelSlidesOpen();
    void aThreeByThreeSampleIsTheFlooredMean();
    // At 387, 231 with 289 x 105.
    void theAboutWindowOpensAtItsPlace();
    // `kolorica.exe --capture` freezes the readouts, `--resume` resumes them.
    void theCommandsCaptureAndResume();
    void aSecondInstanceLeavesTheCommandsToTheFirst();
    void closingTheWindowEndsTheProgram();
    // One line on stderr and status 1.
    void withoutARunningProgramACommandSaysSo_data();
    void withoutARunningProgramACommandSaysSo();
    // With an installer given: the program, its entries and the uninstaller in place.
    void theSilentInstallPutsEverythingInPlace();
    // In the documents.
    void theStartMenuEntryStartsTheInstalledProgram();
    // Closed (not killed), and its file replaced.
    void installingOverTheRunningProgramReplacesIt();
    // Status 2 from the installer and the uninstaller, nothing changed.
    void aProgramThatDoesNotCloseStopsBoth();
    // The running program closed, then it and its entries removed.
    void theSilentUninstallClosesTheProgramAndRemovesEverything();
    // It asks, closes the running program, removes everything.
    void theInteractiveUninstallAsksAndClosesTheProgram();
    // It and its entry stay, to be run again.
    void aFileThatCannotBeRemovedKeepsTheUninstaller();
};

// The helpers below are this program's own; the test functions use them as they go.

// In a helper that returns whether it got through: records a failure of the test function.
#define VERIFY_OR_FALSE(condition)                                                         \
    if (!QTest::qVerify(static_cast<bool>(condition), #condition, "", __FILE__, __LINE__)) \
    return false

// Opens the RGB group's menu and chooses its item-th entry with the keyboard; false (and a
// failure recorded) when the menu did not come or go.
bool chooseRgbMenuItem(int item) {
    const DWORD id = session.process->id();
    // A click that reaches the window while it is busy becoming active may open nothing:
    // then another, within the deadline.
    const ULONGLONG deadline = GetTickCount64() + 15000;
    bool shown = false;
    while (!shown && GetTickCount64() < deadline) {
        program::leftClickAt(
            program::clientToScreen(session.main, kRgbMenuButton.x, kRgbMenuButton.y));
        shown = desktop::pumpUntil([&] { return program::showsMenu(id); }, 3000);
    }
    VERIFY_OR_FALSE(shown);
    // Keys go to the active window's thread, and Qt hands them to its open menu from there:
    // the program must be active before they are sent, or they reach another window.
    VERIFY_OR_FALSE(desktop::pumpUntil([&] { return program::isActive(id); }));
    for (int step = 0; step < item; ++step) program::tapKey(VK_DOWN);
    program::tapKey(VK_RETURN);
    VERIFY_OR_FALSE(desktop::pumpUntil([&] { return !program::showsMenu(id); }));
    return true;
}

// The R,G,B texts the program shows, through its clipboard item (the test function has
// failed when the menu did not work).
QByteArray copiedRgb() {
    const DWORD before = GetClipboardSequenceNumber();
    if (!chooseRgbMenuItem(kCopyRgbItem)) return "<no menu>";
    return bytes(program::clipboardTextAfter(before).value_or("<clipboard unchanged>"));
}

// Compares the R,G,B texts that the clipboard item copies with expected.
#define COMPARE_COPIED_RGB(expected)            \
    do {                                        \
        const QByteArray copied = copiedRgb();  \
        if (QTest::currentTestFailed()) return; \
        QCOMPARE(copied, QByteArray(expected)); \
    } while (false)

// Resumes the search, moves over the pattern to at and captures the colour there.
void captureAt(POINT at) {
    program::rightClickAt(onPattern({at.x + 3, at.y}));
    desktop::movePointerTo(onPattern(at).x, onPattern(at).y);
    program::leftClickAt(onPattern(at));
}

std::wstring inWork(const std::string& name) { return session.workDirectory + L"\\" + wide(name); }

std::string bytesOf(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes(4096, '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
}

// Waits until the file at path holds exactly expected (it may appear in steps).
bool fileBecomes(const std::wstring& path, const std::string& expected) {
    return desktop::pumpUntil([&] { return bytesOf(path) == expected; });
}

std::string resourceText(HMODULE module, LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const auto* bytes = static_cast<const char*>(LockResource(loaded));
    return bytes ? std::string(bytes, SizeofResource(module, found)) : std::string();
}

std::string versionString(const std::wstring& path, const wchar_t* name) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return "<no version information>";
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return "<unreadable>";
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\041904B0\\") + name;
    if (!VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0)
        return "<missing>";
    return program::narrow(static_cast<const wchar_t*>(value));
}

void TestKolorica::theProgramCarriesItsResources() {
    HMODULE module = LoadLibraryExW(session.programPath.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    QVERIFY(module != nullptr);
    const std::string manifest = resourceText(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    QVERIFY(manifest.find("Microsoft.Windows.Common-Controls") != std::string::npos);
    QVERIFY(manifest.find("version=\"6.0.0.0\"") != std::string::npos);
    QVERIFY(manifest.find("PerMonitorV2") != std::string::npos);
    QVERIFY(manifest.find(">true/pm<") != std::string::npos);
    QVERIFY(FindResourceW(module, L"IDI_ICON1", RT_GROUP_ICON) != nullptr);
    QCOMPARE(ExtractIconExW(session.programPath.c_str(), -1, nullptr, nullptr, 0), 1u);
    FreeLibrary(module);
    QCOMPARE(versionString(session.programPath, L"ProductName"), std::string("Колорица"));
    QCOMPARE(versionString(session.programPath, L"FileVersion"), std::string("1.0"));
}

void TestKolorica::itStartsWithItsWindow() {
    session.process = std::make_unique<program::Process>(L"\"" + session.programPath + L"\"",
                                                         session.workDirectory);
    // The first start in a fresh Wine prefix sets the prefix up.
    session.main = program::waitForWindow(session.process->id(), kMainTitle, 180000);
    QVERIFY(session.main != nullptr);
    const SIZE client = program::clientSize(session.main);
    QCOMPARE(client.cx, 565);
    QCOMPARE(client.cy, 209);
    QVERIFY((GetWindowLongPtrW(session.main, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    const LONG style = static_cast<LONG>(GetWindowLongPtrW(session.main, GWL_STYLE));
    QVERIFY((style & WS_MINIMIZEBOX) == 0);
    QVERIFY((style & WS_MAXIMIZEBOX) == 0);
    QVERIFY((style & WS_THICKFRAME) == 0);
    // Centred on the work area as a window of the client's size would be, from the frame's
    // top left as Qt places it.
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const RECT frame = program::windowRect(session.main);
    QVERIFY(std::abs(2 * (frame.left + invisibleBorder()) + 565 - (area.left + area.right)) <= 1);
    QVERIFY(std::abs(2 * frame.top + 209 - (area.top + area.bottom)) <= 1);
    session.closedOuterWidth = frame.right - frame.left;
}

void TestKolorica::aLeftPressCapturesTheExactPixel() {
    captureAt(kPixelP);
    // Over other colours (the pattern's, then the program's own window) on the way to the
    // menu: the captured colour stays.
    desktop::movePointerTo(onPattern({150, 40}).x, onPattern({150, 40}).y);
    COMPARE_COPIED_RGB("17,230,111");
}

void TestKolorica::aRightPressResumesTheSearch() {
    captureAt(kPixelP);
    captureAt({150, 40});
    COMPARE_COPIED_RGB("30,60,240");
}

void TestKolorica::aFileExportWritesItsTwoLines() {
    captureAt({150, 40});
    if (!chooseRgbMenuItem(kSaveRgbItem)) return;
    QVERIFY(fileBecomes(inWork("RGB,30,60,240.txt"), "RGB\r\n30,60,240\r\n"));
}

void TestKolorica::aReadOnlyFileOfThatNameIsRefused() {
    const std::wstring path = inWork("RGB,200,100,50.txt");
    desktop::putFile(program::narrow(path), "kept\r\n");
    QVERIFY(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    captureAt({30, 30});
    if (!chooseRgbMenuItem(kSaveRgbItem)) return;
    HWND box = program::waitForWindow(session.process->id(), L"Колорица");
    QVERIFY(box != nullptr);
    // The box may show before it takes the keyboard: then Ctrl+C again, within the deadline.
    const DWORD before = GetClipboardSequenceNumber();
    std::optional<std::string> copied;
    const ULONGLONG deadline = GetTickCount64() + 15000;
    while (!copied && GetTickCount64() < deadline) {
        desktop::pumpUntil([&] { return GetForegroundWindow() == box; }, 3000);
        program::tapKey('C', true);
        copied = program::clipboardTextAfter(before, 3000);
    }
    QCOMPARE(copied.value_or("<clipboard unchanged>"), std::string("File access denied."));
    program::tapKey(VK_RETURN);
    QVERIFY(program::waitForWindowGone(box));
    QCOMPARE(bytesOf(path), std::string("kept\r\n"));
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The panel has appeared: its frame and caption break the even face of the window there.
bool panelShown() {
    const RECT client = program::windowRect(session.main);
    const POINT from = program::clientToScreen(session.main, kPanel.left, kPanel.top);
    const POINT to = program::clientToScreen(session.main, kPanel.right, kPanel.bottom);
    if (to.x > client.right) return false;
    const auto pixels = program::screenPixels({from.x, from.y, to.x, to.y});
    for (const std::uint32_t pixel : pixels)
        if (pixel != pixels.front()) return true;
    return false;
}

void TestKolorica::theSettingsPanelSlidesOpen() {
    program::leftClickAt(program::clientToScreen(session.main, kStrip.x, kStrip.y));
    // 10 pixels a step from the width at start, up to the first width of 738 or more, as Qt
    // measures the outer width.
    const LONG unseen = 2 * invisibleBorder();
    LONG expected = session.closedOuterWidth - unseen;
    while (expected < 738) expected += 10;
    expected += unseen;
    const auto outerWidth = [] {
        const RECT frame = program::windowRect(session.main);
        return frame.right - frame.left;
    };
    QVERIFY(desktop::pumpUntil([&] { return outerWidth() == expected && panelShown(); }));
    QCOMPARE(outerWidth(), expected);
}

void TestKolorica::aThreeByThreeSampleIsTheFlooredMean() {
    const auto radio = [] {
        const POINT from = program::clientToScreen(session.main, kRadio3x3.left, kRadio3x3.top);
        const POINT to = program::clientToScreen(session.main, kRadio3x3.right, kRadio3x3.bottom);
        return program::screenPixels({from.x, from.y, to.x, to.y});
    };
    const auto unchecked = radio();
    program::leftClickAt(
        program::clientToScreen(session.main, kRadio3x3.left + 6, kRadio3x3.top + 8));
    QVERIFY(desktop::pumpUntil([&] { return radio() != unchecked; }));
    captureAt(kBlockCentre);
    COMPARE_COPIED_RGB(kBlockMean);
}

void TestKolorica::theAboutWindowOpensAtItsPlace() {
    program::leftClickAt(program::clientToScreen(session.main, kAboutButton.x, kAboutButton.y));
    HWND about = program::waitForWindow(session.process->id(), L"О программе");
    QVERIFY(about != nullptr);
    const SIZE client = program::clientSize(about);
    QCOMPARE(client.cx, 289);
    QCOMPARE(client.cy, 105);
    const RECT frame = program::windowRect(about);
    QCOMPARE(frame.left + invisibleBorder(), 387);
    QCOMPARE(frame.top, 231);
    PostMessageW(about, WM_CLOSE, 0, 0);
    QVERIFY(program::waitForWindowGone(about));
}

// `kolorica.exe --capture` or `--resume`, run to its end: its status, and what it wrote.
program::Finished command(const wchar_t* option) {
    return program::runToEnd(L"\"" + session.programPath + L"\" " + option, session.workDirectory);
}

// Sends the command; false (and a failure recorded) unless the running program took it,
// silently.
bool commandTaken(const wchar_t* option) {
    const program::Finished sent = command(option);
    VERIFY_OR_FALSE(sent.errors.empty());
    VERIFY_OR_FALSE(sent.exitCode == std::optional<DWORD>(0));
    return true;
}

void TestKolorica::theCommandsCaptureAndResume() {
    // Each command takes effect as a press would: --capture freezes the readouts over the
    // block (a 3 x 3 sample since the case before), which stay through the way to the menu
    // and its click; --resume lets them follow the pointer to the field of Q again.
    if (!commandTaken(L"--resume")) return;
    desktop::movePointerTo(onPattern(kBlockCentre).x, onPattern(kBlockCentre).y);
    if (!commandTaken(L"--capture")) return;
    desktop::movePointerTo(onPattern({150, 40}).x, onPattern({150, 40}).y);
    COMPARE_COPIED_RGB(kBlockMean);

    if (!commandTaken(L"--resume")) return;
    desktop::movePointerTo(onPattern({150, 40}).x, onPattern({150, 40}).y);
    if (!commandTaken(L"--capture")) return;
    COMPARE_COPIED_RGB("30,60,240");
}

void TestKolorica::aSecondInstanceLeavesTheCommandsToTheFirst() {
    auto second = std::make_unique<program::Process>(L"\"" + session.programPath + L"\"",
                                                     session.workDirectory);
    QVERIFY(program::waitForWindow(second->id(), kMainTitle) != nullptr);
    if (!commandTaken(L"--resume")) return;
    desktop::movePointerTo(onPattern(kBlockCentre).x, onPattern(kBlockCentre).y);
    if (!commandTaken(L"--capture")) return;
    // The second window stands over the first: gone before the first one's menu is clicked.
    second.reset();
    desktop::movePointerTo(onPattern({150, 40}).x, onPattern({150, 40}).y);
    COMPARE_COPIED_RGB(kBlockMean);
}

void TestKolorica::closingTheWindowEndsTheProgram() {
    PostMessageW(session.main, WM_CLOSE, 0, 0);
    QCOMPARE(session.process->waitForExit(20000), std::optional<DWORD>(0));
    session.process.reset();
}

void TestKolorica::withoutARunningProgramACommandSaysSo_data() {
    QTest::addColumn<QString>("option");
    QTest::newRow("capture") << "--capture";
    QTest::newRow("resume") << "--resume";
}

void TestKolorica::withoutARunningProgramACommandSaysSo() {
    QFETCH(QString, option);
    const program::Finished sent = command(reinterpret_cast<const wchar_t*>(option.utf16()));
    QCOMPARE(sent.exitCode, std::optional<DWORD>(1));
    const QByteArray errors = bytes(sent.errors);
    QCOMPARE(errors.count('\n'), qsizetype(1));
    QVERIFY2(errors.startsWith("kolorica: " + option.toLatin1() + ": "), errors.constData());
}

// ---------------------------------------------------------------------------------------
// The installer.

std::wstring knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
    CoTaskMemFree(path);
    return result;
}

const wchar_t* const kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\org.kolorica.Kolorica";

std::optional<std::wstring> uninstallValue(const wchar_t* name) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

std::wstring installDirectory() {
    return knownFolder(FOLDERID_LocalAppData) + L"\\Programs\\Колорица";
}
std::wstring startMenuEntry() { return knownFolder(FOLDERID_Programs) + L"\\Колорица.lnk"; }
bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void TestKolorica::theSilentInstallPutsEverythingInPlace() {
    if (session.installerPath.empty()) QSKIP("no installer given");
    program::Process installer(L"\"" + session.installerPath + L"\" /S", L"");
    QCOMPARE(installer.waitForExit(180000), std::optional<DWORD>(0));
    for (const wchar_t* name : {L"kolorica.exe", L"README.txt", L"LICENSE.txt", L"uninstall.exe"})
        QVERIFY2(exists(installDirectory() + L"\\" + name), program::narrow(name).c_str());
    QVERIFY(exists(startMenuEntry()));
    QCOMPARE(program::narrow(uninstallValue(L"DisplayName").value_or(L"<missing>")),
             std::string("Колорица"));
    QCOMPARE(program::narrow(uninstallValue(L"DisplayVersion").value_or(L"<missing>")),
             std::string("1.0"));
    QCOMPARE(program::narrow(uninstallValue(L"UninstallString").value_or(L"<missing>")),
             program::narrow(L"\"" + installDirectory() + L"\\uninstall.exe\""));
}

// A visible main window of a process whose program file is path.
HWND mainWindowOf(const std::wstring& path) {
    struct Search {
        const std::wstring* path;
        HWND found = nullptr;
    } search{&path};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* s = reinterpret_cast<Search*>(parameter);
            if (!IsWindowVisible(window) || program::windowTitle(window) != kMainTitle) return TRUE;
            DWORD id = 0;
            GetWindowThreadProcessId(window, &id);
            HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
            if (!process) return TRUE;
            wchar_t image[MAX_PATH];
            DWORD size = MAX_PATH;
            const bool same =
                QueryFullProcessImageNameW(process, 0, image, &size) &&
                CompareStringOrdinal(image, -1, s->path->c_str(), -1, TRUE) == CSTR_EQUAL;
            CloseHandle(process);
            if (!same) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void TestKolorica::theStartMenuEntryStartsTheInstalledProgram() {
    if (session.installerPath.empty()) QSKIP("no installer given");
    // What the shell does with the entry: its program, started in its working directory.
    IShellLinkW* link = nullptr;
    QVERIFY(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IShellLinkW, reinterpret_cast<void**>(&link))));
    IPersistFile* file = nullptr;
    wchar_t target[MAX_PATH] = L"";
    wchar_t directory[MAX_PATH] = L"";
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        if (QTest::qVerify(SUCCEEDED(file->Load(startMenuEntry().c_str(), STGM_READ)),
                           "the Start-menu entry loads", "", __FILE__, __LINE__)) {
            // From the item list: Wine's GetPath gives the path in the ANSI code page.
            PIDLIST_ABSOLUTE item = nullptr;
            if (SUCCEEDED(link->GetIDList(&item)) && item) {
                SHGetPathFromIDListW(item, target);
                CoTaskMemFree(item);
            }
            link->GetWorkingDirectory(directory, MAX_PATH);
        }
        file->Release();
    }
    link->Release();
    if (QTest::currentTestFailed()) return;
    QCOMPARE(program::narrow(directory), program::narrow(knownFolder(FOLDERID_Documents)));
    session.process =
        std::make_unique<program::Process>(L"\"" + std::wstring(target) + L"\"", directory);
    const std::wstring installed = installDirectory() + L"\\kolorica.exe";
    HWND window = nullptr;
    QVERIFY(
        desktop::pumpUntil([&] { return (window = mainWindowOf(installed)) != nullptr; }, 60000));
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    QCOMPARE(id, session.process->id());
    session.main = window;
    // Started in the user's documents: a file export lands there.
    captureAt(kPixelP);
    if (!chooseRgbMenuItem(kSaveRgbItem)) return;
    const std::wstring exported = knownFolder(FOLDERID_Documents) + L"\\RGB,17,230,111.txt";
    const bool written = fileBecomes(exported, "RGB\r\n17,230,111\r\n");
    DeleteFileW(exported.c_str());
    QVERIFY(written);
    PostMessageW(window, WM_CLOSE, 0, 0);
    QCOMPARE(session.process->waitForExit(20000), std::optional<DWORD>(0));
    session.process.reset();
}

// The installed program started as the Start-menu entry would; nullptr when its main window
// does not come up.
std::unique_ptr<program::Process> startInstalledProgram() {
    const std::wstring installed = installDirectory() + L"\\kolorica.exe";
    auto process = std::make_unique<program::Process>(L"\"" + installed + L"\"",
                                                      knownFolder(FOLDERID_Documents));
    if (!desktop::pumpUntil([&] { return mainWindowOf(installed) != nullptr; }, 60000))
        return nullptr;
    return process;
}

LONGLONG fileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The silent installer, waited for: its exit status.
std::optional<DWORD> installSilently() {
    program::Process installer(L"\"" + session.installerPath + L"\" /S", L"");
    return installer.waitForExit(180000);
}

// The uninstaller run as the copy that it starts of itself in the temporary folder, waited
// for: the uninstaller itself returns at once, without the copy's status.
std::optional<DWORD> uninstallInPlace() {
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    const std::wstring copy = std::wstring(temporary) + L"kolorica-uninstall-copy.exe";
    if (!CopyFileW((installDirectory() + L"\\uninstall.exe").c_str(), copy.c_str(), FALSE))
        return std::nullopt;
    std::optional<DWORD> status;
    {
        program::Process uninstaller(L"\"" + copy + L"\" /S _?=" + installDirectory(), L"");
        status = uninstaller.waitForExit(60000);
    }
    DeleteFileW(copy.c_str());
    return status;
}

bool nothingInstalledLeft() {
    return !exists(installDirectory()) && !exists(startMenuEntry()) &&
           !uninstallValue(L"DisplayName");
}

// Presses the default button (ID 1: "next", "uninstall", OK, "close") of every enabled
// dialog that another process than this one and the program shows, until done holds.
bool pressDialogButtonsUntil(DWORD program, const std::function<bool()>& done) {
    return desktop::pumpUntil(
        [&] {
            EnumWindows(
                [](HWND window, LPARAM parameter) -> BOOL {
                    const DWORD skipped = static_cast<DWORD>(parameter);
                    wchar_t name[16] = L"";
                    DWORD owner = 0;
                    GetWindowThreadProcessId(window, &owner);
                    if (owner == GetCurrentProcessId() || owner == skipped ||
                        !IsWindowVisible(window) || !GetClassNameW(window, name, 16) ||
                        std::wstring(name) != L"#32770")
                        return TRUE;
                    HWND button = GetDlgItem(window, 1);
                    if (button && IsWindowEnabled(button) && IsWindowVisible(button))
                        PostMessageW(button, BM_CLICK, 0, 0);
                    return TRUE;
                },
                static_cast<LPARAM>(program));
            return done();
        },
        120000);
}

void TestKolorica::installingOverTheRunningProgramReplacesIt() {
    if (session.installerPath.empty()) QSKIP("no installer given");
    // Bytes after a program's image do not stop it from running; the install must drop them.
    const std::wstring installed = installDirectory() + L"\\kolorica.exe";
    const LONGLONG size = fileSize(installed);
    HANDLE file =
        CreateFileW(installed.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(file != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "extra", 5, &written, nullptr);
    CloseHandle(file);
    QCOMPARE(fileSize(installed), size + 5);
    const auto running = startInstalledProgram();
    QVERIFY(running);
    QCOMPARE(installSilently(), std::optional<DWORD>(0));
    QCOMPARE(running->waitForExit(20000), std::optional<DWORD>(0));  // closed, not killed
    QCOMPARE(fileSize(installed), size);
}

void TestKolorica::aProgramThatDoesNotCloseStopsBoth() {
    if (session.installerPath.empty()) QSKIP("no installer given");
    // The program's mutex, held here: a running program whose window cannot be found.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"org.kolorica.Kolorica");
    QVERIFY(mutex != nullptr);
    const std::optional<DWORD> installed = installSilently();
    const std::optional<DWORD> uninstalled = uninstallInPlace();
    CloseHandle(mutex);
    QCOMPARE(installed, std::optional<DWORD>(2));
    QCOMPARE(uninstalled, std::optional<DWORD>(2));
    for (const wchar_t* name : {L"kolorica.exe", L"README.txt", L"LICENSE.txt", L"uninstall.exe"})
        QVERIFY2(exists(installDirectory() + L"\\" + name), program::narrow(name).c_str());
    QVERIFY(exists(startMenuEntry()));
    QVERIFY(uninstallValue(L"DisplayName").has_value());
}

void TestKolorica::theSilentUninstallClosesTheProgramAndRemovesEverything() {
    if (session.installerPath.empty()) QSKIP("no installer given");
    const auto running = startInstalledProgram();
    QVERIFY(running);
    const auto command = uninstallValue(L"QuietUninstallString");
    QVERIFY(command.has_value());
    program::Process uninstaller(*command, L"");
    QVERIFY(uninstaller.waitForExit(60000).has_value());
    // The uninstaller goes on from a copy of itself in the temporary folder.
    QCOMPARE(running->waitForExit(60000), std::optional<DWORD>(0));
    QVERIFY(desktop::pumpUntil(nothingInstalledLeft, 60000));
    QVERIFY(!exists(installDirectory()));
    QVERIFY(!exists(startMenuEntry()));
    QVERIFY(!uninstallValue(L"DisplayName").has_value());
}

void TestKolorica::theInteractiveUninstallAsksAndClosesTheProgram() {
    if (session.installerPath.empty()) QSKIP("no installer given");
    QCOMPARE(installSilently(), std::optional<DWORD>(0));
    const auto running = startInstalledProgram();
    QVERIFY(running);
    const auto command = uninstallValue(L"UninstallString");
    QVERIFY(command.has_value());
    program::Process uninstaller(*command, L"");
    // The confirmation page, the question whether to close the program, the last page.
    QVERIFY(pressDialogButtonsUntil(running->id(), [&] {
        return WaitForSingleObject(running->handle(), 0) == WAIT_OBJECT_0 && nothingInstalledLeft();
    }));
    QCOMPARE(running->waitForExit(0), std::optional<DWORD>(0));
}

void TestKolorica::aFileThatCannotBeRemovedKeepsTheUninstaller() {
    if (session.installerPath.empty()) QSKIP("no installer given");
    QCOMPARE(installSilently(), std::optional<DWORD>(0));
    // Held open without sharing its deletion, as a viewer of the file might.
    const std::wstring readme = installDirectory() + L"\\README.txt";
    HANDLE held = CreateFileW(readme.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    const std::optional<DWORD> status = uninstallInPlace();
    const bool kept = exists(readme) && exists(installDirectory() + L"\\uninstall.exe") &&
                      uninstallValue(L"UninstallString").has_value();
    CloseHandle(held);
    QCOMPARE(status, std::optional<DWORD>(2));
    QVERIFY(kept);
    // Tried again, it removes the rest.
    const auto command = uninstallValue(L"QuietUninstallString");
    QVERIFY(command.has_value());
    program::Process again(*command, L"");
    QVERIFY(again.waitForExit(60000).has_value());
    QVERIFY(desktop::pumpUntil(nothingInstalledLeft, 60000));
}

// ---------------------------------------------------------------------------------------
// Figures for the benchmark (scripts/windows-bench.sh): CPU under a steady stream of motions
// and the time from a jump of the pointer to the new colour in the swatch.

double cpuSeconds(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
    const auto seconds = [](const FILETIME& time) {
        return static_cast<double>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
}

double now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// CPU seconds of a Linux process (Wine's server) from its /proc entry, which Wine shows on
// its Z: drive; -1 when it cannot be read.
double linuxCpuSeconds(const std::wstring& pid) {
    if (pid.empty()) return -1;
    FILE* file = _wfopen((L"Z:\\proc\\" + pid + L"\\stat").c_str(), L"r");
    if (!file) return -1;
    char text[1024] = "";
    const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = 0;
    // After the name in parentheses: the state, then utime and stime as fields 12 and 13.
    const char* rest = std::strrchr(text, ')');
    unsigned long long utime = 0, stime = 0;
    if (!rest || std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                             &utime, &stime) != 2)
        return -1;
    return static_cast<double>(utime + stime) / 100;  // clock ticks of Linux's USER_HZ
}

int runBenchmark(const std::wstring& wineserverPid) {
    session.process = std::make_unique<program::Process>(L"\"" + session.programPath + L"\"",
                                                         session.workDirectory);
    session.main = program::waitForWindow(session.process->id(), kMainTitle, 180000);
    if (!session.main) {
        std::printf("no window\n");
        return 1;
    }
    timeBeginPeriod(1);
    // Motions at 250 a second along the rows of the pattern, 2,500 of them.
    constexpr int kMotions = 2500;
    constexpr double kPeriod = 1.0 / 250;
    desktop::movePointerTo(kPattern.x, kPattern.y);
    desktop::pumpUntil([] { return false; }, 500);
    const double cpuBefore = cpuSeconds(session.process->handle());
    const double serverBefore = linuxCpuSeconds(wineserverPid);
    const double start = now();
    for (int i = 0; i < kMotions; ++i) {
        const int row = (i / kPattern.width) % kPattern.height;
        const int column = i % kPattern.width;
        desktop::movePointerTo(kPattern.x + (row % 2 ? kPattern.width - 1 - column : column),
                               kPattern.y + row);
        const double due = start + (i + 1) * kPeriod;
        desktop::pumpUntil([&] { return now() >= due; },
                           static_cast<unsigned>(std::max(0.0, (due - now()) * 1000) + 1));
    }
    const double wall = now() - start;
    const double cpu = cpuSeconds(session.process->handle()) - cpuBefore;
    const double server = linuxCpuSeconds(wineserverPid) - serverBefore;
    std::printf(
        "stream: %d motions in %.2f s, kolorica.exe CPU %.1f ms per 1,000 motions "
        "(%.1f %% of a core)\n",
        kMotions, wall, cpu * 1000 / (kMotions / 1000.0), 100 * cpu / wall);
    // The server's share includes this driver's SendInput calls and the pattern's painting.
    if (serverBefore >= 0 && server >= 0)
        std::printf("stream: wineserver CPU %.1f ms per 1,000 motions (%.1f %% of a core)\n",
                    server * 1000 / (kMotions / 1000.0), 100 * server / wall);

    // Jumps between colour A and colour Q; the swatch's middle is read from the screen.
    const POINT swatch = program::clientToScreen(session.main, 4 + 4 + 74, 4 + 16 + 20);
    std::vector<double> latencies;
    for (int jump = 0; jump < 40; ++jump) {
        const bool toQ = jump % 2 == 0;
        const POINT at = onPattern(toQ ? POINT{150 + jump, 40} : POINT{30 + jump, 40});
        const std::uint32_t colour = toQ ? kQ : kA;
        const double sent = now();
        desktop::movePointerTo(at.x, at.y);
        bool seen = false;
        desktop::pumpUntil(
            [&] {
                return seen =
                           program::screenPixels({swatch.x, swatch.y, swatch.x + 1, swatch.y + 1})
                               .front() == colour;
            },
            5000);
        if (seen) latencies.push_back((now() - sent) * 1000);
    }
    timeEndPeriod(1);
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        std::printf("latency: the swatch never showed the new colour\n");
        return 1;
    }
    std::printf("latency: %zu jumps, median %.1f ms, max %.1f ms\n", latencies.size(),
                latencies[latencies.size() / 2], latencies.back());
    PostMessageW(session.main, WM_CLOSE, 0, 0);
    session.process->waitForExit(20000);
    session.process.reset();
    return 0;
}

int wmain(int argc, wchar_t* argv[]) {
    platform::win32::declarePerMonitorDpiAwareness();
    const bool benchmark = argc > 1 && std::wstring(argv[1]) == L"--bench";
    if (benchmark) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: tst_kolorica PROGRAM.exe WORK_DIR [INSTALLER.exe]\n"
                     "       tst_kolorica --bench PROGRAM.exe WORK_DIR [WINESERVER_PID]\n");
        return 2;
    }
    session.programPath = argv[1];
    session.workDirectory = argv[2];
    if (argc > 3 && !benchmark) session.installerPath = argv[3];
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    desktop::parkSystemPointer();
    session.pattern = std::make_unique<desktop::PaintedWindow>(kPattern, patternColour);
    if (benchmark) return runBenchmark(argc > 3 ? argv[3] : L"");

    // The results on standard output even without a console (as under Wine), where Qt Test
    // would otherwise hand them to the debugger.
    qputenv("QT_FORCE_STDERR_LOGGING", "1");
    // Qt Test's own options are not taken: the arguments are the program's.
    TestKolorica test;
    char name[] = "tst_kolorica";
    char* qtArguments[] = {name, nullptr};
    const int status = QTest::qExec(&test, 1, qtArguments);
    session.process.reset();
    session.pattern.reset();
    return status;
}

#include "tst_kolorica.moc"
