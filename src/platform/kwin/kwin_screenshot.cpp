#include "platform/kwin/kwin_screenshot.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QImage>
#include <QScopeGuard>
#include <QVariantMap>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform::kwin {

namespace {

const QString kService = QStringLiteral("org.kde.KWin.ScreenShot2");
const QString kPath = QStringLiteral("/org/kde/KWin/ScreenShot2");
// KWin answers a small area in some 20 ms; one that takes this long is not answering.
constexpr int kCallTimeoutMs = 5000;

// Reads from fd until its end, at most limit bytes, for at most timeoutMs; false, with the
// reason in why, when it breaks off or takes longer.
bool readAll(int fd, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& why) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kCallTimeoutMs);
    bytes.resize(limit);
    std::size_t got = 0;
    while (got < limit) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return why = "KWin did not send the screenshot's pixels in time", false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return why = std::string("poll failed: ") + std::strerror(errno), false;
        if (ready == 0) continue;
        const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0)
            return why = std::string("reading the screenshot: ") + std::strerror(errno), false;
        if (n == 0) break;
        got += std::size_t(n);
    }
    if (got < limit) return why = "KWin sent a screenshot shorter than its size", false;
    return true;
}

}  // namespace

std::unique_ptr<KWinScreenShot> KWinScreenShot::open(const QDBusConnection& bus, std::string& why) {
    std::unique_ptr<KWinScreenShot> shot(new KWinScreenShot(bus));
    std::vector<Pixel> pixel;
    std::string reason;
    if (!shot->capture({0, 0, 1, 1}, pixel, reason)) {
        why =
            "KWin does not take screenshots for this program (org.kde.KWin.ScreenShot2): " + reason;
        return nullptr;
    }
    return shot;
}

bool KWinScreenShot::capture(const Rect& rect, std::vector<Pixel>& out, std::string& why) {
    if (rect.width <= 0 || rect.height <= 0) return out.clear(), true;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return why = std::string("cannot make a pipe: ") + std::strerror(errno), false;
    const int readEnd = ends[0];
    const auto closeReadEnd = qScopeGuard([readEnd] { ::close(readEnd); });
    QDBusMessage reply;
    {
        // The message holds a copy of the write end; this one goes at once.
        const QDBusUnixFileDescriptor writeEnd(ends[1]);
        ::close(ends[1]);
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                           QStringLiteral("CaptureArea"));
        // The program's own window is read like any other, as on X11.
        const QVariantMap options{{QStringLiteral("hide-caller-windows"), false}};
        call.setArguments({rect.x, rect.y, uint(rect.width), uint(rect.height), options,
                           QVariant::fromValue(writeEnd)});
        reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    }  // every copy of the write end is closed: the pixels end where KWin closes its own
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return why = reply.errorMessage().toStdString(), false;
    const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().at(0));
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const int stride = results.value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(results.value(QStringLiteral("format")).toInt());
    if (width <= 0 || height <= 0 || stride < width * 4)
        return why = "KWin's screenshot has no size", false;
    // Bytes in memory of a pixel: B, G, R, A (0xAARRGGBB words) or R, G, B, A.
    bool blueFirst = true;
    switch (format) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            break;
        case QImage::Format_RGBX8888:
        case QImage::Format_RGBA8888:
        case QImage::Format_RGBA8888_Premultiplied:
            blueFirst = false;
            break;
        default:
            return why = "KWin's screenshot comes in a pixel format this program does not read (" +
                         std::to_string(int(format)) + ")",
                   false;
    }
    std::vector<std::uint8_t> bytes;
    if (!readAll(readEnd, std::size_t(stride) * std::size_t(height), bytes, why)) return false;
    // A scaled output's screenshot has more pixels than the area: the nearest one each.
    out.resize(std::size_t(rect.width) * std::size_t(rect.height));
    for (int y = 0; y < rect.height; ++y) {
        const std::uint8_t* row = bytes.data() + std::size_t(y * height / rect.height) * stride;
        for (int x = 0; x < rect.width; ++x) {
            const std::uint8_t* p = row + std::size_t(x * width / rect.width) * 4;
            const Pixel r = blueFirst ? p[2] : p[0], g = p[1], b = blueFirst ? p[0] : p[2];
            out[std::size_t(y) * std::size_t(rect.width) + std::size_t(x)] = r | g << 8 | b << 16;
        }
    }
    return true;
}

}  // namespace platform::kwin
