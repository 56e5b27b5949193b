// The desktop platform on Linux: the backend chosen once (X11's own, Mutter's or KWin's
// screencast, or the desktop portal's), POSIX text files, and the portable Qt clipboard, URL
// opener and error box.

#include "platform/linux_loader.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/desktop.h"
#include "platform/kwin/kwin_desktop.h"
#include "platform/kwin/kwin_outputs.h"
#include "platform/null/null_backends.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_limits.h"
#include "platform/qt/qt_services.h"
#include "platform/wayland/mutter_screencast.h"
#include "platform/wayland/portal_screencast.h"
#include "platform/wayland/wayland_desktop.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_screen.h"
#include "platform/x11/x11_watch.h"

namespace platform {

namespace loader {

namespace {

// Ends without a full stop because choose may append " and " and the portal's own reason, and
// onlyX11Windows puts its opening words in front.
constexpr const char* kNoOwnApi =
    "the compositor offers neither GNOME's screencast (org.gnome.Mutter.ScreenCast) nor "
    "KWin's (org.kde.KWin)";
constexpr const char* kNoKWin = "KWin does not run the session (org.kde.KWin)";

// The session as Qt's X connection and the session bus show it.
class SessionOffers final : public Offers {
public:
    explicit SessionOffers(const x11::QtDisplay& display) : display_(display) {}
    std::optional<bool> xServerIsXWayland() override {
        return x11::isXWayland(display_.connection, display_.screen->root);
    }
    bool sessionBus() override { return bus().isConnected(); }
    // QtDBus gives a null interface() for a bus that is not connected, so this and kwin() may be
    // called only after sessionBus() returned true; choose keeps that order.
    bool mutter() override {
        return bus().interface()->isServiceRegistered(QString::fromLatin1(wayland::kMutterService));
    }
    // The answer is kept because both choose and the portal case of startRoute need it. With
    // "portal" forced, choose skips this check and startRoute is the first to ask.
    bool kwin() override {
        if (!kwin_)
            kwin_ = bus().interface()->isServiceRegistered(QString::fromLatin1(kwin::kKWinService));
        return *kwin_;
    }
    // A connection that lacks the screencast is still kept in kwinOutputs_, since the portal route
    // can use its outputs for KWin's screenshots.
    bool kwinScreencast(std::string& why) override {
        if (!connectToKWin(why)) return false;
        if (kwinOutputs_->offersScreencast()) return true;
        return why = kwin::KWinOutputs::kNotGranted, false;
    }
    // Also passes portalVersion_ to be filled in, which startRoute reads later; it stays 0 until
    // this has been called.
    bool portal(std::string& why) override {
        return wayland::PortalScreenCast::offered(bus(), why, &portalVersion_);
    }

    // Connected when first asked for: an X11 session needs no bus.
    QDBusConnection bus() {
        if (!bus_) bus_ = QDBusConnection::sessionBus();
        return *bus_;
    }
    quint32 portalVersion() const { return portalVersion_; }
    // KWin's outputs on the program's own Wayland connection, made when first asked for;
    // nothing, with the reason in why, where it cannot be made.
    std::unique_ptr<kwin::KWinOutputs> takeKWinOutputs(std::string& why) {
        // Gives the connection away for good: kwinAsked_ stays true, so a second call returns
        // nullptr instead of connecting again.
        if (!connectToKWin(why)) return nullptr;
        return std::move(kwinOutputs_);
    }

private:
    bool connectToKWin(std::string& why) {
        // A flag apart from the pointer, so that a failed attempt is not repeated and later
        // callers get the reason saved in kwinWhy_.
        if (!kwinAsked_) {
            kwinAsked_ = true;
            kwinOutputs_ = kwin::KWinOutputs::connect(kwinWhy_);
        }
        if (!kwinOutputs_) why = kwinWhy_;
        return kwinOutputs_ != nullptr;
    }

    x11::QtDisplay display_;
    std::optional<QDBusConnection> bus_;
    quint32 portalVersion_ = 0;
    std::optional<bool> kwin_;
    bool kwinAsked_ = false;
    std::unique_ptr<kwin::KWinOutputs> kwinOutputs_;
    std::string kwinWhy_;
};

// The route's screen and watch; nothing, with a one-line reason in why, where it does not
// start, and then watch, X11's own, is handed back.
std::optional<wayland::Backends> startRoute(Route route, SessionOffers& offers,
                                            std::unique_ptr<InputWatch>& watch, std::string& why) {
    switch (route) {
        case Route::X11:
            return std::nullopt;
        case Route::Mutter:
            return wayland::startMutter(offers.bus(), watch, why);
        case Route::KWin: {
            // From here the outputs belong to this route; if startKWin fails, they are not
            // returned to offers.
            std::unique_ptr<kwin::KWinOutputs> outputs = offers.takeKWinOutputs(why);
            if (!outputs) return std::nullopt;
            return kwin::startKWin(offers.bus(), std::move(outputs), watch, why);
        }
        case Route::Portal: {
            // In KWin's session its screenshots give the pixels the portal's streams lack
            // (all of them without a GPU); they need its outputs.
            std::string noOutputs;
            // When the outputs cannot be had, the plain portal below is started, and noOutputs is
            // dropped so that why speaks only of the portal. Once they are had, a failure of
            // kwin::startPortal is final and the plain portal is not tried.
            if (offers.kwin())
                if (std::unique_ptr<kwin::KWinOutputs> outputs = offers.takeKWinOutputs(noOutputs))
                    return kwin::startPortal(offers.bus(), offers.portalVersion(),
                                             std::move(outputs), watch, why);
            return wayland::startPortal(offers.bus(), offers.portalVersion(), watch, why);
        }
    }
    return std::nullopt;
}

}  // namespace

bool isWaylandSession(std::optional<bool> xServerIsXWayland) {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    // An empty WAYLAND_DISPLAY counts as unset.
    if (!display || !*display) return false;
    if (xServerIsXWayland) return *xServerIsXWayland;
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type && std::strcmp(type, "wayland") == 0;
}

Choice choose(const char* value, Offers& offers) {
    Choice choice;
    const std::string wanted = value ? value : "";
    // The match is exact and case-sensitive: "X11" is an unknown value, gets the line below and
    // leaves forced false.
    const bool forced =
        wanted == "x11" || wanted == "wayland" || wanted == "kwin" || wanted == "portal";
    if (forced)
        choice.forcedBy = "KOLORICA_PLATFORM=" + wanted;
    else if (!wanted.empty())
        choice.unknownValue =
            "KOLORICA_PLATFORM is \"" + wanted +
            "\", not x11, wayland, kwin or portal; the backend is chosen as without it";
    // The remaining values, "wayland", "kwin" and "portal", skip the session check, so they are
    // tried even where the session looks like plain X11.
    if (wanted == "x11" || (!forced && !isWaylandSession(offers.xServerIsXWayland())))
        return choice;
    // Must come before the checks below, which all use the bus. The route keeps its default, X11.
    if (!offers.sessionBus())
        return choice.notOffered = onlyX11Windows(choice, "no D-Bus session bus"), choice;
    // The compositor's own API first: Mutter's, else KWin's where it grants its screencast.
    std::string why;
    // With the variable unset, no Mutter and a KWin that refuses its screencast, why holds KWin's
    // refusal on leaving this block and the portal is asked next. With "kwin", Mutter is passed
    // over even if present.
    if (wanted != "portal") {
        if (wanted != "kwin" && offers.mutter()) return choice.route = Route::Mutter, choice;
        if (!offers.kwin())
            why = wanted == "kwin" ? kNoKWin : kNoOwnApi;
        else if (offers.kwinScreencast(why))
            return choice.route = Route::KWin, choice;
    }
    if (wanted != "wayland" && wanted != "kwin") {
        std::string portal;
        if (offers.portal(portal)) return choice.route = Route::Portal, choice;
        // Here forced can only mean "portal", for which the block above was skipped and why is
        // still empty; unset, both reasons are joined.
        why = forced ? portal : why + " and " + portal;
    }
    choice.notOffered = onlyX11Windows(choice, why);
    return choice;
}

std::string onlyX11Windows(const Choice& choice, const std::string& why) {
    if (choice.forcedBy.empty())
        return "only X11 windows can be read in this Wayland session: " + why;
    return "only X11 windows can be read with " + choice.forcedBy + ": " + why;
}

}  // namespace loader

std::optional<std::string> prepareDisplay() {
    // Checked before any display work, because Qt aborts or crashes without a clear message when
    // such limits are too tight.
    if (auto missing = posix::missingResources()) return missing;
    qt::endWhenAThreadCannotStart();
    return x11::prepareDisplay();
}

void endQuietlyWhenDisplayIsLost() { x11::endQuietlyWhenDisplayIsLost(); }

Platform makeDesktopPlatform() {
    Platform p;
    // Stand in when there is no X connection, so that watch and screen are never null.
    p.watch = std::make_unique<null::NoWatch>();
    p.screen = std::make_unique<null::NoScreen>();
    if (const std::optional<x11::QtDisplay> display = x11::qtDisplay()) {
        loader::SessionOffers offers(*display);
        const loader::Choice choice = loader::choose(std::getenv("KOLORICA_PLATFORM"), offers);
        if (!choice.unknownValue.empty())
            std::fprintf(stderr, "kolorica: %s\n", choice.unknownValue.c_str());
        if (!choice.notOffered.empty())
            std::fprintf(stderr, "kolorica: %s\n", choice.notOffered.c_str());
        // Made before the route is known, because startRoute hands it to the screencast backends,
        // and leaves it in p.watch when none starts.
        p.watch = std::make_unique<x11::X11InputWatch>(display->connection, display->screen->root);
        std::string why;
        if (auto cast = loader::startRoute(choice.route, offers, p.watch, why)) {
            p.watch = std::move(cast->watch);
            p.screen = std::move(cast->screen);
        } else {
            // For the X11 route why is empty and any refusal was already printed from notOffered,
            // so only a chosen screencast that failed to start is reported here.
            if (choice.route != loader::Route::X11)
                std::fprintf(stderr, "kolorica: %s\n", loader::onlyX11Windows(choice, why).c_str());
            p.screen = std::make_unique<x11::X11Screen>(display->connection, display->screen);
        }
    }
    // These four do not depend on the X connection and are set in every case.
    p.clipboard = std::make_unique<qt::QtClipboard>();
    p.urlOpener = std::make_unique<qt::QtUrlOpener>();
    p.files = std::make_unique<posix::PosixTextFiles>();
    p.errorBox = std::make_unique<qt::QtErrorBox>();
    return p;
}

}  // namespace platform
