// The real kolorica.exe end to end, driven from this process with SendInput over a window of
// known colours (Windows, or Wine on a private X server): the readouts are read through the
// program's own exports, the clipboard and the files. Then the installer's silent install,
// a start from the Start-menu entry, installing and uninstalling while the program runs, and
// the silent uninstall.
//   tst_kolorica.exe PROGRAM.exe WORK_DIR [INSTALLER.exe]

// <windows.h> before the shell's headers, which need it.
#include "platform/win32/windows_api.h"
// The shell and the timer.
#include <shellapi.h>
#include <shlobj.h>
#include <timeapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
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
const std::string kBlockMean = "94,107,95";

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

// Opens the RGB group's menu and chooses its item-th entry with the keyboard.
bool chooseRgbMenuItem(check::Context& t, int item) {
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
    if (!CHECK(t, shown)) return false;
    // Keys go to the active window's thread, and Qt hands them to its open menu from there:
    // the program must be active before they are sent, or they reach another window.
    if (!CHECK(t, desktop::pumpUntil([&] { return program::isActive(id); }))) return false;
    for (int step = 0; step < item; ++step) program::tapKey(VK_DOWN);
    program::tapKey(VK_RETURN);
    return CHECK(t, desktop::pumpUntil([&] { return !program::showsMenu(id); }));
}

// The R,G,B texts the program shows, through its clipboard item.
std::string copiedRgb(check::Context& t) {
    const DWORD before = GetClipboardSequenceNumber();
    if (!chooseRgbMenuItem(t, kCopyRgbItem)) return "<no menu>";
    return program::clipboardTextAfter(before).value_or("<clipboard unchanged>");
}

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

void theProgramCarriesItsResources(check::Context& t) {
    HMODULE module = LoadLibraryExW(session.programPath.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!CHECK(t, module != nullptr)) return;
    const std::string manifest = resourceText(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    t.row("manifest");
    CHECK(t, manifest.find("Microsoft.Windows.Common-Controls") != std::string::npos);
    CHECK(t, manifest.find("version=\"6.0.0.0\"") != std::string::npos);
    CHECK(t, manifest.find("PerMonitorV2") != std::string::npos);
    CHECK(t, manifest.find(">true/pm<") != std::string::npos);
    t.row("icon");
    CHECK(t, FindResourceW(module, L"IDI_ICON1", RT_GROUP_ICON) != nullptr);
    CHECK_EQ(t, ExtractIconExW(session.programPath.c_str(), -1, nullptr, nullptr, 0), 1u);
    FreeLibrary(module);
    t.row("version");
    CHECK_EQ(t, versionString(session.programPath, L"ProductName"), std::string("Колорица"));
    CHECK_EQ(t, versionString(session.programPath, L"FileVersion"), std::string("1.0"));
}

void itStartsWithItsWindow(check::Context& t) {
    session.process = std::make_unique<program::Process>(L"\"" + session.programPath + L"\"",
                                                         session.workDirectory);
    // The first start in a fresh Wine prefix sets the prefix up.
    session.main = program::waitForWindow(session.process->id(), kMainTitle, 180000);
    if (!CHECK(t, session.main != nullptr)) return;
    const SIZE client = program::clientSize(session.main);
    CHECK_EQ(t, client.cx, 565);
    CHECK_EQ(t, client.cy, 209);
    CHECK(t, (GetWindowLongPtrW(session.main, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    const LONG style = static_cast<LONG>(GetWindowLongPtrW(session.main, GWL_STYLE));
    CHECK(t, (style & WS_MINIMIZEBOX) == 0);
    CHECK(t, (style & WS_MAXIMIZEBOX) == 0);
    CHECK(t, (style & WS_THICKFRAME) == 0);
    // Centred on the work area as a window of the client's size would be, from the frame's
    // top left as Qt places it.
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const RECT frame = program::windowRect(session.main);
    CHECK(t, std::abs(2 * (frame.left + invisibleBorder()) + 565 - (area.left + area.right)) <= 1);
    CHECK(t, std::abs(2 * frame.top + 209 - (area.top + area.bottom)) <= 1);
    session.closedOuterWidth = frame.right - frame.left;
}

void aLeftPressCapturesTheExactPixel(check::Context& t) {
    captureAt(kPixelP);
    // Over other colours (the pattern's, then the program's own window) on the way to the
    // menu: the captured colour stays.
    desktop::movePointerTo(onPattern({150, 40}).x, onPattern({150, 40}).y);
    CHECK_EQ(t, copiedRgb(t), std::string("17,230,111"));
}

void aRightPressResumesTheSearch(check::Context& t) {
    captureAt(kPixelP);
    captureAt({150, 40});
    CHECK_EQ(t, copiedRgb(t), std::string("30,60,240"));
}

void aFileExportWritesItsTwoLines(check::Context& t) {
    captureAt({150, 40});
    if (!chooseRgbMenuItem(t, kSaveRgbItem)) return;
    CHECK(t, fileBecomes(inWork("RGB,30,60,240.txt"), "RGB\r\n30,60,240\r\n"));
}

void aReadOnlyFileOfThatNameIsRefused(check::Context& t) {
    const std::wstring path = inWork("RGB,200,100,50.txt");
    desktop::putFile(program::narrow(path), "kept\r\n");
    if (!CHECK(t, SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY))) return;
    captureAt({30, 30});
    if (!chooseRgbMenuItem(t, kSaveRgbItem)) return;
    HWND box = program::waitForWindow(session.process->id(), L"Колорица");
    if (!CHECK(t, box != nullptr)) return;
    // The box may show before it takes the keyboard: then Ctrl+C again, within the deadline.
    const DWORD before = GetClipboardSequenceNumber();
    std::optional<std::string> copied;
    const ULONGLONG deadline = GetTickCount64() + 15000;
    while (!copied && GetTickCount64() < deadline) {
        desktop::pumpUntil([&] { return GetForegroundWindow() == box; }, 3000);
        program::tapKey('C', true);
        copied = program::clipboardTextAfter(before, 3000);
    }
    CHECK_EQ(t, copied.value_or("<clipboard unchanged>"), std::string("File access denied."));
    program::tapKey(VK_RETURN);
    CHECK(t, program::waitForWindowGone(box));
    CHECK_EQ(t, bytesOf(path), std::string("kept\r\n"));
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

void theSettingsPanelSlidesOpen(check::Context& t) {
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
    CHECK(t, desktop::pumpUntil([&] { return outerWidth() == expected && panelShown(); }));
    CHECK_EQ(t, outerWidth(), expected);
}

void aThreeByThreeSampleIsTheFlooredMean(check::Context& t) {
    const auto radio = [] {
        const POINT from = program::clientToScreen(session.main, kRadio3x3.left, kRadio3x3.top);
        const POINT to = program::clientToScreen(session.main, kRadio3x3.right, kRadio3x3.bottom);
        return program::screenPixels({from.x, from.y, to.x, to.y});
    };
    const auto unchecked = radio();
    program::leftClickAt(
        program::clientToScreen(session.main, kRadio3x3.left + 6, kRadio3x3.top + 8));
    if (!CHECK(t, desktop::pumpUntil([&] { return radio() != unchecked; }))) return;
    captureAt(kBlockCentre);
    CHECK_EQ(t, copiedRgb(t), kBlockMean);
}

void theAboutWindowOpensAtItsPlace(check::Context& t) {
    program::leftClickAt(program::clientToScreen(session.main, kAboutButton.x, kAboutButton.y));
    HWND about = program::waitForWindow(session.process->id(), L"О программе");
    if (!CHECK(t, about != nullptr)) return;
    const SIZE client = program::clientSize(about);
    CHECK_EQ(t, client.cx, 289);
    CHECK_EQ(t, client.cy, 105);
    const RECT frame = program::windowRect(about);
    CHECK_EQ(t, frame.left + invisibleBorder(), 387);
    CHECK_EQ(t, frame.top, 231);
    PostMessageW(about, WM_CLOSE, 0, 0);
    CHECK(t, program::waitForWindowGone(about));
}

void closingTheWindowEndsTheProgram(check::Context& t) {
    PostMessageW(session.main, WM_CLOSE, 0, 0);
    CHECK_EQ(t, session.process->waitForExit(20000), std::optional<DWORD>(0));
    session.process.reset();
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

void theSilentInstallPutsEverythingInPlace(check::Context& t) {
    program::Process installer(L"\"" + session.installerPath + L"\" /S", L"");
    CHECK_EQ(t, installer.waitForExit(180000), std::optional<DWORD>(0));
    for (const wchar_t* name : {L"kolorica.exe", L"README.txt", L"LICENSE.txt", L"uninstall.exe"}) {
        t.row(program::narrow(name));
        CHECK(t, exists(installDirectory() + L"\\" + name));
    }
    t.row("");
    CHECK(t, exists(startMenuEntry()));
    CHECK_EQ(t, program::narrow(uninstallValue(L"DisplayName").value_or(L"<missing>")),
             std::string("Колорица"));
    CHECK_EQ(t, program::narrow(uninstallValue(L"DisplayVersion").value_or(L"<missing>")),
             std::string("1.0"));
    CHECK_EQ(t, program::narrow(uninstallValue(L"UninstallString").value_or(L"<missing>")),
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

void theStartMenuEntryStartsTheInstalledProgram(check::Context& t) {
    // What the shell does with the entry: its program, started in its working directory.
    IShellLinkW* link = nullptr;
    if (!CHECK(t, SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IShellLinkW, reinterpret_cast<void**>(&link)))))
        return;
    IPersistFile* file = nullptr;
    wchar_t target[MAX_PATH] = L"";
    wchar_t directory[MAX_PATH] = L"";
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        if (CHECK(t, SUCCEEDED(file->Load(startMenuEntry().c_str(), STGM_READ)))) {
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
    CHECK_EQ(t, program::narrow(directory), program::narrow(knownFolder(FOLDERID_Documents)));
    session.process =
        std::make_unique<program::Process>(L"\"" + std::wstring(target) + L"\"", directory);
    const std::wstring installed = installDirectory() + L"\\kolorica.exe";
    HWND window = nullptr;
    CHECK(t,
          desktop::pumpUntil([&] { return (window = mainWindowOf(installed)) != nullptr; }, 60000));
    if (!window) return;
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    CHECK_EQ(t, id, session.process->id());
    session.main = window;
    // Started in the user's documents: a file export lands there.
    captureAt(kPixelP);
    if (chooseRgbMenuItem(t, kSaveRgbItem)) {
        const std::wstring file = knownFolder(FOLDERID_Documents) + L"\\RGB,17,230,111.txt";
        CHECK(t, fileBecomes(file, "RGB\r\n17,230,111\r\n"));
        DeleteFileW(file.c_str());
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    CHECK_EQ(t, session.process->waitForExit(20000), std::optional<DWORD>(0));
    session.process.reset();
}

// The installed program started as the Start-menu entry would, with its main window up.
std::unique_ptr<program::Process> startInstalledProgram(check::Context& t) {
    const std::wstring installed = installDirectory() + L"\\kolorica.exe";
    auto process = std::make_unique<program::Process>(L"\"" + installed + L"\"",
                                                      knownFolder(FOLDERID_Documents));
    CHECK(t, desktop::pumpUntil([&] { return mainWindowOf(installed) != nullptr; }, 60000));
    return process;
}

LONGLONG fileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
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

void installingOverARunningProgramReplacesIt(check::Context& t) {
    // Bytes after a program's image do not stop it from running; the install must drop them.
    const std::wstring installed = installDirectory() + L"\\kolorica.exe";
    const LONGLONG size = fileSize(installed);
    {
        HANDLE file =
            CreateFileW(installed.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (!CHECK(t, file != INVALID_HANDLE_VALUE)) return;
        DWORD written = 0;
        WriteFile(file, "extra", 5, &written, nullptr);
        CloseHandle(file);
    }
    CHECK_EQ(t, fileSize(installed), size + 5);
    auto running = startInstalledProgram(t);
    program::Process installer(L"\"" + session.installerPath + L"\" /S", L"");
    CHECK_EQ(t, installer.waitForExit(180000), std::optional<DWORD>(0));
    CHECK_EQ(t, running->waitForExit(20000), std::optional<DWORD>(0));  // closed, not killed
    CHECK_EQ(t, fileSize(installed), size);
}

void aProgramThatDoesNotCloseStopsBothWithNothingChanged(check::Context& t) {
    // The program's mutex, held here: a running program whose window cannot be found.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"org.kolorica.Kolorica");
    if (!CHECK(t, mutex != nullptr)) return;
    t.row("install");
    program::Process installer(L"\"" + session.installerPath + L"\" /S", L"");
    CHECK_EQ(t, installer.waitForExit(180000), std::optional<DWORD>(2));
    t.row("uninstall");
    CHECK_EQ(t, uninstallInPlace(), std::optional<DWORD>(2));
    t.row("");
    CloseHandle(mutex);
    for (const wchar_t* name : {L"kolorica.exe", L"README.txt", L"LICENSE.txt", L"uninstall.exe"}) {
        t.row(program::narrow(name));
        CHECK(t, exists(installDirectory() + L"\\" + name));
    }
    t.row("");
    CHECK(t, exists(startMenuEntry()));
    CHECK(t, uninstallValue(L"DisplayName").has_value());
}

bool nothingInstalledLeft() {
    return !exists(installDirectory()) && !exists(startMenuEntry()) &&
           !uninstallValue(L"DisplayName");
}

void theSilentUninstallClosesTheProgramAndRemovesEverything(check::Context& t) {
    auto running = startInstalledProgram(t);
    const auto command = uninstallValue(L"QuietUninstallString");
    if (!CHECK(t, command.has_value())) return;
    program::Process uninstaller(*command, L"");
    CHECK(t, uninstaller.waitForExit(60000).has_value());
    // The uninstaller goes on from a copy of itself in the temporary folder.
    CHECK_EQ(t, running->waitForExit(60000), std::optional<DWORD>(0));
    CHECK(t, desktop::pumpUntil(nothingInstalledLeft, 60000));
    CHECK(t, !exists(installDirectory()));
    CHECK(t, !exists(startMenuEntry()));
    CHECK(t, !uninstallValue(L"DisplayName").has_value());
}

// Presses the default button (ID 1: "next", "uninstall", OK, "close") of every enabled
// dialog that another process than this one and the program shows, until done holds.
bool pressDialogButtonsUntil(DWORD program, const std::function<bool()>& done) {
    struct Search {
        DWORD program;
        int pressed = 0;
    } search{program};
    return desktop::pumpUntil(
        [&] {
            EnumWindows(
                [](HWND window, LPARAM parameter) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(parameter);
                    wchar_t name[16] = L"";
                    DWORD owner = 0;
                    GetWindowThreadProcessId(window, &owner);
                    if (owner == GetCurrentProcessId() || owner == s->program ||
                        !IsWindowVisible(window) || !GetClassNameW(window, name, 16) ||
                        std::wstring(name) != L"#32770")
                        return TRUE;
                    HWND button = GetDlgItem(window, 1);
                    if (button && IsWindowEnabled(button) && IsWindowVisible(button)) {
                        PostMessageW(button, BM_CLICK, 0, 0);
                        ++s->pressed;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            return done();
        },
        120000);
}

void theInteractiveUninstallAsksAndClosesTheProgram(check::Context& t) {
    program::Process installer(L"\"" + session.installerPath + L"\" /S", L"");
    if (!CHECK_EQ(t, installer.waitForExit(180000), std::optional<DWORD>(0))) return;
    auto running = startInstalledProgram(t);
    const auto command = uninstallValue(L"UninstallString");
    if (!CHECK(t, command.has_value())) return;
    program::Process uninstaller(*command, L"");
    // The confirmation page, the question whether to close the program, the last page.
    CHECK(t, pressDialogButtonsUntil(running->id(), [&] {
              return WaitForSingleObject(running->handle(), 0) == WAIT_OBJECT_0 &&
                     nothingInstalledLeft();
          }));
    CHECK_EQ(t, running->waitForExit(0), std::optional<DWORD>(0));
    CHECK(t, nothingInstalledLeft());
}

void aFileThatCannotBeRemovedKeepsTheUninstaller(check::Context& t) {
    program::Process installer(L"\"" + session.installerPath + L"\" /S", L"");
    if (!CHECK_EQ(t, installer.waitForExit(180000), std::optional<DWORD>(0))) return;
    // Held open without sharing its deletion, as a viewer of the file might.
    const std::wstring readme = installDirectory() + L"\\README.txt";
    HANDLE held = CreateFileW(readme.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (!CHECK(t, held != INVALID_HANDLE_VALUE)) return;
    CHECK_EQ(t, uninstallInPlace(), std::optional<DWORD>(2));
    CHECK(t, exists(readme));
    CHECK(t, exists(installDirectory() + L"\\uninstall.exe"));
    CHECK(t, uninstallValue(L"UninstallString").has_value());
    CloseHandle(held);
    // Tried again, it removes the rest.
    const auto command = uninstallValue(L"QuietUninstallString");
    if (!CHECK(t, command.has_value())) return;
    program::Process again(*command, L"");
    CHECK(t, again.waitForExit(60000).has_value());
    CHECK(t, desktop::pumpUntil(nothingInstalledLeft, 60000));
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

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    desktop::reportCrashes();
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

    check::Suite suite;
    suite.add("the program carries its icon, manifest and version", theProgramCarriesItsResources);
    suite.add("it starts with its window centred, topmost, 565 x 209", itStartsWithItsWindow);
    suite.add("a left press captures the exact pixel at 1 x 1", aLeftPressCapturesTheExactPixel);
    suite.add("a right press resumes the search", aRightPressResumesTheSearch);
    suite.add("a file export writes its two lines", aFileExportWritesItsTwoLines);
    suite.add("a read-only file of that name shows \"File access denied.\"",
              aReadOnlyFileOfThatNameIsRefused);
    suite.add("the settings panel slides open by steps of 10", theSettingsPanelSlidesOpen);
    suite.add("a 3 x 3 sample is the floored mean of the square",
              aThreeByThreeSampleIsTheFlooredMean);
    suite.add("the about window opens at 387, 231 with 289 x 105", theAboutWindowOpensAtItsPlace);
    suite.add("closing the window ends the program", closingTheWindowEndsTheProgram);
    if (!session.installerPath.empty()) {
        suite.add("the silent install puts the program, its entries and the uninstaller in place",
                  theSilentInstallPutsEverythingInPlace);
        suite.add("the Start-menu entry starts the installed program in the documents",
                  theStartMenuEntryStartsTheInstalledProgram);
        suite.add("installing over the running program closes and replaces it",
                  installingOverARunningProgramReplacesIt);
        suite.add("a program that does not close stops both with status 2, nothing changed",
                  aProgramThatDoesNotCloseStopsBothWithNothingChanged);
        suite.add("the silent uninstall closes the running program and removes everything",
                  theSilentUninstallClosesTheProgramAndRemovesEverything);
        suite.add("the interactive uninstall asks, closes the running program, removes all",
                  theInteractiveUninstallAsksAndClosesTheProgram);
        suite.add("a file that cannot be removed keeps the uninstaller and its entry",
                  aFileThatCannotBeRemovedKeepsTheUninstaller);
    }
    const int status = suite.run();
    session.process.reset();
    session.pattern.reset();
    return status;
}
