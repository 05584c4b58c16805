/*
 * Hands files, folders and URLs to other applications through GIO and reports failures as a Status
 * with GIO's message. Paths become URIs in uri_of and go through launch, while open_url enters at
 * launch directly. reveal_path first tries a D-Bus call and falls back to open_path. The calls are
 * synchronous, so a slow file manager holds up the calling thread.
 */
#include "platform/desktop/opener.h"

#include <gio/gio.h>

namespace platform {
namespace {

constexpr int kRevealTimeoutMs = 3000;

util::Status launch(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  // The message is copied before the GError that owns it is freed.
  std::string text = error != nullptr && error->message != nullptr ? error->message : "cannot open it";
  if (error != nullptr) g_error_free(error);
  return util::Error{text};
}

std::string uri_of(const std::filesystem::path& path) {
  // GIO escapes special characters: a space in the path becomes "%20" in the URI.
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return text;
}

}  // namespace

util::Status open_path(const std::filesystem::path& path) { return launch(uri_of(path).c_str()); }

util::Status open_path_as(const std::filesystem::path& path, const std::string& media_type) {
  // FALSE also admits applications that take only local paths and no URIs.
  GAppInfo* application = g_app_info_get_default_for_type(media_type.c_str(), FALSE);
  if (application == nullptr) return util::Error{"no application is set to open " + media_type + " files"};
  GFile* file = g_file_new_for_path(path.c_str());
  // A one-element list on the stack: there is no list to free afterwards, only the file reference.
  GList files{.data = file, .next = nullptr, .prev = nullptr};
  GError* error = nullptr;
  const bool launched = g_app_info_launch(application, &files, nullptr, &error);
  std::string text = error != nullptr && error->message != nullptr ? error->message : "cannot open it";
  if (error != nullptr) g_error_free(error);
  g_object_unref(file);
  g_object_unref(application);
  if (launched) return {};
  return util::Error{text};
}

util::Status open_url(const std::string& url) { return launch(url.c_str()); }

util::Status reveal_path(const std::filesystem::path& path) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) {
    // By default losing the session bus would end the process; it runs on without one.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    std::string uri = uri_of(path);
    // The "^as" format reads the array up to its null end. The empty string after it is the call's
    // startup id.
    const char* uris[] = {uri.c_str(), nullptr};
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kRevealTimeoutMs, nullptr, nullptr);
    // The session connection is shared within the process, so this drops only the reference taken
    // here.
    g_object_unref(bus);
    // An error reply and a timeout after 3000 ms both give null and lead to the fallback below.
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
  }
  return open_path(path.parent_path());
}

}  // namespace platform
