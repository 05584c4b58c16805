// The desktop module's one entry (desktop.h): the GTK application and the GIO opener.
#include "platform/desktop/gtk_desktop.h"
#include "platform/desktop/opener.h"

namespace {

std::unique_ptr<platform::Desktop> open_desktop(const std::string& program_name) {
  return platform::GtkDesktop::open(program_name);
}

constexpr platform::DesktopModule kModule{
    .open = open_desktop,
    .open_path = platform::open_path,
    .open_path_as = platform::open_path_as,
    .reveal_path = platform::reveal_path,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const platform::DesktopModule* knb_desktop_module() {
  return &kModule;
}
