/*
 * Reads the pointer's position and rectangles of the root window through xcb, and converts the
 * server's pixels to Pixel values with red in the lowest byte. A read sends its requests first,
 * then looks for a resize, prepares the output and only at the end waits for the image. Images
 * arrive in one shared memory segment if it could be attached and they fit, otherwise in the
 * socket's reply. The segment is reused, so one read must be collected before the next is
 * requested. A cached root size decides which part of a rectangle is asked for; it is read again
 * when a position, a rectangle or a failed read suggests that it is stale.
 */
#include "platform/x11/x11_screen.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/x11/root_visual.h"
#include "platform/x11/xcb_reply.h"

namespace platform::x11 {

namespace {

// The shared segment holds the largest rectangle a pass asks for (the magnifier's 100 x 100
// with its margins) at 32 bits a pixel; larger reads go through the socket.
constexpr std::size_t kSharedBytes = 256 * 256 * 4;

// A channel of a pixel value: where its bits are and how to widen them to 8 bits.
struct Channel {
    int shift = 0;
    int bits = 8;
    std::uint32_t mask = 0xFF;

    // Takes the mask's bits to be adjacent: 0xF800 gives shift 11 and 5 bits. A zero mask keeps
    // the defaults, which value() does not use.
    explicit Channel(std::uint32_t m) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        bits = std::popcount(m);
    }
    std::uint32_t value(std::uint32_t p) const {
        if (mask == 0) return 0;
        const std::uint32_t v = (p & mask) >> shift;
        if (bits == 8) return v;
        // Wider channels lose their low bits: 1023 of 10 bits becomes 255.
        if (bits > 8) return v >> (bits - 8);
        // Scales with rounding so that the full value reaches 255: of 5 bits, 31 gives 255 and 16
        // gives (4080 + 15) / 31 = 132.
        return (v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1);
    }
};

}  // namespace

void convertRow(const X11Screen::Format& format, const std::uint8_t* row, int count,
                platform::Pixel* out) {
    const bool plain32 = format.bitsPerPixel == 32 && !format.msbFirst &&
                         format.redMask == 0xFF0000 && format.greenMask == 0xFF00 &&
                         format.blueMask == 0xFF;
    if (plain32) {
        // The usual TrueColor layout 0x??RRGGBB, little-endian: swap red and blue, whole
        // words at a time (the compiler vectorises this loop).
        for (int i = 0; i < count; ++i) {
            std::uint32_t v;
            // A copy rather than a cast, as row is a byte pointer with no promise of alignment.
            std::memcpy(&v, row + 4 * std::size_t(i), sizeof v);
            // 0x00112233 becomes 0x00332211; whatever the top byte held is cleared.
            out[i] = ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16);
        }
        return;
    }
    const Channel red(format.redMask), green(format.greenMask), blue(format.blueMask);
    const int bytes = format.bitsPerPixel / 8;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* p = row + bytes * i;
        std::uint32_t v = 0;
        for (int b = 0; b < bytes; ++b) {
            // Goes from the most significant byte down, whichever end the server stores first: the
            // bytes 1F F8, least significant first, give 0xF81F.
            const int byteIndex = format.msbFirst ? b : bytes - 1 - b;
            v = (v << 8) | p[byteIndex];
        }
        out[i] = red.value(v) | (green.value(v) << 8) | (blue.value(v) << 16);
    }
}

X11Screen::X11Screen(xcb_connection_t* connection, const xcb_screen_t* screen)
    : connection_(connection), root_(screen->root) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    format_.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        // Depth and storage size differ: a root of depth 24 is commonly stored in 32 bits a pixel,
        // and the row length depends on the latter.
        if (it.data->depth == screen->root_depth) {
            format_.bitsPerPixel = it.data->bits_per_pixel;
            format_.scanlinePad = it.data->scanline_pad;
        }
    }
    if (const xcb_visualtype_t* visual = rootVisual(screen)) {
        format_.redMask = visual->red_mask;
        format_.greenMask = visual->green_mask;
        format_.blueMask = visual->blue_mask;
    }
    width_ = screen->width_in_pixels;
    height_ = screen->height_in_pixels;
    // The setup data describes the screen as it was when the connection was opened, so the present
    // size is asked for; the setup's size remains if that fails.
    refreshGeometry();
    // Has to follow the format loop, as it looks at bitsPerPixel.
    attachSharedMemory();
}

X11Screen::~X11Screen() { detachSharedMemory(); }

// Every early return leaves shared_ null, which sends all reads through the socket.
void X11Screen::attachSharedMemory() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection_, &xcb_shm_id);
    if (!ext || !ext->present || format_.bitsPerPixel != 32) return;
    const int id = shmget(IPC_PRIVATE, kSharedBytes, IPC_CREAT | 0600);
    if (id < 0) return;
    void* mapped = shmat(id, nullptr, 0);
    if (mapped == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(connection_);
    // The checked request waits for the server's verdict, so a server that cannot reach this
    // memory, such as one on another machine, is found out here and not at the first read. The
    // final 0 asks for write access, which the server needs to deliver images.
    Reply<xcb_generic_error_t> error(xcb_request_check(
        connection_, xcb_shm_attach_checked(connection_, segment, std::uint32_t(id), 0)));
    // Gone once both sides have let go of it, also if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    // A broken connection may yield no error object, hence the second test.
    if (error || xcb_connection_has_error(connection_)) {
        shmdt(mapped);
        return;
    }
    segment_ = segment;
    shared_ = static_cast<std::uint8_t*>(mapped);
}

void X11Screen::detachSharedMemory() {
    if (!shared_) return;
    if (!xcb_connection_has_error(connection_)) {
        xcb_shm_detach(connection_, segment_);
        // Sends the detach now; it would otherwise wait in xcb's buffer for some later request.
        xcb_flush(connection_);
    }
    shmdt(shared_);
    shared_ = nullptr;
}

int X11Screen::strideFor(int width) const {
    // At least 8, so that a pad of 0 cannot divide by zero.
    const int pad = std::max(format_.scanlinePad, 8);
    // Rounds the row up to the pad, in bits, then converts to bytes: 3 pixels of 24 bits padded to
    // 32 are 72 bits, rounded to 96, so 12 bytes.
    return ((width * format_.bitsPerPixel + pad - 1) / pad) * pad / 8;
}

void X11Screen::refreshGeometry() {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
    if (geometry) {
        width_ = geometry->width;
        height_ = geometry->height;
    }
}

std::optional<platform::Point> X11Screen::cursorPos() {
    Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    // same_screen is false while the pointer is on another screen of the display; its coordinates
    // would not belong to this root.
    if (!pointer || !pointer->same_screen) return std::nullopt;
    const platform::Point at{pointer->root_x, pointer->root_y};
    // The pointer never leaves the root window: if it seems to, the screen was resized.
    if (at.x >= width_ || at.y >= height_) refreshGeometry();
    return at;
}

// Clips to the cached root size: x = -10 with width 100 gives left 0 and width 90. A rectangle
// wholly outside returns before a size is set, and the other methods take width 0 as "no image
// requested".
X11Screen::ImageRequest X11Screen::onScreen(const platform::Rect& rect) const {
    ImageRequest part;
    part.left = std::max(rect.x, 0);
    part.top = std::max(rect.y, 0);
    const int right = std::min(rect.x + rect.width, width_);
    const int bottom = std::min(rect.y + rect.height, height_);
    if (part.left >= right || part.top >= bottom) return part;
    part.width = right - part.left;
    part.height = bottom - part.top;
    return part;
}

X11Screen::ImageRequest X11Screen::requestImage(const platform::Rect& rect) {
    // Only the part inside the root window can be read; the rest stays unreadable.
    ImageRequest request = onScreen(rect);
    // Reaching past the right or bottom edge may mean that the screen has grown. A shrunken screen
    // shows itself differently, by a failing read in collectImage().
    request.checksSize = rect.x + rect.width > width_ || rect.y + rect.height > height_;
    // Sent along with the image request, so the check costs no round trip of its own before the
    // image is on its way.
    if (request.checksSize) request.geometryCookie = xcb_get_geometry(connection_, root_);
    if (request.width == 0) return request;
    // The total size counts, not the shape: 300 x 200 at 32 bits is 240000 bytes and fits in
    // 262144, 300 x 300 does not.
    request.throughSharedMemory =
        shared_ && std::size_t(strideFor(request.width)) * request.height <= kSharedBytes;
    const auto x = std::int16_t(request.left), y = std::int16_t(request.top);
    const auto w = std::uint16_t(request.width), h = std::uint16_t(request.height);
    if (request.throughSharedMemory)
        request.sharedCookie = xcb_shm_get_image(connection_, root_, x, y, w, h, ~0u,
                                                 XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0);
    else
        request.cookie =
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, x, y, w, h, ~0u);
    return request;
}

// Takes the reply to the geometry request, so it can be called only once per request. The cached
// size is updated even when the answer is false; true means that the clipped part has changed.
// With a root grown from 1000 to 1200, x = 950 and width 100 now reads 100 columns instead of 50.
bool X11Screen::resizedFor(const ImageRequest& request, const platform::Rect& rect) {
    if (!request.checksSize) return false;
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, request.geometryCookie, nullptr));
    if (!geometry) return false;
    width_ = geometry->width;
    height_ = geometry->height;
    const ImageRequest now = onScreen(rect);
    return now.left != request.left || now.top != request.top || now.width != request.width ||
           now.height != request.height;
}

void X11Screen::discardImage(const ImageRequest& request) {
    if (request.width == 0) return;
    // Tells xcb to drop the reply when it comes; unclaimed, it would stay queued on the
    // connection.
    xcb_discard_reply(connection_, request.throughSharedMemory ? request.sharedCookie.sequence
                                                               : request.cookie.sequence);
}

void X11Screen::prepareOutput(const ImageRequest& request, const platform::Rect& rect,
                              std::vector<platform::Pixel>& out) {
    const std::size_t size =
        std::size_t(std::max(rect.width, 0)) * std::size_t(std::max(rect.height, 0));
    const bool whole = request.left == rect.x && request.top == rect.y &&
                       request.width == rect.width && request.height == rect.height;
    // A read of the whole rectangle writes every pixel; otherwise the rest is unreadable.
    if (whole)
        out.resize(size);
    else
        out.assign(size, platform::kUnreadable);
}

void X11Screen::collectImage(const ImageRequest& request, const platform::Rect& rect,
                             std::vector<platform::Pixel>& out) {
    if (request.width == 0) return;
    const int w = request.width;
    const int h = request.height;
    const int stride = strideFor(w);
    const std::uint8_t* data = nullptr;
    xcb_generic_error_t* rawError = nullptr;
    Reply<xcb_get_image_reply_t> image;
    if (request.throughSharedMemory) {
        // The reply carries no pixels, but its arrival means that the server has finished writing
        // the segment, which must not be read earlier.
        Reply<xcb_shm_get_image_reply_t> done(
            xcb_shm_get_image_reply(connection_, request.sharedCookie, &rawError));
        // Takes ownership of the error so that it is freed; null is fine.
        Reply<xcb_generic_error_t> error(rawError);
        if (!done) {
            std::fill(out.begin(), out.end(), platform::kUnreadable);
            refreshGeometry();  // a root window that shrank makes the read fail
            return;
        }
        data = shared_;
    } else {
        image.reset(xcb_get_image_reply(connection_, request.cookie, &rawError));
        Reply<xcb_generic_error_t> error(rawError);
        const int length = image ? xcb_get_image_data_length(image.get()) : 0;
        // The last row need not carry its padding: two rows of 3 pixels at 24 bits with a stride
        // of 12 need 12 + 9 = 21 bytes.
        if (!image || length < stride * (h - 1) + w * format_.bitsPerPixel / 8) {
            std::fill(out.begin(), out.end(), platform::kUnreadable);
            if (!image) refreshGeometry();
            return;
        }
        data = xcb_get_image_data(image.get());
    }
    for (int y = 0; y < h; ++y) {
        // Rows in out are rect.width apart, not w, and begin where the clipped part does: with
        // rect.x = -10 and left 0, the first pixel goes to column 10.
        platform::Pixel* row = out.data() + std::size_t(request.top - rect.y + y) * rect.width +
                               std::size_t(request.left - rect.x);
        convertRow(format_, data + std::size_t(y) * stride, w, row);
    }
}

void X11Screen::followResize(ImageRequest& image, const platform::Rect& rect) {
    if (!resizedFor(image, rect)) return;
    discardImage(image);
    // X handles a connection's requests in order, so in the shared segment this image lands after
    // the discarded one and replaces it.
    image = requestImage(rect);
    xcb_flush(connection_);
    // The size has just been read: no second look.
    if (image.checksSize) xcb_discard_reply(connection_, image.geometryCookie.sequence);
    // The cookie is spent, and its reply must not be asked for again.
    image.checksSize = false;
}

void X11Screen::read(const platform::Rect& rect, std::vector<platform::Pixel>& out) {
    ImageRequest image = requestImage(rect);
    xcb_flush(connection_);
    // Before prepareOutput(), since it may replace the request and with it the part that will be
    // written.
    followResize(image, rect);
    prepareOutput(image, rect, out);  // while the server works
    collectImage(image, rect, out);
}

}  // namespace platform::x11
