// The desktop shell exactly as the program runs it, with a test page and a test command table
// in place of the real ones. The page drives the bridge through every kind of answer, listens
// for "knb:pending-run", reports the size it was given, and reports each outcome back through
// the bridge; the command "note" prints it as "[harness] {what} {detail}" on stdout for the
// tests to read. With --dialogs the page then asks confirm(), prompt() and alert() in turn.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "main/shell.h"
#include "util/log.h"

namespace {

constexpr std::string_view kPage = R"HTML(<!doctype html>
<html><head><title>harness</title></head>
<body style="background:#335">
<h1 style="color:white">Bridge harness</h1>
<input id="field" value="some text" style="position:absolute; left:20px; top:120px; width:300px; height:30px">
<iframe sandbox="allow-scripts" srcdoc="<script>
  document.dispatchEvent(new CustomEvent('knb-bridge-call', {detail: JSON.stringify(
    {id: 1, kind: 'invoke', cmd: 'note', args: {what: 'from-sandboxed-frame'}})}));
</script>"></iframe>
<script type="module" src="/main.js"></script>
</body></html>)HTML";

constexpr std::string_view kScript = R"JS(
const knb = window.__KNB__;
const note = (what, detail) => knb.invoke("note", { what, detail: detail === undefined ? null : detail });
note("script-started");
const outcome = (promise) => promise.then((value) => ({ ok: value === undefined ? "undefined" : value }),
                                          (error) => ({ error: error instanceof Error ? error.message : "not an Error" }));
knb.listen("knb:pending-run", (event) => note("pending-run", event.payload));
(async () => {
  const results = {
    echo: await outcome(knb.invoke("echo", { n: 1 })),
    fail: await outcome(knb.invoke("fail")),
    later: await outcome(knb.invoke("later")),
    drop: await outcome(knb.invoke("drop")),
    unknown: await outcome(knb.invoke("nope")),
    version: await outcome(knb.appVersion()),
    https: await outcome(knb.openUrl("https://127.0.0.1:1/")),
    file_url: knb.localFileUrl("/tmp/a b.png"),
    bridge_in_page: typeof window.webkit === "undefined" || !window.webkit.messageHandlers ||
                    !window.webkit.messageHandlers.knb ? "hidden" : "visible",
  };
  await note("results", results);
  await note("size", { width: window.innerWidth, height: window.innerHeight });
  await note("loaded");
  if (document.title === "dialogs") {
    await note("confirm", window.confirm("Delete \"Backup\"?"));
    await note("prompt", window.prompt("Folder name", "ops"));
    window.alert("Done");
    await note("alert", "closed");
  }
})();
)JS";

// The page's title says whether it asks its dialogs.
std::string page_with_dialogs() {
  std::string page(kPage);
  page.replace(page.find("<title>harness</title>"), 22, "<title>dialogs</title>");
  return page;
}

bool g_dialogs = false;

std::optional<std::string_view> page_file(std::string_view path) {
  static const std::string with_dialogs = page_with_dialogs();
  if (path == "index.html") return g_dialogs ? std::string_view(with_dialogs) : kPage;
  if (path == "main.js") return kScript;
  return std::nullopt;
}

class HarnessCommands final : public platform::WindowCommands {
 public:
  bool dispatch(const std::string& name, const util::Json& args, platform::CommandReply reply) override {
    if (name == "note") {
      std::string what = args.value("what", "");
      util::log_out("[harness] " + what + " " + args.value("detail", util::Json()).dump());
      reply.resolve(nullptr);
    } else if (name == "echo") {
      reply.resolve(args);
    } else if (name == "fail") {
      reply.reject("it went wrong");
    } else if (name == "later") {
      std::thread([reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reply.resolve("from a worker");
      }).detach();
    } else if (name == "drop") {
      // answered by the layer when the reply is dropped
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool hidden = false;
  for (int i = 1; i < argc; ++i) {
    hidden = hidden || std::string(argv[i]) == "--hidden";
    g_dialogs = g_dialogs || std::string(argv[i]) == "--dialogs";
  }
  HarnessCommands commands;
  util::Result<app::ShellEnd> shell = app::run_shell({.hidden = hidden, .commands = &commands, .page = page_file});
  if (!shell) {
    util::log_err("FATAL: failed to build application: " + shell.error());
    return 1;
  }
  return *shell == app::ShellEnd::NoDisplay ? 1 : 0;
}
