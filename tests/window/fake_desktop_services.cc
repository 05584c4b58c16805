// Stand-ins for the desktop's services in the window tests, on the session bus:
//   tray-host      owns the StatusNotifierWatcher name, says a host is registered and prints
//                  "registered {sender} {item}" for each tray icon, so the program believes a
//                  panel shows its icon;
//   file-manager   owns the FileManager1 name and prints "show-items {uri} ..." for each
//                  ShowItems call.
// Prints "ready" once its name is owned.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// One executable plays either service, chosen by its first argument, and shares its handlers
// between both. The introspection XML decides which methods and properties the bus object offers,
// and on_call tells them apart by name. The object is registered first, then the name is
// requested, and the main loop delivers calls until the process is killed. Results leave only
// through stdout, which the tests read from a log file.
constexpr const char* kTrayIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

constexpr const char* kFileManagerIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)XML";

// Handles the methods of both interfaces. A method without a branch, such as
// RegisterStatusNotifierHost, prints nothing but still gets its empty reply, so its caller is not
// left waiting.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* item = nullptr;
    // The & borrows the string from parameters, so item must not be freed and lives only as long
    // as they do.
    g_variant_get(parameters, "(&s)", &item);
    std::printf("registered %s %s\n", sender, item);
  } else if (std::string(method) == "ShowItems") {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // Unlike the borrowed strings, the iterator for the array is newly allocated and has to be
    // freed below.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    std::printf("show-items");
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) std::printf(" %s", uri);
    std::printf("\n");
    g_variant_iter_free(uris);
  }
  // Stdout is a file here and therefore fully buffered; without the flush a line could sit in
  // memory and be lost when the test kills the process. Flushing before the reply also means that
  // a caller who has the answer can already find the line in the log.
  std::fflush(stdout);
  // A null value stands for the empty tuple, which fits because no method here declares an output
  // argument.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
  std::string property(name);
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  // RegisteredStatusNotifierItems stays an empty array even after items have registered, since
  // on_call only prints them.
  return g_variant_new_strv(nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument, or with another one, the process is the tray host.
  bool file_manager = argc > 1 && std::string(argv[1]) == "file-manager";
  GError* error = nullptr;
  GDBusNodeInfo* node =
      g_dbus_node_info_new_for_xml(file_manager ? kFileManagerIntrospection : kTrayIntrospection, &error);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (node == nullptr || bus == nullptr) return 1;
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  // The object is in place before the name is requested, so a client that sees the name finds
  // something to call.
  g_dbus_connection_register_object(bus, file_manager ? "/org/freedesktop/FileManager1" : "/StatusNotifierWatcher",
                                    node->interfaces[0], &vtable, nullptr, nullptr, &error);
  // The callback runs from the main loop once the name is acquired. The plus sign turns the lambda
  // into the plain function pointer GLib takes.
  g_bus_own_name_on_connection(
      bus, file_manager ? "org.freedesktop.FileManager1" : "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
