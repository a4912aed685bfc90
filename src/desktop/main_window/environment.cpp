#include "desktop/main_window/environment.hpp"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include "common/ascii.hpp"
#include "desktop/main_window/display_route.hpp"

namespace desktop::main_window {
namespace {

bool prepared = false;
std::optional<std::string> startup_id;

// The character set of the user's locale, as the toolkit names it for file
// names: the C locale's ASCII counts as UTF-8.
std::string locale_codeset() {
    std::string codeset;
    if (const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        codeset = ::nl_langinfo_l(CODESET, locale);
        ::freelocale(locale);
    }
    if (codeset.empty() || common::lower_ascii(codeset) == "ansi_x3.4-1968") return "UTF-8";
    return codeset;
}

// wxWidgets sets G_FILENAME_ENCODING to the locale's character set when it is
// unset or begins with "@locale".
void set_filename_encoding() {
    const char* value = std::getenv("G_FILENAME_ENCODING");
    const std::string_view text = value != nullptr ? value : "";
    const std::string_view first = text.substr(0, text.find(','));
    if (!first.empty() && common::lower_ascii(first) != "@locale") return;
    ::setenv("G_FILENAME_ENCODING", locale_codeset().c_str(), 1);
}

// GDK reads DESKTOP_STARTUP_ID and unsets it as it starts.
void take_startup_id() {
    const char* value = std::getenv("DESKTOP_STARTUP_ID");
    if (value == nullptr) return;
    if (*value != '\0') startup_id = value;
    ::unsetenv("DESKTOP_STARTUP_ID");
}

}  // namespace

void prepare_environment() {
    if (std::exchange(prepared, true)) return;
    prepare_display_route();
    set_filename_encoding();
    take_startup_id();
}

void give_startup_id() {
    if (!startup_id) return;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    if (GDK_IS_X11_DISPLAY(display)) {
        gdk_x11_display_set_startup_notification_id(display, startup_id->c_str());
    } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
        gdk_wayland_display_set_startup_notification_id(display, startup_id->c_str());
    }
}

}  // namespace desktop::main_window
