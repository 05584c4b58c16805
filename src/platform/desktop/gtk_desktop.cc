/*
 * Runs the program's desktop side on GTK: a main window with a menu bar and a WebKit page, tray
 * icons, and a message bridge between page and program. open() starts the toolkit; run() then
 * stores the configuration, builds the window, calls the setup hook and blocks in the main loop
 * until request_exit() quits it. Page messages pass through on_bridge_message(), and their answers
 * come back by run_on_main(), which carries work from other threads to the main one; emit() sends
 * events to the page as script. GtkDesktop::Impl holds the shared state, whose main_window turns
 * null once the window is destroyed.
 */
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
#include <optional>
#include <thread>
#include <utility>

#include "platform/desktop/bridge.h"
#include "platform/desktop/bridge_scripts.h"
#include "platform/desktop/navigation.h"
#include "platform/desktop/opener.h"
#include "platform/desktop/tray_icon_files.h"
#include "util/log.h"

namespace platform {
namespace {

// fill_menu stores a copy of the entry's id on the widget under this key and find_item reads it
// back. Separators carry no id.
constexpr const char* kEntryIdKey = "knb-entry-id";

// Returns a new reference that the caller must release, or null for an image without area. The
// pixels are tightly packed, four bytes each: an image 32 wide has rows of 32 * 4 = 128 bytes, so
// rgba must hold 128 bytes for each of its rows.
GdkPixbuf* pixbuf_of(const Image& image) {
  if (image.width <= 0 || image.height <= 0) return nullptr;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  // The pixbuf holds its own reference to the bytes, so the pixels stay alive until the pixbuf is
  // released.
  g_bytes_unref(bytes);
  return pixbuf;
}

// ---- the main window -------------------------------------------------------------------------

class GtkMainWindow final : public Window {
 public:
  // Keeps plain pointers to the widgets and takes no reference. The "destroy" handler set in
  // build_window deletes this object together with the window, so the pointers do not outlive what
  // they point to.
  GtkMainWindow(std::string label, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)), window_(GTK_WINDOW(window)), view_(view) {}

  const std::string& label() const override { return label_; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool hidden() const { return hidden_; }
  // Written by the window-state-event handler from what the window manager reports, and read by
  // stock_action to choose between entering and leaving full screen.
  bool fullscreen = false;

  void set_skip_taskbar(bool skip) override {
    gtk_window_set_skip_taskbar_hint(window_, skip);
    gtk_window_set_skip_pager_hint(window_, skip);
  }
  void show() override {
    // A window shown again would be placed anew by the window manager: it goes back where it was.
    if (hidden_ && last_position_) gtk_window_move(window_, last_position_->first, last_position_->second);
    // Cleared before the widget is shown, so visible() already answers true for handlers that run
    // during the show.
    hidden_ = false;
    gtk_widget_show(GTK_WIDGET(window_));
  }
  void unminimize() override { gtk_window_deiconify(window_); }
  void set_focus() override {
    // Window managers refuse focus to a request without a recent time stamp; the X server's
    // own time is always recent enough.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    // The widget has no GDK window until it is realized, and the server time can be asked only of
    // an X11 one. Other cases, Wayland among them, use the plain request.
    if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
      gtk_window_present_with_time(window_, gdk_x11_get_server_time(surface));
    } else {
      gtk_window_present(window_);
    }
  }
  void hide() override {
    // The position is taken only from a window that is on screen. A second hide() in a row, or a
    // hide() before the first show, leaves last_position_ as it was, so show() never moves the
    // window to a meaningless place.
    if (!hidden_ && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
      int x = 0, y = 0;
      gtk_window_get_position(window_, &x, &y);
      last_position_ = {x, y};
    }
    // Set even when the window was never shown: this is how a setup hook that calls hide() makes
    // run() skip its own show().
    hidden_ = true;
    gtk_widget_hide(GTK_WIDGET(window_));
  }
  void minimize() override {
    // Asked before the window is mapped, the toolkit maps it minimised.
    gtk_window_iconify(window_);
    // A hidden window has to be shown to become a minimised one. show() also clears hidden_, so a
    // minimised window counts as visible.
    if (hidden_) show();
  }
  // Reports what was last asked for, not what is on screen: true for a minimised window, and true
  // before run() shows the window for the first time.
  bool visible() const override { return !hidden_; }

 private:
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  bool hidden_ = false;
  std::optional<std::pair<int, int>> last_position_;
};

// ---- menus -----------------------------------------------------------------------------------

using MenuHandler = std::function<void(const MenuEntry&)>;

// Keeps the entries and the handler alive for as long as the widgets they belong to.
struct MenuBinding {
  MenuHandler handler;
  // Held by pointer because the menu items keep the raw address of their entry. The vector may
  // move its elements when it grows, but the entries themselves stay where they are.
  std::vector<std::unique_ptr<MenuEntry>> entries;
};

// Appends one widget per entry and calls itself for submenus, with the same binding for the whole
// tree. The signal handlers keep the address of the binding, so it must stay in place and outlive
// the widgets. A null accel builds a menu without keyboard shortcuts.
void fill_menu(GtkMenuShell* shell, const Menu& entries, MenuBinding& binding, GtkAccelGroup* accel) {
  for (const MenuEntry& entry : entries) {
    if (entry.kind == MenuEntry::Kind::Separator) {
      gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    g_object_set_data_full(G_OBJECT(item), kEntryIdKey, g_strdup(entry.id.c_str()), g_free);
    // A submenu item gets an id but no "activate" handler, so opening it does not reach the
    // binding's handler.
    if (entry.kind == MenuEntry::Kind::Submenu) {
      GtkWidget* submenu = gtk_menu_new();
      if (accel != nullptr) gtk_menu_set_accel_group(GTK_MENU(submenu), accel);
      fill_menu(GTK_MENU_SHELL(submenu), entry.children, binding, accel);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    } else {
      // The widget points at this copy rather than at the caller's entry, since callers such as
      // build_menu_bar pass a menu that is gone when they return.
      binding.entries.push_back(std::make_unique<MenuEntry>(entry));
      MenuEntry* kept = binding.entries.back().get();
      // No free function is given here: the binding owns the entry, unlike the id above, which the
      // widget owns.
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
        // The parser leaves key at 0 for text it cannot read. Such an entry still works from the
        // menu and only lacks its shortcut.
        if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, modifiers, GTK_ACCEL_VISIBLE);
      }
    }
    gtk_menu_shell_append(shell, item);
  }
}

// Searches the direct children only, not submenus, and returns the first match or null. The test
// for a null id skips separators.
GtkWidget* find_item(GtkContainer* menu, const std::string& id) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(menu);
  for (GList* node = children; node != nullptr && found == nullptr; node = node->next) {
    auto* widget = static_cast<GtkWidget*>(node->data);
    auto* own = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kEntryIdKey));
    if (own != nullptr && id == own) found = widget;
  }
  // Frees the list that was made for this call; the widgets in it still belong to the menu.
  g_list_free(children);
  return found;
}

// ---- tray icons ------------------------------------------------------------------------------

// The name that a tray host takes on the session bus (the StatusNotifierItem watcher).
constexpr const char* kTrayWatcher = "org.kde.StatusNotifierWatcher";
// How long a tray host that is on the bus may take to take the icon in before it counts as none.
constexpr guint kHostPatienceMs = 5000;

// Shows one tray icon and finds out whether a tray host displays it. host_ starts as Unknown and
// is settled by whichever comes first: the indicator's own signal, the bus saying that no watcher
// is there, or the timer running out. If the watcher is on the bus at 0 ms and the signal comes at
// 200 ms, the host is Connected from then on, and the timer at 5000 ms changes nothing. The
// callbacks are given this object's address, so it must not move, and the destructor has to remove
// them.
class IndicatorTray final : public Tray {
 public:
  IndicatorTray(TrayOptions options, AppIndicator* indicator) : options_(std::move(options)), indicator_(indicator) {
    // This signal settles the state each time, also after it was known, so host_ follows a host
    // that goes away or comes back later.
    connection_handler_ = g_signal_connect(
        indicator_, "connection-changed", G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
          static_cast<IndicatorTray*>(data)->settle(connected ? Host::Connected : Host::Absent);
        }),
        this);
    // The indicator learns of a host only when one takes the icon in; that no host is on the bus
    // at all the bus itself says at once.
    watch_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kTrayWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          auto* self = static_cast<IndicatorTray*>(data);
          // One timer is enough, and none is needed once the state is known. Without this test, a
          // watcher that restarts would replace the id in patience_ and leave the earlier timer
          // running beyond the destructor's reach.
          if (self->host_ != Host::Unknown || self->patience_ != 0) return;
          self->patience_ = g_timeout_add(
              kHostPatienceMs,
              +[](gpointer data) -> gboolean {
                auto* tray = static_cast<IndicatorTray*>(data);
                // Cleared first because the source ends with this call; the destructor must not
                // try to remove it again.
                tray->patience_ = 0;
                // The property is read once more at the deadline, so a host that took the icon in
                // counts as connected even if no signal arrived.
                if (tray->host_ == Host::Unknown) tray->settle(tray->host_connected() ? Host::Connected : Host::Absent);
                return G_SOURCE_REMOVE;
              },
              data);
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<IndicatorTray*>(data);
          // This also runs when the name has no owner at the start, which gives a quick answer on
          // desktops without a tray. Once the state is known, later changes are left to the
          // indicator's signal.
          if (self->host_ == Host::Unknown) self->settle(Host::Absent);
        },
        this, nullptr);
  }
  ~IndicatorTray() override {
    // The watch, the timer and the signal handler all hold this object's address and go first, so
    // nothing calls back into it while the indicator is taken down. The passive status takes the
    // icon out of view before the reference taken over by the constructor is dropped.
    g_bus_unwatch_name(watch_);
    if (patience_ != 0) g_source_remove(patience_);
    g_signal_handler_disconnect(indicator_, connection_handler_);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }

  const std::string& id() const override { return options_.id; }

  util::Status set_menu(const Menu& menu) override {
    // Owned by the menu widget from the moment it is attached to it below, and deleted when that
    // widget is finalized.
    auto* binding = new MenuBinding;
    binding->handler = [this](const MenuEntry& entry) {
      if (options_.on_menu) options_.on_menu(entry.id);
    };
    GtkWidget* widget = gtk_menu_new();
    // The entries and the handler live exactly as long as the menu's widgets, which the tray's
    // D-Bus export may hold on to after the menu was replaced.
    g_object_set_data_full(
        G_OBJECT(widget), "knb-binding", binding, +[](gpointer data) { delete static_cast<MenuBinding*>(data); });
    // No accelerator group is passed, so shortcuts named in a tray menu's entries are not bound.
    fill_menu(GTK_MENU_SHELL(widget), menu, *binding, nullptr);
    // Items that are not shown are not exported to the tray host.
    gtk_widget_show_all(widget);
    app_indicator_set_menu(indicator_, GTK_MENU(widget));
    if (!options_.activate_item_id.empty()) {
      // A middle click on the icon activates this item. The target is a widget of the menu just
      // built, so it has to be set anew with each menu. An id that is not at the menu's top level
      // sets no target.
      if (GtkWidget* target = find_item(GTK_CONTAINER(widget), options_.activate_item_id)) {
        app_indicator_set_secondary_activate_target(indicator_, target);
      }
    }
    return {};
  }

  // Asks the indicator at the moment of the call and does not look at host_. It can therefore be
  // false while the answer is still open; when_host_known() waits for the settled one.
  bool host_connected() const override {
    gboolean connected = FALSE;
    g_object_get(indicator_, "connected", &connected, nullptr);
    return connected != FALSE;
  }

  // Calls back once: during this call if the state is known, otherwise from settle(). The caller
  // must be ready for both.
  void when_host_known(std::function<void(bool connected)> known) override {
    if (host_ == Host::Unknown) {
      waiting_.push_back(std::move(known));
    } else {
      known(host_ == Host::Connected);
    }
  }

 private:
  // Unknown lasts until the first settle(); no later step goes back to it.
  enum class Host { Unknown, Connected, Absent };

  void settle(Host host) {
    // Set before the callbacks run, so one that calls when_host_known() again is answered at once
    // instead of being queued.
    host_ = host;
    // The list is moved out because a callback may reach this object again while the loop runs.
    // Clearing it afterwards gives the moved-from vector a definite empty state, so a later
    // settle() repeats no callback.
    std::vector<std::function<void(bool)>> waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& known : waiting) known(host == Host::Connected);
  }

  TrayOptions options_;
  AppIndicator* indicator_;
  Host host_ = Host::Unknown;
  std::vector<std::function<void(bool)>> waiting_;
  gulong connection_handler_ = 0;
  guint watch_ = 0;
  // 0 while no timer is pending; the watch callback and the destructor both rely on that.
  guint patience_ = 0;
};

// Lets the window load only the program's page; a clicked link to the local API goes to the
// system browser instead.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves the decision about a response to WebKit. The cast below would also be wrong for
  // it, because a response decision carries no navigation action.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* target = webkit_navigation_action_get_request(action);
  // Gathers what decide_navigation needs as plain values, which keeps the rules themselves free of
  // WebKit types.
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
      // The page stays where it is whether or not the browser opens; a failure to open is only
      // logged.
      webkit_policy_decision_ignore(decision);
      if (util::Status opened = open_url(request.uri); !opened) {
        util::log_err("[window] cannot open a link in the browser: " + opened.error());
      }
      break;
    case NavigationVerdict::Ignore:
      webkit_policy_decision_ignore(decision);
      break;
  }
  // TRUE tells WebKit that the decision was made here, which holds since each verdict either uses
  // or ignores it.
  return TRUE;
}

// ---- no browser chrome ------------------------------------------------------------------------

// Whether a context menu entry edits or copies text. Only those stay: the page is the program's
// face, not a document in a browser, so there is no Back, Reload, Open Link or Inspect.
bool is_text_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    // An action that is not listed is dropped, custom entries included, so a new kind of entry
    // stays out of the menu until it is added above.
    default:
      return false;
  }
}

// Keeps the text entries of the menu WebKit offers, and the separators between their groups.
// TRUE (nothing left to show) stops the menu.
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // The list belongs to the menu and changes with each removal, so the loop walks a copy. Only the
  // list nodes are copied, not the items.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    if (!webkit_context_menu_item_is_separator(item) &&
        !is_text_action(webkit_context_menu_item_get_stock_action(item)))
      webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  // Separators only between entries.
  items = g_list_copy(webkit_context_menu_get_items(menu));
  // True when an entry has been kept since the last kept separator. With S for a separator, the
  // row S Copy S S Paste S becomes Copy S Paste: the first S has no entry before it, the third S
  // follows a kept one, and the last has no entry after it.
  bool after_entry = false;
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    if (!webkit_context_menu_item_is_separator(item)) {
      after_entry = true;
      continue;
    }
    bool entry_follows = false;
    // Looks past further separators to the next real entry. It only goes forward, so it does not
    // touch items that the loop has already removed.
    for (GList* next = node->next; next != nullptr && !entry_follows; next = next->next)
      entry_follows = !webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(next->data));
    if (!after_entry || !entry_follows) {
      webkit_context_menu_remove(menu, item);
    } else {
      after_entry = false;  // a second separator in a row goes
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// Confirm, alert and prompt of the page, as dialogs of the program's own (WebKit's would be
// titled after the page's address).
struct ScriptDialog {
  // A reference of our own, taken when the dialog opens and released in the response handler.
  WebKitScriptDialog* request;
  // Belongs to the dialog widget, so its text must be read before the dialog is destroyed.
  GtkWidget* entry;  // prompts only
};

// Opens the dialog and returns at once, without a nested main loop. The extra reference to the
// request keeps it open, and the page's script waits until the response handler closes it.
gboolean show_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer title) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  GtkWidget* parent = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // The page's message is passed as an argument to "%s" and not as the format, so a text such as
  // "100% done" appears as it is.
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_IS_WINDOW(parent) ? GTK_WINDOW(parent) : nullptr,
                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                             GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(request));
  gtk_window_set_title(GTK_WINDOW(dialog), static_cast<const char*>(title));
  // Handed to the response handler, which deletes it. That handler ends by destroying the dialog,
  // so it answers one time.
  auto* pending = new ScriptDialog{webkit_script_dialog_ref(request), nullptr};
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Stay", GTK_RESPONSE_CANCEL, "_Leave", GTK_RESPONSE_OK, nullptr);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      pending->entry = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(pending->entry), webkit_script_dialog_prompt_get_default_text(request));
      // Enter in the field triggers the default response, which is set to OK below.
      gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
      GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
      gtk_box_pack_end(GTK_BOX(area), pending->entry, FALSE, FALSE, 0);
      gtk_widget_show(pending->entry);
      // A prompt has the same two buttons as a confirm.
      [[fallthrough]];
    }
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* widget, gint response, gpointer data) {
                     std::unique_ptr<ScriptDialog> answered(static_cast<ScriptDialog*>(data));
                     // Closing the dialog by its title bar or with Escape gives another response
                     // code than OK, so it counts as cancelling.
                     const bool ok = response == GTK_RESPONSE_OK;
                     switch (webkit_script_dialog_get_dialog_type(answered->request)) {
                       case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                       case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                         webkit_script_dialog_confirm_set_confirmed(answered->request, ok);
                         break;
                       case WEBKIT_SCRIPT_DIALOG_PROMPT:
                         // Cancelled, the prompt answers null: no text is set.
                         if (ok)
                           webkit_script_dialog_prompt_set_text(answered->request,
                                                                gtk_entry_get_text(GTK_ENTRY(answered->entry)));
                         break;
                       case WEBKIT_SCRIPT_DIALOG_ALERT:
                         break;
                     }
                     // Closing lets the page's script go on, so the answer must be set before
                     // this. The widget goes last because the prompt's text comes from its entry.
                     webkit_script_dialog_close(answered->request);
                     webkit_script_dialog_unref(answered->request);
                     gtk_widget_destroy(GTK_WIDGET(widget));
                   }),
                   pending);
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace

// ---- the application -------------------------------------------------------------------------

struct GtkDesktop::Impl {
  // Needed because the hooks in the configuration take the public object, while the signal
  // handlers receive only the Impl.
  GtkDesktop* self = nullptr;
  DesktopConfig config;
  // The thread that constructs the object counts as the main one, so open() and run() have to be
  // called on the same thread.
  std::thread::id main_thread = std::this_thread::get_id();
  // Null until run() creates it; request_exit() and the destructor test for that.
  GMainLoop* loop = nullptr;
  // Null before build_window() and again after the window's "destroy" signal.
  std::unique_ptr<GtkMainWindow> main_window;
  // The transparent comparison lets tray() and remove_tray() look up a string_view without
  // building a string.
  std::map<std::string, std::unique_ptr<IndicatorTray>, std::less<>> trays;
  // The menu bar's items hold its address, so it lives here and not in build_menu_bar.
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
  // The trays go first, while the configuration and the rest of the state still exist.
  impl_->trays.clear();
  if (impl_->loop != nullptr) g_main_loop_unref(impl_->loop);
}

std::unique_ptr<GtkDesktop> GtkDesktop::open(const std::string& program_name) {
  // The name must be set before anything calls g_get_prgname(): create_tray builds its icon
  // folders and indicator ids from it.
  g_set_prgname(program_name.c_str());
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  // Null is the answer for "no desktop here": no display named, or, below, one that the toolkit
  // cannot open. The checked form of the start returns false in that case instead of ending the
  // process.
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) return nullptr;
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  // Both halves of the windows' class are the program's name, which its launcher entry names as
  // StartupWMClass, so the desktop ties the windows to the launcher. (Set after the toolkit
  // started, which sets its own.)
  gdk_set_program_class(program_name.c_str());
  return std::unique_ptr<GtkDesktop>(new GtkDesktop());
}

// Carries out the menu entries that need no help from the program. With the window gone, both
// pointers are null and the window and editing actions do nothing.
void GtkDesktop::Impl::stock_action(StockAction action) {
  GtkWindow* window = main_window ? main_window->gtk() : nullptr;
  WebKitWebView* view = main_window ? main_window->view() : nullptr;
  // WebKit applies the command to whatever has the focus in the page, so the menu does not need to
  // know which field is being edited.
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
      // The choice rests on the reported state and not on the last request, so the entry still
      // toggles correctly after the window manager itself changed the state.
      if (main_window->fullscreen) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      break;
  }
}

GtkWidget* GtkDesktop::Impl::build_menu_bar(GtkAccelGroup* accel) {
  // A copy, so the configuration keeps the menu as it was given. The entries must be disabled
  // before fill_menu reads them; the loop covers the direct children of each top-level menu.
  Menu entries = config.app_menu;
  for (MenuEntry& submenu : entries) {
    for (MenuEntry& child : submenu.children) {
      if (child.kind == MenuEntry::Kind::Stock && child.stock == StockAction::HideOthers) child.enabled = false;
    }
  }
  // Stock entries are handled here; others go to the program by their id. The handler is read from
  // the binding at each activation.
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
  // The answer may come long after this call returns, so the context and the reply are each kept
  // by a reference. The task that delivers the answer releases both, on the success path and on
  // the error path.
  JSCContext* context = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  GtkDesktop* desktop = self;
  // The answer may come from any thread; it reaches WebKit on the main thread.
  CommandReply answer("bridge", [desktop, context, reply](CommandAnswer outcome) {
    // If the answer comes on the main thread, this runs at once, so a command that finishes
    // immediately has answered before handle_bridge_message returns.
    desktop->run_on_main([context, reply, outcome = std::move(outcome)] {
      if (outcome.ok()) {
        // Invalid UTF-8 in a result is replaced; the default handling would throw. The page
        // receives the JSON as one string, not as an object.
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

// Shows the file chooser without blocking; the reply is resolved later by the response handler. A
// missing option, or one of the wrong type, counts as an empty text or as false and is not an
// error.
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
      // A malformed filter is skipped and the others still apply. The same goes for extensions
      // that are not strings; "png" becomes the pattern "*.png".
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
  // The signal passes only a pointer, so the reply moves to the heap. The response handler takes
  // it back into a unique_ptr, which frees it on both paths.
  auto* pending = new CommandReply(std::move(reply));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* widget, gint response, gpointer data) {
                     std::unique_ptr<CommandReply> answer(static_cast<CommandReply*>(data));
                     // Cancelling and closing the dialog both resolve to null, which the caller
                     // can tell from a choice. A choice is an array of paths, even when it holds a
                     // single one.
                     if (response != GTK_RESPONSE_ACCEPT) {
                       answer->resolve(nullptr);
                     } else {
                       util::Json paths = util::Json::array();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(widget));
                       for (GSList* node = files; node != nullptr; node = node->next) {
                         paths.push_back(static_cast<const char*>(node->data));
                       }
                       // Frees the names as well as the list; the JSON array has its own copies by
                       // now.
                       g_slist_free_full(files, g_free);
                       answer->resolve(std::move(paths));
                     }
                     gtk_widget_destroy(GTK_WIDGET(widget));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

// Registers the page's scheme once, sets up the scripts and the message handler, and only then
// makes the view, so they are in place before the first document loads. The returned view has a
// floating reference, which the box in build_window takes over.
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
          // The answer unless a page is found: an address outside the application's own stays a
          // 404.
          PageResponse answer{404, "text/plain; charset=utf-8", "not found"};
          if (is_app_uri(uri)) {
            const char* path = webkit_uri_scheme_request_get_path(request);
            // Stands in when the configuration has no page function, so that resolve_page_request
            // still gets something it can call.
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
          // The response takes ownership of the headers, so they are not released below, unlike
          // the response and the stream.
          webkit_uri_scheme_response_set_http_headers(response, headers);
          webkit_uri_scheme_request_finish_with_response(request, response);
          g_object_unref(response);
          g_object_unref(stream);
        },
        this, nullptr);
    // Both settings apply to the scheme in the whole context, so they sit behind the same
    // once-only flag as the registration.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "knb");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "knb");
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The part after "::" is the message handler's name and must be the same as kBridgeHandler, or
  // no message arrives. The signal is connected before the handler is registered, so an early
  // message finds a receiver.
  g_signal_connect(content, "script-message-with-reply-received::knb",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->on_bridge_message(value, reply);
                     // TRUE says that the reply is taken care of, even if it comes later;
                     // on_bridge_message holds a reference to it for that.
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld);
  // The bridge script runs in its own script world, the one where the message handler is
  // registered, and in all frames. The shim below runs in the page's own world and only in the top
  // frame. Both start before the document's own scripts.
  WebKitUserScript* bridge_script =
      webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge_script);
  webkit_user_script_unref(bridge_script);
  WebKitUserScript* shim = webkit_user_script_new(kBridgeShimScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, shim);
  webkit_user_script_unref(shim);

  // The context and the content manager can be given only at construction, so the view is made
  // through its properties.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The view keeps its own reference to the manager, and the manager keeps the scripts.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The page is a simple document; software rendering looks the same and saves about a
  // quarter of the memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(trim_context_menu), nullptr);
  // The title lives in the configuration, which outlives the view.
  g_signal_connect(view, "script-dialog", G_CALLBACK(show_script_dialog), const_cast<char*>(config.title.c_str()));
  return view;
}

// Builds the window without showing it, so the setup hook can still decide whether it appears. The
// object in main_window is made before the signals are connected, because their handlers use it.
void GtkDesktop::Impl::build_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accel);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* menu_bar = build_menu_bar(accel);
  gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
  // The window holds its own reference to the group by now, so the shortcuts bound in
  // build_menu_bar keep working.
  g_object_unref(accel);
  WebKitWebView* view = build_view();
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  // Shows the contents only. The window itself waits for GtkMainWindow::show().
  gtk_widget_show_all(box);
  // The page gets the whole size asked for; the menu bar comes on top of it.
  int menu_bar_height = 0;
  gtk_widget_get_preferred_height(menu_bar, nullptr, &menu_bar_height);
  // With a configured height of 800 and a menu bar that asks for 30, the window opens 830 high and
  // the page gets its 800.
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height + menu_bar_height);

  main_window = std::make_unique<GtkMainWindow>(config.window_label, window, view);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* impl = static_cast<Impl*>(data);
                     WindowEvent event{.kind = WindowEvent::Kind::CloseRequested};
                     // The hook gets the event by reference and may set close_prevented. TRUE then
                     // keeps the window; FALSE lets GTK destroy it, which is also what happens
                     // when there is no hook.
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
                     // FALSE lets GTK's own handling of the state change run too.
                     return FALSE;
                   }),
                   this);
  // Comes last, when the handlers for navigation, dialogs and messages are all connected.
  webkit_web_view_load_uri(view, "knb://app/index.html");
}

// Returns the setup hook's error without entering the loop, or success after the loop has been
// quit. The configuration is stored first because the bridge, the menu and the view's signal
// handlers read it from there.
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
  GList* icons = nullptr;
  for (const Image& image : impl.config.icons) {
    // Images that give no pixbuf are left out, and the order of the others is kept.
    if (GdkPixbuf* icon = pixbuf_of(image)) icons = g_list_append(icons, icon);
  }
  if (icons != nullptr) gtk_window_set_default_icon_list(icons);
  // GTK took its own references to the icons, so this drops ours along with the list. An empty
  // list is fine here.
  g_list_free_full(icons, g_object_unref);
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

// May be called from any thread. The ExitRequested hook runs to its end before the loop is told to
// quit, in the same task, so it can still use the window and the trays.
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

// Null for an unknown label and after the window was destroyed. The pointer is borrowed and must
// not be kept past that moment.
Window* GtkDesktop::window(std::string_view label) {
  if (impl_->main_window && impl_->main_window->label() == label) return impl_->main_window.get();
  return nullptr;
}

// Refuses an id that is in use, places the icon as a file, and puts the tray in the map only after
// its menu is set. A failure on the way leaves the map unchanged.
util::Status GtkDesktop::create_tray(TrayOptions options) {
  if (impl_->trays.contains(options.id)) return util::Error{"a tray icon \"" + options.id + "\" exists already"};
  // Not under the program folder, whose changes are watched. Without XDG_RUNTIME_DIR the runtime
  // folder is the cache folder already.
  std::vector<std::filesystem::path> folders;
  for (const char* base : {g_get_user_runtime_dir(), g_get_user_cache_dir()}) {
    std::filesystem::path folder = std::filesystem::path(base) / g_get_prgname() / "icons";
    // When both base folders are the same, the second path equals the first and is not added, so
    // the list holds one folder instead of two.
    if (folders.empty() || folders.back() != folder) folders.push_back(folder);
  }
  PlacedTrayIcon icon = place_tray_icon(options.icon, folders);
  std::string indicator_id = std::string(g_get_prgname()) + "-" + options.id;
  // With an empty theme path the icon is looked up by name in the desktop's theme; otherwise that
  // folder is searched as well.
  AppIndicator* indicator =
      icon.theme_path.empty()
          ? app_indicator_new(indicator_id.c_str(), icon.name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
          : app_indicator_new_with_path(indicator_id.c_str(), icon.name.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon.theme_path.c_str());
  if (indicator == nullptr) return util::Error{"the tray icon could not be made"};
  // Hosts show the title as the icon's tooltip (this library exports no tooltip of its own);
  // screen readers read the description.
  app_indicator_set_title(indicator, options.tooltip.c_str());
  app_indicator_set_icon_full(indicator, icon.name.c_str(), options.tooltip.c_str());
  // Copied because the options are moved into the tray on the next line and set_menu needs the
  // menu after that.
  Menu menu = options.menu;
  // The tray owns the indicator from here on, so the early return below releases it through the
  // destructor.
  auto tray = std::make_unique<IndicatorTray>(std::move(options), indicator);
  if (util::Status set = tray->set_menu(menu); !set) return set;
  // Indicators start passive, which tray hosts do not show.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // Read before the move, which leaves the local pointer null.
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
  // Destroying the tray takes the icon down, and pointers from tray() to it become invalid. An
  // unknown id is ignored.
  if (found != impl_->trays.end()) impl_->trays.erase(found);
}

// Builds a script that dispatches a CustomEvent on the page's window. The event "saved" with the
// payload {"n":1} becomes window.dispatchEvent(new CustomEvent("saved", {detail: {"n":1}})); true.
// The name goes through JSON as well, so quotes in it cannot end the string early.
util::Status GtkDesktop::emit(std::string_view event, const util::Json& payload) {
  if (!impl_->main_window) return util::Error{"no window to send the event to"};
  auto literal = [](const util::Json& value) {
    // JSON is a JavaScript literal; the two line separators are escaped for older engines.
    std::string text = value.dump(-1, ' ', false, util::Json::error_handler_t::replace);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      // U+2028 and U+2029 are three bytes each in UTF-8, E2 80 A8 and E2 80 A9, and differ only in
      // the last. Adding 2 here and 1 in the loop steps over all three. Near the end of the text
      // compare() takes just the bytes that are left, so it does not read past it.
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
  // Runs in the page's own script world, and without a callback: success means that the event was
  // handed to WebKit, not that a listener received it.
  webkit_web_view_evaluate_javascript(impl_->main_window->view(), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

// On the main thread the task runs before this returns; from another thread it is queued and this
// returns at once. Callers can therefore not count on the task being done, nor on it being put
// off, unless they know their thread. What the task captures by pointer must still exist when it
// runs.
void GtkDesktop::run_on_main(std::function<void()> task) {
  if (std::this_thread::get_id() == impl_->main_thread) {
    task();
    return;
  }
  // The default priority puts the task ahead of idle work such as redrawing. The function lives on
  // the heap until the last callback deletes it, which also happens if the source is removed
  // before it ran.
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
