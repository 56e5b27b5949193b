// Whether Wine delivers raw input in the background: a window of this program, registered
// for the mouse's raw input with RIDEV_INPUTSINK, counts the WM_INPUT messages it gets for
// a while. Run by scripts/raw-input-probe.sh, which moves the pointer meanwhile over an X
// window of another client that has the focus.
//   raw_input_probe.exe [SECONDS [show]]      show: the window is shown, not hidden

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int inputs = 0;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INPUT) {
        RAWINPUT input;
        UINT size = sizeof input;
        if (GetRawInputData(reinterpret_cast<HRAWINPUT>(lParam), RID_INPUT, &input, &size,
                            sizeof(RAWINPUTHEADER)) != UINT(-1) &&
            input.header.dwType == RIM_TYPEMOUSE)
            ++inputs;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    const DWORD seconds = argc > 1 ? DWORD(std::atoi(argv[1])) : 6;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"RawInputProbe";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(windowClass.lpszClassName, L"raw input probe", WS_OVERLAPPEDWINDOW,
                                0, 0, 100, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (argc > 2 && std::strcmp(argv[2], "show") == 0) ShowWindow(window, SW_SHOW);
    const RAWINPUTDEVICE mouse{1, 2, RIDEV_INPUTSINK, window};  // generic desktop, mouse
    if (!RegisterRawInputDevices(&mouse, 1, sizeof mouse)) {
        std::printf("RegisterRawInputDevices failed: %lu\n", GetLastError());
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const DWORD end = GetTickCount() + seconds * 1000;
    for (DWORD now = GetTickCount(); now < end; now = GetTickCount()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    std::printf("WM_INPUT messages: %d\n", inputs);
    return 0;
}
