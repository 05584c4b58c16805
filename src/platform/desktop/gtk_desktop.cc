#include "platform/desktop/gtk_desktop.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>
// Xlib's macros would shadow our names.
#undef Status
#undef None

#include <filesystem>
#include <map>
#include <thread>

#include "platform/desktop/bridge.h"
#include "platform/desktop/bridge_scripts.h"
#include "platform/desktop/navigation.h"
#include "platform/desktop/opener.h"
#include "util/log.h"

namespace platform {
namespace {

constexpr const char* kEntryIdKey = "knb-entry-id";

GdkPixbuf* pixbuf_of(const Image& image) {
  if (image.width <= 0 || image.height <= 0) return nullptr;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// ---- the main window -------------------------------------------------------------------------

class GtkMainWindow final : public Window {
 public:
  GtkMainWindow(std::string label, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)), window_(GTK_WINDOW(window)), view_(view) {}

  const std::string& label() const override { return label_; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool hidden() const { return hidden_; }
  bool fullscreen = false;

  void set_skip_taskbar(bool skip) override {
    gtk_window_set_skip_taskbar_hint(window_, skip);
    gtk_window_set_skip_pager_hint(window_, skip);
  }
  void show() override {
    hidden_ = false;
    gtk_widget_show(GTK_WIDGET(window_));
  }
  void unminimize() override { gtk_window_deiconify(window_); }
  void set_focus() override {
    // Window managers refuse focus to a request without a recent time stamp; the X server's
    // own time is always recent enough.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
      gtk_window_present_with_time(window_, gdk_x11_get_server_time(surface));
    } else {
      gtk_window_present(window_);
    }
  }
  void hide() override {
    hidden_ = true;
    gtk_widget_hide(GTK_WIDGET(window_));
  }
  void minimize() override { gtk_window_iconify(window_); }

 private:
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  bool hidden_ = false;
};

// ---- menus -----------------------------------------------------------------------------------

using MenuHandler = std::function<void(const MenuEntry&)>;

// Keeps the entries and the handler alive for as long as the widgets they belong to.
struct MenuBinding {
  MenuHandler handler;
  std::vector<std::unique_ptr<MenuEntry>> entries;
};

void fill_menu(GtkMenuShell* shell, const Menu& entries, MenuBinding& binding, GtkAccelGroup* accel) {
  for (const MenuEntry& entry : entries) {
    if (entry.kind == MenuEntry::Kind::Separator) {
      gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    g_object_set_data_full(G_OBJECT(item), kEntryIdKey, g_strdup(entry.id.c_str()), g_free);
    if (entry.kind == MenuEntry::Kind::Submenu) {
      GtkWidget* submenu = gtk_menu_new();
      if (accel != nullptr) gtk_menu_set_accel_group(GTK_MENU(submenu), accel);
      fill_menu(GTK_MENU_SHELL(submenu), entry.children, binding, accel);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    } else {
      binding.entries.push_back(std::make_unique<MenuEntry>(entry));
      MenuEntry* kept = binding.entries.back().get();
      g_object_set_data(G_OBJECT(item), "knb-entry", kept);
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer data) {
                         auto* owner = static_cast<MenuBinding*>(data);
                         auto* chosen = static_cast<MenuEntry*>(g_object_get_data(G_OBJECT(widget), "knb-entry"));
                         if (chosen != nullptr && owner->handler) owner->handler(*chosen);
                       }),
                       &binding);
      std::string accelerator = toolkit_accelerator(entry.accelerator);
      guint key = 0;
      GdkModifierType modifiers{};
      if (accel != nullptr && !accelerator.empty()) {
        gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
        if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, modifiers, GTK_ACCEL_VISIBLE);
      }
    }
    gtk_menu_shell_append(shell, item);
  }
}

GtkWidget* find_item(GtkContainer* menu, const std::string& id) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(menu);
  for (GList* node = children; node != nullptr && found == nullptr; node = node->next) {
    auto* widget = static_cast<GtkWidget*>(node->data);
    auto* own = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kEntryIdKey));
    if (own != nullptr && id == own) found = widget;
  }
  g_list_free(children);
  return found;
}

// ---- tray icons ------------------------------------------------------------------------------

class IndicatorTray final : public Tray {
 public:
  IndicatorTray(TrayOptions options, AppIndicator* indicator) : options_(std::move(options)), indicator_(indicator) {}
  ~IndicatorTray() override {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }

  const std::string& id() const override { return options_.id; }

  util::Status set_menu(const Menu& menu) override {
    auto* binding = new MenuBinding;
    binding->handler = [this](const MenuEntry& entry) {
      if (options_.on_menu) options_.on_menu(entry.id);
    };
    GtkWidget* widget = gtk_menu_new();
    // The entries and the handler live exactly as long as the menu's widgets, which the tray's
    // D-Bus export may hold on to after the menu was replaced.
    g_object_set_data_full(
        G_OBJECT(widget), "knb-binding", binding, +[](gpointer data) { delete static_cast<MenuBinding*>(data); });
    fill_menu(GTK_MENU_SHELL(widget), menu, *binding, nullptr);
    // Items that are not shown are not exported to the tray host.
    gtk_widget_show_all(widget);
    app_indicator_set_menu(indicator_, GTK_MENU(widget));
    if (!options_.activate_item_id.empty()) {
      if (GtkWidget* target = find_item(GTK_CONTAINER(widget), options_.activate_item_id)) {
        app_indicator_set_secondary_activate_target(indicator_, target);
      }
    }
    return {};
  }

  bool host_connected() const override {
    gboolean connected = FALSE;
    g_object_get(indicator_, "connected", &connected, nullptr);
    return connected != FALSE;
  }

 private:
  TrayOptions options_;
  AppIndicator* indicator_;
};

// The tray icon as a file the tray host can read. It goes under the user's runtime folder, not
// under the program folder, whose changes are watched.
util::Result<std::string> write_icon_file(const std::string& tray_id, const Image& icon) {
  std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / g_get_prgname();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::string path = (folder / ("tray-" + tray_id + ".png")).string();
  GdkPixbuf* pixbuf = pixbuf_of(icon);
  if (pixbuf == nullptr) return util::Error{"the tray icon is empty"};
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return util::Error{"cannot write the tray icon: " + take_message(error)};
  return path;
}

// Lets the window load only the program's page; a clicked link to the local API goes to the
// system browser instead.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* target = webkit_navigation_action_get_request(action);
  NavigationRequest request{
      .uri = webkit_uri_request_get_uri(target),
      .link_clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
      .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
  };
  switch (decide_navigation(request)) {
    case NavigationVerdict::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::OpenInBrowser:
      webkit_policy_decision_ignore(decision);
      if (util::Status opened = open_url(request.uri); !opened) {
        util::log_err("[window] cannot open a link in the browser: " + opened.error());
      }
      break;
    case NavigationVerdict::Ignore:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

}  // namespace

// ---- the application -------------------------------------------------------------------------

struct GtkDesktop::Impl {
  GtkDesktop* self = nullptr;
  DesktopConfig config;
  std::thread::id main_thread = std::this_thread::get_id();
  GMainLoop* loop = nullptr;
  std::unique_ptr<GtkMainWindow> main_window;
  std::map<std::string, std::unique_ptr<IndicatorTray>, std::less<>> trays;
  MenuBinding app_menu_binding;
  BridgeServices bridge;

  void build_window();
  GtkWidget* build_menu_bar(GtkAccelGroup* accel);
  WebKitWebView* build_view();
  void stock_action(StockAction action);
  void open_dialog(const util::Json& options, CommandReply reply);
  void on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);
};

GtkDesktop::GtkDesktop() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

GtkDesktop::~GtkDesktop() {
  impl_->trays.clear();
  if (impl_->loop != nullptr) g_main_loop_unref(impl_->loop);
}

std::unique_ptr<GtkDesktop> GtkDesktop::open(const std::string& program_name) {
  g_set_prgname(program_name.c_str());
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) return nullptr;
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::unique_ptr<GtkDesktop>(new GtkDesktop());
}

void GtkDesktop::Impl::stock_action(StockAction action) {
  GtkWindow* window = main_window ? main_window->gtk() : nullptr;
  WebKitWebView* view = main_window ? main_window->view() : nullptr;
  auto edit = [&](const char* command) {
    if (view != nullptr) webkit_web_view_execute_editing_command(view, command);
  };
  switch (action) {
    case StockAction::About:
      gtk_show_about_dialog(window, "program-name", config.title.c_str(), "version", config.app_version.c_str(),
                            "comments", config.description.c_str(), nullptr);
      break;
    case StockAction::Hide:
    case StockAction::Minimize:
      if (window != nullptr) gtk_window_iconify(window);
      break;
    case StockAction::HideOthers:
      break;  // the entry is shown disabled: Linux desktops have no such action
    case StockAction::Undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case StockAction::Redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case StockAction::Copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StockAction::Paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StockAction::SelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StockAction::Fullscreen:
      if (window == nullptr) break;
      if (main_window->fullscreen) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      break;
  }
}

GtkWidget* GtkDesktop::Impl::build_menu_bar(GtkAccelGroup* accel) {
  Menu entries = config.app_menu;
  for (MenuEntry& submenu : entries) {
    for (MenuEntry& child : submenu.children) {
      if (child.kind == MenuEntry::Kind::Stock && child.stock == StockAction::HideOthers) child.enabled = false;
    }
  }
  app_menu_binding.handler = [this](const MenuEntry& entry) {
    if (entry.kind == MenuEntry::Kind::Stock) {
      stock_action(entry.stock);
    } else if (config.on_app_menu) {
      config.on_app_menu(*self, entry.id);
    }
  };
  GtkWidget* bar = gtk_menu_bar_new();
  fill_menu(GTK_MENU_SHELL(bar), entries, app_menu_binding, accel);
  return bar;
}

void GtkDesktop::Impl::on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  char* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);
  JSCContext* context = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  GtkDesktop* desktop = self;
  // The answer may come from any thread; it reaches WebKit on the main thread.
  CommandReply answer("bridge", [desktop, context, reply](CommandAnswer outcome) {
    desktop->run_on_main([context, reply, outcome = std::move(outcome)] {
      if (outcome.ok()) {
        std::string json = outcome.value().dump(-1, ' ', false, util::Json::error_handler_t::replace);
        JSCValue* result = jsc_value_new_string(context, json.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
      } else {
        webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
  handle_bridge_message(bridge, message, answer);
}

void GtkDesktop::Impl::open_dialog(const util::Json& options, CommandReply reply) {
  auto text = [&](const char* key) {
    auto found = options.find(key);
    return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  auto flag = [&](const char* key) {
    auto found = options.find(key);
    return found != options.end() && found->is_boolean() && found->get<bool>();
  };
  bool directory = flag("directory");
  std::string title = text("title");
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.empty() ? (directory ? "Choose a folder" : "Choose a file") : title.c_str(),
                                  main_window ? main_window->gtk() : nullptr,
                                  directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), flag("multiple"));
  if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
    for (const util::Json& filter : *filters) {
      if (!filter.is_object()) continue;
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      auto name = filter.find("name");
      if (name != filter.end() && name->is_string())
        gtk_file_filter_set_name(gtk_filter, name->get<std::string>().c_str());
      if (auto extensions = filter.find("extensions"); extensions != filter.end() && extensions->is_array()) {
        for (const util::Json& extension : *extensions) {
          if (extension.is_string())
            gtk_file_filter_add_pattern(gtk_filter, ("*." + extension.get<std::string>()).c_str());
        }
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
    }
  }
  auto* pending = new CommandReply(std::move(reply));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* widget, gint response, gpointer data) {
                     std::unique_ptr<CommandReply> answer(static_cast<CommandReply*>(data));
                     if (response != GTK_RESPONSE_ACCEPT) {
                       answer->resolve(nullptr);
                     } else {
                       util::Json paths = util::Json::array();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(widget));
                       for (GSList* node = files; node != nullptr; node = node->next) {
                         paths.push_back(static_cast<const char*>(node->data));
                       }
                       g_slist_free_full(files, g_free);
                       answer->resolve(std::move(paths));
                     }
                     gtk_widget_destroy(GTK_WIDGET(widget));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

WebKitWebView* GtkDesktop::Impl::build_view() {
  WebKitWebContext* context = webkit_web_context_get_default();
  // The scheme belongs to the default context for the life of the process, as does the one
  // application that registers it.
  static bool scheme_registered = false;
  if (!scheme_registered) {
    scheme_registered = true;
    webkit_web_context_register_uri_scheme(
        context, "knb",
        +[](WebKitURISchemeRequest* request, gpointer data) {
          auto* impl = static_cast<Impl*>(data);
          std::string_view uri = webkit_uri_scheme_request_get_uri(request);
          PageResponse answer{404, "text/plain; charset=utf-8", "not found"};
          if (is_app_uri(uri)) {
            const char* path = webkit_uri_scheme_request_get_path(request);
            PageLookup none = [](std::string_view) { return std::optional<std::string_view>(); };
            answer = resolve_page_request(impl->config.page ? impl->config.page : none, path != nullptr ? path : "/");
          }
          // The body lives in the compiled-in page table or in static text.
          GInputStream* stream =
              g_memory_input_stream_new_from_data(answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr);
          WebKitURISchemeResponse* response =
              webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
          webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
          webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
          // fetch() sees the type only through the headers.
          SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
          soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
          webkit_uri_scheme_response_set_http_headers(response, headers);
          webkit_uri_scheme_request_finish_with_response(request, response);
          g_object_unref(response);
          g_object_unref(stream);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "knb");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "knb");
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::knb",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->on_bridge_message(value, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld);
  WebKitUserScript* bridge_script =
      webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge_script);
  webkit_user_script_unref(bridge_script);
  WebKitUserScript* shim = webkit_user_script_new(kBridgeShimScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, shim);
  webkit_user_script_unref(shim);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The page is a simple document; software rendering looks the same and saves about a
  // quarter of the memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  return view;
}

void GtkDesktop::Impl::build_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accel);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), build_menu_bar(accel), FALSE, FALSE, 0);
  g_object_unref(accel);
  WebKitWebView* view = build_view();
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(box);

  main_window = std::make_unique<GtkMainWindow>(config.window_label, window, view);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* impl = static_cast<Impl*>(data);
                     WindowEvent event{.kind = WindowEvent::Kind::CloseRequested};
                     if (impl->config.on_window_event)
                       impl->config.on_window_event(*impl->self, *impl->main_window, event);
                     return event.close_prevented ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Impl*>(data)->main_window.reset(); }), this);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* impl = static_cast<Impl*>(data);
                     if (impl->main_window) {
                       impl->main_window->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                     }
                     return FALSE;
                   }),
                   this);
  webkit_web_view_load_uri(view, "knb://app/index.html");
}

util::Status GtkDesktop::run(DesktopConfig config) {
  Impl& impl = *impl_;
  impl.config = std::move(config);
  impl.bridge = BridgeServices{
      .commands = impl.config.commands,
      .open_dialog = [&impl](const util::Json& options,
                             CommandReply reply) { impl.open_dialog(options, std::move(reply)); },
      .open_url = [](const std::string& url) { return open_url(url); },
      .app_version = impl.config.app_version,
  };
  if (GdkPixbuf* icon = pixbuf_of(impl.config.icon)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  impl.loop = g_main_loop_new(nullptr, FALSE);
  impl.build_window();
  if (impl.config.setup) {
    util::Status ready = impl.config.setup(*this);
    if (!ready) return ready;
  }
  // The window starts shown unless the setup hook hid it.
  if (impl.main_window && !impl.main_window->hidden()) {
    impl.main_window->show();
    impl.main_window->set_focus();
  }
  g_main_loop_run(impl.loop);
  return {};
}

void GtkDesktop::request_exit() {
  run_on_main([this] {
    if (impl_->config.on_run_event) impl_->config.on_run_event(*this, RunEvent::ExitRequested);
    if (impl_->loop != nullptr) g_main_loop_quit(impl_->loop);
  });
}

void GtkDesktop::set_activation_policy(ActivationPolicy policy) {
  // No Dock on Linux: the policy decides whether the windows show in the taskbar and pager.
  if (impl_->main_window) impl_->main_window->set_skip_taskbar(policy == ActivationPolicy::Accessory);
}

Window* GtkDesktop::window(std::string_view label) {
  if (impl_->main_window && impl_->main_window->label() == label) return impl_->main_window.get();
  return nullptr;
}

util::Status GtkDesktop::create_tray(TrayOptions options) {
  if (impl_->trays.contains(options.id)) return util::Error{"a tray icon \"" + options.id + "\" exists already"};
  util::Result<std::string> icon_path = write_icon_file(options.id, options.icon);
  if (!icon_path) return util::Error{icon_path.error()};
  std::string indicator_id = std::string(g_get_prgname()) + "-" + options.id;
  AppIndicator* indicator =
      app_indicator_new(indicator_id.c_str(), icon_path->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return util::Error{"the tray icon could not be made"};
  app_indicator_set_title(indicator, options.tooltip.c_str());
  Menu menu = options.menu;
  auto tray = std::make_unique<IndicatorTray>(std::move(options), indicator);
  if (util::Status set = tray->set_menu(menu); !set) return set;
  // Indicators start passive, which tray hosts do not show.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  std::string id = tray->id();
  impl_->trays.emplace(id, std::move(tray));
  return {};
}

Tray* GtkDesktop::tray(std::string_view id) {
  auto found = impl_->trays.find(id);
  return found == impl_->trays.end() ? nullptr : found->second.get();
}

void GtkDesktop::remove_tray(std::string_view id) {
  auto found = impl_->trays.find(id);
  if (found != impl_->trays.end()) impl_->trays.erase(found);
}

util::Status GtkDesktop::emit(std::string_view event, const util::Json& payload) {
  if (!impl_->main_window) return util::Error{"no window to send the event to"};
  auto literal = [](const util::Json& value) {
    // JSON is a JavaScript literal; the two line separators are escaped for older engines.
    std::string text = value.dump(-1, ' ', false, util::Json::error_handler_t::replace);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
        out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  std::string script = "window.dispatchEvent(new CustomEvent(" + literal(util::Json(std::string(event))) +
                       ", {detail: " + literal(payload) + "})); true";
  webkit_web_view_evaluate_javascript(impl_->main_window->view(), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

void GtkDesktop::run_on_main(std::function<void()> task) {
  if (std::this_thread::get_id() == impl_->main_thread) {
    task();
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace platform
