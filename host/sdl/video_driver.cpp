/*
 * Decides whether a window would go unseen: the driver in use must be nameless or on a short list,
 * and must not appear in the user's own comma-separated setting.
 */
#include "host/sdl/video_driver.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace host {
namespace {

constexpr std::array<std::string_view, 3> kInvisibleDrivers = {"offscreen", "dummy", "evdev"};

bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // tolower is undefined for negative values, which a plain char may hold.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool Names(std::string_view list, std::string_view driver) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (SameName(list.substr(0, comma), driver)) {
            return true;
        }
        // Entries are compared as written, blanks included, so "x11, dummy" does not name dummy.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

}  // namespace

bool ShowsNothingUnasked(std::string_view driver, std::string_view requested) {
    const bool invisible = driver.empty() || std::any_of(kInvisibleDrivers.begin(), kInvisibleDrivers.end(),
                                                         [&](std::string_view name) { return SameName(name, driver); });
    return invisible && !Names(requested, driver);
}

}  // namespace host
