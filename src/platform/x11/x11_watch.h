#pragma once
// The input watch on X11: XInput 2 raw events selected on the root window, read through
// Qt's own xcb connection by one native event filter, so they arrive on the UI thread in
// the connection's order (a raw press comes before the core press on our own window), also
// inside modal loops and while any client holds a grab.
//
// When the screen is read on a connection of its own, the pass's pointer query is not
// ordered with the request that takes movements up again: the watch then sends itself a
// message after that request and, when it arrives (the server has applied the request),
// asks whether the pointer moved since the pass; if so, the movement is delivered.

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <functional>

#include "platform/platform.h"

class X11InputWatch final : public platform::InputWatch, public QAbstractNativeEventFilter {
public:
    // pointerMoved: asks the screen's own connection whether the pointer moved since its last
    // query; empty when the screen is read on this connection. marker: a window that this
    // connection made, for the messages (needed with pointerMoved).
    X11InputWatch(xcb_connection_t* connection, xcb_window_t root,
                  std::function<bool()> pointerMoved = {}, xcb_window_t marker = XCB_WINDOW_NONE);
    ~X11InputWatch() override;

    std::uintptr_t install(Handler handler) override;
    void remove(std::uintptr_t handle) override;
    void holdMovements() override;
    void resumeMovements() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool selectOnRoot(std::uint32_t mask);
    void selectOnRootLater(std::uint32_t mask);
    void stop();
    bool handleMarker(const xcb_generic_event_t* event);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::uint8_t xinputOpcode_ = 0;
    std::uint32_t previousMask_ = 0;  // what the connection had selected on the root before
    Handler handler_;
    std::uintptr_t current_ = 0;
    std::uintptr_t lastHandle_ = 0;
    bool holding_ = false;
    std::function<bool()> pointerMoved_;
    xcb_window_t marker_;  // receives the watch's messages to itself
};
