// Notification banners on the desktop. DesktopBanners hands them to the session's notification
// service (the freedesktop notifications interface on the D-Bus session bus, through libnotify)
// from a worker thread of its own, so a slow or missing service never holds up the caller.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The text with &, <, >, " and ' written as markup entities, for the service's body markup.
// Ill-formed UTF-8 and control characters other than tab, line feed and carriage return, which
// the markup cannot hold, become U+FFFD.
std::string escape_banner_markup(std::string_view text);

// Something that shows banners: the desktop's service, or a stand-in.
class Banners {
 public:
  virtual ~Banners() = default;

  // Asks for a banner with a one-line title and a text that may span lines. Returns at once;
  // a banner that cannot be shown is reported by the implementation, never to the caller.
  virtual void show(std::string_view title, std::string_view text) = 0;
};

// Banners through the session's notification service.
//
// The title is sent as plain text, as the notifications interface defines it; the text is
// escaped when the service says it reads body markup ("body-markup"), and also when the service
// cannot be asked. When a banner cannot be shown (no session bus, no service, a refusal, or 16
// banners already waiting), the line "[notify] banner unavailable ({error}) — recorded in GUI
// list only" is written once; further failures stay silent until a banner gets through again.
class DesktopBanners final : public Banners {
 public:
  // `desktop_entry`, when given, names the program's launcher entry (without ".desktop") and its
  // icon: banners carry that icon and the entry as the "desktop-entry" hint.
  explicit DesktopBanners(std::string app_name, std::string desktop_entry = {});
  // Banners not yet handed over are dropped; a hand-over in progress finishes on its own.
  ~DesktopBanners() override;

  DesktopBanners(const DesktopBanners&) = delete;
  DesktopBanners& operator=(const DesktopBanners&) = delete;

  void show(std::string_view title, std::string_view text) override;

  // Waits at most `limit` until every banner asked for so far has been handed over or given up;
  // true when that happened in time.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
