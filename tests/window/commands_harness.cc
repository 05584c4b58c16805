// The desktop shell with the program's real window commands and a test page in place of the
// real one. The page calls the commands through the bridge and reports the outcomes back through
// the one extra command "note", which prints "[harness] {what} {detail}" on stdout for the tests
// to read; every other name goes to the real dispatcher.
#include <boost/asio/thread_pool.hpp>

#include "api/api_port.h"
#include "api/state.h"
#include "main/shell.h"
#include "runner/runner.h"
#include "util/log.h"

namespace {

constexpr std::string_view kPage = R"HTML(<!doctype html>
<html><head><title>commands</title></head>
<body><h1>Window commands</h1><script type="module" src="/main.js"></script></body></html>)HTML";

constexpr std::string_view kScript = R"JS(
const knb = window.__KNB__;
const outcome = (promise) => promise.then((value) => ({ ok: value }),
                                          (error) => ({ error: error instanceof Error ? error.message : "not an Error" }));
(async () => {
  const buttons = await outcome(knb.invoke("get_buttons"));
  const results = {
    origin: location.origin,
    api_base: await outcome(knb.invoke("api_base")),
    token: await outcome(knb.invoke("desktop_token")),
    ids: buttons.ok ? buttons.ok.buttons.map((b) => b.def.id) : buttons,
    run: await outcome(knb.invoke("run_button", { id: "hello", params: { who: "window" } }).then((r) => r.stdout)),
    options: await outcome(knb.invoke("param_options", { id: "picker", name: "branch", params: {} })),
    no_id: await outcome(knb.invoke("run_button", {})),
    unknown: await outcome(knb.invoke("Get_Buttons")),
    too_large: await outcome(knb.invoke("put_resource",
        { folder: "", id: "hello", file: "big.bin", bytes: new Array(5 * 1024 * 1024 + 1).fill(7) })),
    resource: await outcome(knb.invoke("put_resource", { folder: "", id: "hello", file: "small.bin", bytes: [104, 105] })),
  };
  await knb.invoke("note", { what: "results", detail: results });
})();
)JS";

std::optional<std::string_view> page_file(std::string_view path) {
  if (path == "index.html") return kPage;
  if (path == "main.js") return kScript;
  return std::nullopt;
}

// "note" for the page's reports; the program's commands for everything else.
class NotingCommands final : public platform::WindowCommands {
 public:
  explicit NotingCommands(platform::WindowCommands& real) : real_(real) {}
  bool dispatch(const std::string& name, const util::Json& args, platform::CommandReply reply) override {
    if (name != "note") return real_.dispatch(name, args, std::move(reply));
    util::log_out("[harness] " + args.value("what", "") + " " + args.value("detail", util::Json()).dump());
    reply.resolve(nullptr);
    return true;
  }
  std::vector<platform::ArgumentCap> argument_caps(const std::string& name) const override {
    return real_.argument_caps(name);
  }

 private:
  platform::WindowCommands& real_;
};

}  // namespace

int main() {
  app::ShellContext context{
      .runner = runner::Runner::create(),
      .token = std::make_shared<api::SharedToken>("harness-token-0123456789"),
      .port = api::api_port_from_environment(),
  };
  boost::asio::thread_pool workers(2);
  commands::Dispatcher real(app::window_context(context, workers.get_executor()));
  NotingCommands commands(real);
  util::Result<app::ShellEnd> shell = app::run_shell({.commands = &commands, .page = page_file});
  if (!shell) {
    util::log_err("FATAL: failed to build application: " + shell.error());
    return 1;
  }
  return *shell == app::ShellEnd::NoDisplay ? 1 : 0;
}
