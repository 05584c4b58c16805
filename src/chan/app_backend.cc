/*
 * Routes a phone's call by method name to a function in a constant table and brings three kinds of
 * function to one answer type. Quick and writing methods run to their end inside rpc; a waiting
 * one is awaited and is the only kind handed the runner. Handlers report failure as an error
 * value, whose text is passed on to the caller. The backend's one piece of state is its share of
 * the runner.
 */
#include "chan/app_backend.h"

#include <array>
#include <string_view>
#include <utility>
#include <variant>

#include "chan/bundle_resource.h"
#include "chan/file_browser.h"
#include "chan/phone_edits.h"
#include "chan/phone_json.h"
#include "chan/phone_runs.h"
#include "settings/identity.h"
#include "store/library.h"
#include "util/log.h"

namespace chan {
namespace {

namespace asio = boost::asio;
using util::Json;

using dc::chan::RpcAnswer;

// A method that completes at once, one that waits for a run or for blocking work, and one that
// completes at once with an answer written as it goes.
using QuickMethod = util::Result<Json> (*)(const std::string& dev_id, const Json& params);
using WaitingMethod = asio::awaitable<util::Result<Json>> (*)(const std::shared_ptr<runner::Runner>& runner,
                                                              const std::string& dev_id, const Json& params);
using WritingMethod = util::Result<RpcAnswer> (*)(const std::string& dev_id, const Json& params);

// The alternative held in the variant records how the method must be called, so a new row needs no
// change in rpc as long as its function has one of the three signatures.
struct Method {
  std::string_view name;
  std::variant<QuickMethod, WaitingMethod, WritingMethod> body;
};

// The size must equal the number of rows: a spare row would have an empty name and a null
// function, which a call with an empty method name would reach.
const std::array<Method, 26> kMethods = {{
    {"ping", methods::ping},
    {"echo", methods::echo},
    {"list_buttons", methods::list_buttons},
    {"button_update", methods::button_update},
    {"button_edit_full", methods::button_edit_full},
    {"button_create", methods::button_create},
    {"button_delete", methods::button_delete},
    {"button_move", methods::button_move},
    {"folder_create", methods::folder_create},
    {"folder_rename", methods::folder_rename},
    {"folder_delete", methods::folder_delete},
    {"run", methods::run},
    {"run_result", methods::run_result},
    {"run_output", methods::run_output},
    {"service_states", methods::service_states},
    {"service_stop", methods::service_stop},
    {"param_options", methods::param_options},
    {"file_probe", methods::file_probe},
    {"file_list", methods::file_list},
    {"file_stat", methods::file_stat},
    {"file_read", methods::file_read},
    {"file_write", methods::file_write},
    {"file_mkdir", methods::file_mkdir},
    {"file_rename", methods::file_rename},
    {"file_delete", methods::file_delete},
    {"get_resource", methods::get_resource},
}};

const Method* find_method(std::string_view name) {
  for (const Method& method : kMethods)
    if (method.name == name) return &method;
  return nullptr;
}

util::Result<RpcAnswer> as_answer(util::Result<Json> reply) {
  if (!reply) return util::Error{reply.error()};
  return RpcAnswer(std::move(*reply));
}

}  // namespace

AppBackend::AppBackend(std::shared_ptr<runner::Runner> runner) : runner_(std::move(runner)) {}

asio::awaitable<util::Result<RpcAnswer>> AppBackend::rpc(const std::string& dev_id, const std::string& method,
                                                         const Json& params) {
  // Points into the constant table, so it stays valid across the co_await below.
  const Method* found = find_method(method);
  if (!found) co_return util::Error{"unknown method " + method};
  if (const WritingMethod* writing = std::get_if<WritingMethod>(&found->body)) co_return (*writing)(dev_id, params);
  if (const QuickMethod* quick = std::get_if<QuickMethod>(&found->body)) co_return as_answer((*quick)(dev_id, params));
  // Only the waiting kind is left here, so std::get finds its alternative. The call holds
  // references to runner_, dev_id and params, so the backend and both arguments must live until it
  // completes.
  util::Result<Json> reply = co_await std::get<WaitingMethod>(found->body)(runner_, dev_id, params);
  co_return as_answer(std::move(reply));
}

asio::awaitable<void> AppBackend::on_event(const std::string& event, const std::string& dev_id, const Json& data) {
  util::log_out("[chan] event " + event + " dev=" + util::log_safe(dev_id) + " " + util::to_compact(data));
  // Nothing is awaited, but without co_return this would not be a coroutine and could not yield
  // its awaitable.
  co_return;
}

namespace methods {

util::Result<Json> ping(const std::string& dev_id, const Json&) { return Json{{"dev", dev_id}, {"pong", true}}; }

util::Result<Json> echo(const std::string&, const Json& params) { return params; }

util::Result<RpcAnswer> list_buttons(const std::string&, const Json&) {
  // One load feeds both lists and the count, so they agree with each other. Broken entries are not
  // counted: 5 good and 2 broken ones give a count of 5.
  store::Listing listing = store::load_all_with_problems();
  // Each value is handed over as JSON text, hence to_compact to quote and escape the label.
  return RpcAnswer::written_object({
      {"broken", phone_broken_list_text(listing.broken)},
      {"buttons", phone_button_list_text(listing.buttons)},
      {"count", std::to_string(listing.buttons.size())},
      {"desk_name", util::to_compact(Json(settings::device_label()))},
  });
}

}  // namespace methods
}  // namespace chan
