/*
 * Looks at another program's windows purely through X properties and the window tree, on a
 * connection opened for each call and closed on return. Each function resolves the atoms it needs,
 * fetches a list from the server and walks it, treating a missing property or a window that
 * vanished meanwhile as no match. A display that cannot be reached is different: detail::connect
 * throws Error.
 */
#include "e2e/top_level.h"

#include <cstring>

#include "e2e/xcb_util.h"

namespace e2e {

using detail::Reply;

namespace {

// The 1 asks for existing atoms only. XCB_ATOM_NONE therefore means that no client has used the
// name on this server, so no window can carry such a property, and the query leaves no new atom
// behind.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

bool managesWindowOf(const char* display, std::int64_t pid) {
    int screenNumber = 0;
    const detail::Connection c = detail::connect(display, &screenNumber);
    const xcb_window_t root = detail::screenOf(c.get(), screenNumber)->root;
    const xcb_atom_t clients = atom(c.get(), "_NET_CLIENT_LIST");
    const xcb_atom_t wmPid = atom(c.get(), "_NET_WM_PID");
    // The length counts 32-bit units, so up to 1024 window ids are read. If the atom is none, the
    // server answers with an error and list is null; if the root lacks the property, the list is
    // empty. Both lead to false.
    Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
        c.get(), xcb_get_property(c.get(), 0, root, clients, XCB_ATOM_WINDOW, 0, 1024), nullptr));
    if (!list) return false;
    const int count = xcb_get_property_value_length(list.get()) / 4;
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_property_reply_t> owner(xcb_get_property_reply(
            c.get(), xcb_get_property(c.get(), 0, windows[i], wmPid, XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        // A window can close between the list and this request, which leaves owner null. The
        // length check keeps the read inside the reply when the property is absent or has another
        // type.
        if (owner && xcb_get_property_value_length(owner.get()) == 4 &&
            *static_cast<const std::uint32_t*>(xcb_get_property_value(owner.get())) ==
                std::uint32_t(pid))
            return true;
    }
    return false;
}

std::optional<std::uint32_t> viewableTopLevel(const char* display, const std::string& title) {
    int screenNumber = 0;
    const detail::Connection c = detail::connect(display, &screenNumber);
    const xcb_window_t root = detail::screenOf(c.get(), screenNumber)->root;
    const xcb_atom_t name = atom(c.get(), "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c.get(), "UTF8_STRING");
    // Only direct children of the root are listed, so a window that a window manager has put
    // inside a frame is not found by its own title. The server lists them from bottom to top, and
    // the first match is returned.
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), root), nullptr));
    if (name == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE || !tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        // At most 256 units, that is 1024 bytes, of the name are fetched, so a longer title never
        // matches.
        Reply<xcb_get_property_reply_t> text(xcb_get_property_reply(
            c.get(), xcb_get_property(c.get(), 0, children[i], name, utf8, 0, 256), nullptr));
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            c.get(), xcb_get_window_attributes(c.get(), children[i]), nullptr));
        if (text && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            std::string(static_cast<const char*>(xcb_get_property_value(text.get())),
                        std::size_t(xcb_get_property_value_length(text.get()))) == title)
            return children[i];
    }
    return std::nullopt;
}

std::vector<WindowIcon> windowIcons(const char* display, std::uint32_t window) {
    const detail::Connection c = detail::connect(display);
    const xcb_atom_t icon = atom(c.get(), "_NET_WM_ICON");
    std::vector<WindowIcon> icons;
    if (icon == XCB_ATOM_NONE) return icons;
    // Up to 4 MiB of 32-bit values, far more than any icon set.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c.get(), xcb_get_property(c.get(), 0, window, icon, XCB_ATOM_CARDINAL, 0, 1u << 20),
        nullptr));
    // A window without the property gives a reply of format 0.
    if (!reply || reply->format != 32) return icons;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const std::size_t count = std::size_t(xcb_get_property_value_length(reply.get())) / 4;
    // Pictures follow one another as width, height, then width times height pixels. With 16x16 and
    // 32x32 the second starts at 2 + 256 = 258, and the walk ends at 258 + 2 + 1024 = 1284.
    for (std::size_t at = 0; at + 2 <= count;) {
        WindowIcon one{int(values[at]), int(values[at + 1]), {}};
        const std::size_t size = std::size_t(one.width) * std::size_t(one.height);
        // Sizes come from the other program, so they are checked before any pixel is copied. A
        // picture that runs past the data ends the walk, and those already read are kept.
        if (one.width <= 0 || one.height <= 0 || at + 2 + size > count) break;
        one.pixels.assign(values + at + 2, values + at + 2 + size);
        icons.push_back(std::move(one));
        at += 2 + size;
    }
    return icons;
}

}  // namespace e2e
