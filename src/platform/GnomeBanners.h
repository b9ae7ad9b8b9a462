// What the GNOME module gives: GNOME's switch that hides notification banners, read through
// GSettings. The module carries GIO and what GIO loads, so only a GNOME desktop pays for them.
#pragma once

#include <functional>

class GnomeBanners {
public:
    virtual ~GnomeBanners() = default;
    // True while the desktop shows no banners.
    virtual bool hidden() const = 0;
};

inline constexpr char kGnomeModule[] = "zelvopop-gnome";
inline constexpr char kCreateGnomeBanners[] = "zelvopop_create_gnome_banners";

// The module's one entry point, looked up by name. `changed` runs on the thread of GLib's
// main loop (Qt's event loop) whenever the switch moves. None where the schema is not
// installed. The caller owns the result.
using CreateGnomeBanners = GnomeBanners *(*)(std::function<void()> changed);
extern "C" GnomeBanners *zelvopop_create_gnome_banners(std::function<void()> changed);
