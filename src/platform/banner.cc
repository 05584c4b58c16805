#include "platform/banner.h"

#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "util/log.h"
#include "util/text.h"

namespace platform {
namespace {

constexpr size_t kMaxWaiting = 16;
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// libnotify keeps process-wide state (its init flag, the service proxy), so every call into it
// goes through this one lock, whichever DesktopBanners makes it. The calls run with a main
// context of their own as the thread's default: the proxy delivers what the bus tells it (the
// service's owner changed, a banner closed) there, and the sender drains it around each banner,
// instead of leaving it to whatever loop runs the process's global context on another thread.
struct Libnotify {
  std::mutex mutex;
  GMainContext* context = g_main_context_new();

  Libnotify() {
    // libnotify warns on stderr about every banner it cannot send, in a form of its own; the
    // sender reports failures itself, once, so those warnings are dropped. Criticals stay.
    auto levels =
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
    g_log_set_handler(
        "libnotify", levels, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  }
};

Libnotify& libnotify() {
  static Libnotify* shared = new Libnotify;  // never destroyed: a detached worker may use it at exit
  return *shared;
}

void drain(GMainContext* context) {
  while (g_main_context_iteration(context, FALSE)) {
  }
}

struct Banner {
  std::string title;
  std::string text;
};

}  // namespace

std::string escape_banner_markup(std::string_view raw) {
  std::string valid = util::lossy_utf8(raw);
  std::string out;
  out.reserve(valid.size() + valid.size() / 8);
  for (char ch : valid) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
      case '\n':
      case '\r':
        out.push_back(ch);
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += kReplacement;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

struct DesktopBanners::State {
  const std::string app_name;
  const std::string desktop_entry;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Banner> waiting;
  bool busy = false;       // the worker is handing a banner over
  bool stopped = false;    // the owner is gone
  bool no_worker = false;  // the worker thread could not be started
  bool failing = false;    // the last banner failed and that was reported

  // Whether the service reads body markup; the worker's alone, kept once the service answered.
  std::optional<bool> body_markup;

  State(std::string name, std::string entry) : app_name(std::move(name)), desktop_entry(std::move(entry)) {}

  // Reports the outcome of one banner: the first failure after a success (or at the start) is
  // logged, later ones are not. Called with `mutex` held.
  void note_outcome(const std::string& error) {
    if (error.empty()) {
      failing = false;
      return;
    }
    if (failing) return;
    failing = true;
    util::log_err("[notify] banner unavailable (" + error + ") \xE2\x80\x94 recorded in GUI list only");
  }

  // Hands one banner to the service; the error text, empty on success.
  std::string deliver(const Banner& banner) {
    Libnotify& lib = libnotify();
    std::lock_guard<std::mutex> guard(lib.mutex);
    g_main_context_push_thread_default(lib.context);
    // First take in what the bus said meanwhile: the proxy learns from it who owns the
    // service's name now, and would otherwise send to a service that is gone.
    drain(lib.context);
    std::string error = deliver_in_context(banner);
    drain(lib.context);
    g_main_context_pop_thread_default(lib.context);
    return error;
  }

  std::string deliver_in_context(const Banner& banner) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return take_error(error, "no session bus");
    // By default a process ends when its session bus connection closes. This program keeps
    // serving its API and phones without a desktop session, so it stays. (libnotify keeps its
    // connection for the life of the process: banners stay unavailable after such a loss.)
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    std::string failure =
        g_dbus_connection_is_closed(bus) ? "the session bus connection is closed" : show_on_bus(banner);
    // The service may come back as another program with other capabilities: ask again then.
    if (!failure.empty()) body_markup.reset();
    g_object_unref(bus);
    return failure;
  }

  static std::string take_error(GError* error, const char* fallback) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    return text;
  }

  std::string show_on_bus(const Banner& banner) {
    if (!notify_is_initted() && !notify_init(app_name.c_str())) {
      return "the notification library did not start";
    }

    if (!body_markup) {
      // An empty answer is also what a failed call gives; ask again next time then.
      GList* caps = notify_get_server_caps();
      if (caps != nullptr) {
        bool markup = false;
        for (GList* item = caps; item != nullptr; item = item->next) {
          if (std::string_view(static_cast<const char*>(item->data)) == "body-markup") markup = true;
        }
        g_list_free_full(caps, g_free);
        body_markup = markup;
      }
    }
    // Escaping is the safe side when the service could not say: unescaped text could be taken
    // for markup and shown garbled, or not at all.
    std::string body = body_markup.value_or(true) ? escape_banner_markup(banner.text) : banner.text;

    // The launcher's icon, and its entry so the service can tie the banner to the program.
    const char* icon = desktop_entry.empty() ? nullptr : desktop_entry.c_str();
    NotifyNotification* notification = notify_notification_new(banner.title.c_str(), body.c_str(), icon);
    if (notification == nullptr) return "the notification could not be made";
    if (!desktop_entry.empty()) notify_notification_set_hint_string(notification, "desktop-entry", icon);
    GError* error = nullptr;
    std::string failure;
    if (!notify_notification_show(notification, &error)) {
      failure = take_error(error, "the service refused the banner");
    } else if (error != nullptr) {
      g_error_free(error);
    }
    g_object_unref(notification);
    return failure;
  }

  static void run(std::shared_ptr<State> state) {
    for (;;) {
      Banner banner;
      {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->changed.wait(lock, [&] { return state->stopped || !state->waiting.empty(); });
        if (state->stopped) return;
        banner = std::move(state->waiting.front());
        state->waiting.pop_front();
        state->busy = true;
      }
      std::string error = state->deliver(banner);
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->busy = false;
        if (!state->stopped) state->note_outcome(error);
      }
      state->changed.notify_all();
    }
  }
};

DesktopBanners::DesktopBanners(std::string app_name, std::string desktop_entry)
    : state_(std::make_shared<State>(std::move(app_name), std::move(desktop_entry))) {
  try {
    // Detached: a hand-over can wait on the session bus for a long time, and neither the owner
    // nor the process's exit should wait for it. The thread keeps the state alive.
    std::thread(State::run, state_).detach();
  } catch (const std::system_error&) {
    state_->no_worker = true;
  }
}

DesktopBanners::~DesktopBanners() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopped = true;
    state_->waiting.clear();
  }
  state_->changed.notify_all();
}

void DesktopBanners::show(std::string_view title, std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->no_worker) {
      state_->note_outcome("no thread to send banners");
      return;
    }
    if (state_->waiting.size() >= kMaxWaiting) {
      state_->note_outcome("too many banners waiting");
      return;
    }
    // D-Bus carries only well-formed UTF-8.
    state_->waiting.push_back(Banner{util::lossy_utf8(title), util::lossy_utf8(text)});
  }
  state_->changed.notify_all();
}

bool DesktopBanners::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->waiting.empty() && !state_->busy; });
}

}  // namespace platform
