#include "platform/win32/win32_screen.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/win32/windows_api.h"

namespace platform::win32 {

namespace {

// A function of a system DLL that older Windows versions lack, looked up at run time so that
// the program still starts there.
template <typename Function>
Function systemFunction(HMODULE module, const char* name) {
    if (!module) return nullptr;
    // Through void (*)(), the one function pointer type GCC lets any other be cast from.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The bounding box of all monitors, in screen coordinates.
struct Desktop {
    std::int64_t left, top, right, bottom;
};

Desktop virtualDesktop() {
    const std::int64_t left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const std::int64_t top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    return {left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN),
            top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// A 32-bit DIB pixel is 0xXXRRGGBB in memory order B, G, R, X; the picker wants 0x00BBGGRR.
Pixel fromDib(std::uint32_t value) {
    return ((value & 0xFFu) << 16) | (value & 0xFF00u) | ((value >> 16) & 0xFFu);
}

}  // namespace

bool declarePerMonitorDpiAwareness() {
    // DPI_AWARENESS_PER_MONITOR_AWARE, and PROCESS_PER_MONITOR_DPI_AWARE of shcore.
    constexpr int kPerMonitorAware = 2;

    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using SetContext = BOOL(WINAPI*)(HANDLE);
    using GetContext = HANDLE(WINAPI*)();
    using AwarenessOf = int(WINAPI*)(HANDLE);
    if (auto setContext = systemFunction<SetContext>(user32, "SetProcessDpiAwarenessContext")) {
        // Per monitor version 2 (-4), or version 1 (-3) where version 2 is unknown (Wine 8).
        if (!setContext(reinterpret_cast<HANDLE>(-4)) && GetLastError() == ERROR_INVALID_PARAMETER)
            setContext(reinterpret_cast<HANDLE>(-3));
        // Also refused when declared already (by Qt 6, a manifest, or Wine by default): what
        // counts is the awareness now in force.
        const auto threadContext =
            systemFunction<GetContext>(user32, "GetThreadDpiAwarenessContext");
        const auto awarenessOf =
            systemFunction<AwarenessOf>(user32, "GetAwarenessFromDpiAwarenessContext");
        return threadContext && awarenessOf && awarenessOf(threadContext()) == kPerMonitorAware;
    }
    // Windows 8.1 up to Windows 10 1607: the same through shcore.
    using SetAwareness = HRESULT(WINAPI*)(int);
    using GetAwareness = HRESULT(WINAPI*)(HANDLE, int*);
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        const auto setAwareness = systemFunction<SetAwareness>(shcore, "SetProcessDpiAwareness");
        const auto getAwareness = systemFunction<GetAwareness>(shcore, "GetProcessDpiAwareness");
        int awareness = 0;
        if (setAwareness) setAwareness(kPerMonitorAware);
        const bool perMonitor = getAwareness && getAwareness(nullptr, &awareness) == S_OK &&
                                awareness == kPerMonitorAware;
        FreeLibrary(shcore);
        if (setAwareness) return perMonitor;
    }
    // Older systems know one DPI for all monitors only.
    return SetProcessDPIAware() != FALSE || IsProcessDPIAware() != FALSE;
}

std::optional<Point> Win32Screen::cursorPos() {
    POINT position;
    if (!GetCursorPos(&position)) return std::nullopt;
    return Point{position.x, position.y};
}

void Win32Screen::read(const Rect& rect, std::vector<Pixel>& out) {
    if (rect.width <= 0 || rect.height <= 0) {
        out.clear();
        return;
    }
    const auto width = static_cast<std::size_t>(rect.width);
    out.assign(width * static_cast<std::size_t>(rect.height), kUnreadable);

    // Only the part of rect on the desktop is copied; the rest stays unreadable.
    const Desktop desktop = virtualDesktop();
    const std::int64_t left = std::max<std::int64_t>(rect.x, desktop.left);
    const std::int64_t top = std::max<std::int64_t>(rect.y, desktop.top);
    const std::int64_t right =
        std::min<std::int64_t>(std::int64_t{rect.x} + rect.width, desktop.right);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{rect.y} + rect.height, desktop.bottom);
    if (left >= right || top >= bottom) return;
    const int columns = static_cast<int>(right - left);
    const int rows = static_cast<int>(bottom - top);

    HDC screen = GetDC(nullptr);
    if (!screen) return;
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = columns;
    info.bmiHeader.biHeight = -rows;  // negative: top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib =
        memory ? CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    bool copied = false;
    if (dib && bits) {
        const HGDIOBJ previous = SelectObject(memory, dib);
        // CAPTUREBLT: layered (translucent) windows are part of what the user sees.
        copied = BitBlt(memory, 0, 0, columns, rows, screen, static_cast<int>(left),
                        static_cast<int>(top), SRCCOPY | CAPTUREBLT) != FALSE;
        GdiFlush();  // the copy may still be queued; the DIB's memory is read directly below
        SelectObject(memory, previous);
    }
    ReleaseDC(nullptr, screen);

    if (copied) {
        const auto* source = static_cast<const std::uint32_t*>(bits);
        const auto firstColumn = static_cast<std::size_t>(left - rect.x);
        const auto firstRow = static_cast<std::size_t>(top - rect.y);
        for (int row = 0; row < rows; ++row) {
            const std::uint32_t* from = source + static_cast<std::size_t>(row) * columns;
            Pixel* to = out.data() + (firstRow + row) * width + firstColumn;
            std::transform(from, from + columns, to, fromDib);
        }
    }
    if (dib) DeleteObject(dib);
    if (memory) DeleteDC(memory);
}

}  // namespace platform::win32
