// A stand-in for the desktop application: it records every call made to it, in order, as one
// line each ("policy accessory", "main show", "emit knb:pending-run {...}", "tray main menu").
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/app.h"

namespace test_support {

// The window and trays it hands out append to the one `calls` list through references into this
// object, so a test can check order across app, window and tray, and the object must stay at its
// address while they live. Lookups, remove_tray, run_on_main and when_host_known add no line.
class FakeApp final : public platform::App {
 public:
  class FakeWindow final : public platform::Window {
   public:
    FakeWindow(std::string label, std::vector<std::string>& calls) : label_(std::move(label)), calls_(calls) {}
    const std::string& label() const override { return label_; }
    void set_skip_taskbar(bool skip) override { note(skip ? "skip-taskbar on" : "skip-taskbar off"); }
    void show() override {
      note("show");
      shown = true;
    }
    void unminimize() override { note("unminimize"); }
    void set_focus() override { note("focus"); }
    void hide() override {
      note("hide");
      shown = false;
    }
    // A minimized window still counts as visible: only hide() clears `shown`, and minimizing a
    // hidden window sets it again.
    void minimize() override {
      note("minimize");
      shown = true;
    }
    bool visible() const override { return shown; }

    bool shown = true;

   private:
    void note(const std::string& what) { calls_.push_back(label_ + " " + what); }
    std::string label_;
    std::vector<std::string>& calls_;
  };

  class FakeTray final : public platform::Tray {
   public:
    FakeTray(platform::TrayOptions options, FakeApp& app) : options(std::move(options)), app_(app) {}
    const std::string& id() const override { return options.id; }
    // The call is recorded before the error check, so a failed attempt still leaves its line,
    // while `options.menu` keeps the previous menu.
    util::Status set_menu(const platform::Menu& menu) override {
      app_.calls.push_back("tray " + options.id + " menu");
      if (!app_.menu_error.empty()) return util::Error{app_.menu_error};
      options.menu = menu;
      return {};
    }
    bool host_connected() const override { return app_.host_connected; }
    // Answers at once unless the app holds the answer back (host_known false) until settle_host().
    void when_host_known(std::function<void(bool connected)> known) override {
      if (app_.host_known) {
        known(app_.host_connected);
      } else {
        app_.waiting_for_host.push_back(std::move(known));
      }
    }

    platform::TrayOptions options;

   private:
    FakeApp& app_;
  };

  // Without a window, window() returns null for every label, "main" included.
  explicit FakeApp(bool with_window = true) {
    if (with_window) main_window = std::make_unique<FakeWindow>("main", calls);
  }

  void set_activation_policy(platform::ActivationPolicy policy) override {
    calls.push_back(policy == platform::ActivationPolicy::Regular ? "policy regular" : "policy accessory");
  }
  platform::Window* window(std::string_view label) override {
    return main_window && main_window->label() == label ? main_window.get() : nullptr;
  }
  util::Status create_tray(platform::TrayOptions options) override {
    calls.push_back("create tray " + options.id);
    // The id is copied first because the right side of the assignment below is evaluated before
    // the map key, and by then `options` has been moved from. Creating a tray under an id already
    // in use destroys the old one, so pointers to it dangle.
    std::string id = options.id;
    trays[id] = std::make_unique<FakeTray>(std::move(options), *this);
    return {};
  }
  platform::Tray* tray(std::string_view id) override {
    auto found = trays.find(std::string(id));
    return found == trays.end() ? nullptr : found->second.get();
  }
  void remove_tray(std::string_view id) override { trays.erase(std::string(id)); }
  util::Status emit(std::string_view event, const util::Json& payload) override {
    calls.push_back("emit " + std::string(event) + " " + payload.dump());
    return {};
  }
  // The task runs before this returns, so its effects can be checked straight after the call.
  void run_on_main(std::function<void()> task) override { task(); }

  // The contains() check comes first because trays[id] on a missing id would insert a null entry.
  FakeTray* fake_tray(const std::string& id) { return trays.contains(id) ? trays[id].get() : nullptr; }

  std::vector<std::string> calls;
  std::unique_ptr<FakeWindow> main_window;
  std::map<std::string, std::unique_ptr<FakeTray>> trays;
  bool host_connected = true;
  bool host_known = true;
  std::vector<std::function<void(bool)>> waiting_for_host;

  // The tray learns whether a host shows its icon: answers every waiting when_host_known.
  void settle_host(bool connected) {
    // Both flags are set before any callback runs, so a callback that calls host_connected(), or
    // when_host_known() again, gets the new answer.
    host_known = true;
    host_connected = connected;
    // The list is taken out before the loop, so each callback is answered once and a second
    // settle_host() does not call it again.
    auto waiting = std::move(waiting_for_host);
    waiting_for_host.clear();
    for (auto& known : waiting) known(connected);
  }
  std::string menu_error;  // set_menu fails with it when not empty
};

}  // namespace test_support
