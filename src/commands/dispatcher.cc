/*
 * Maps a command name to a function through a fixed table and turns its outcome into one resolve
 * or reject of the page's call. Synchronous commands return a CommandAnswer that dispatch delivers
 * before it returns. The two asynchronous ones read their arguments at once, then start a
 * coroutine on the worker executor whose completion handler delivers the answer. In both kinds the
 * arguments are read through Args and failure() is checked before any operation starts. The
 * context is shared and const, so commands read it but do not replace its members.
 */
#include "commands/dispatcher.h"

#include <exception>
#include <string_view>

#include <boost/asio/co_spawn.hpp>

#include "api/api_port.h"
#include "api/buttons_response.h"
#include "api/token.h"
#include "commands/args.h"
#include "commands/run_commands.h"
#include "runner/runner.h"
#include "store/channel_port.h"
#include "store/edits.h"
#include "store/library.h"
#include "tray/tray.h"

namespace commands {
namespace {

using platform::CommandAnswer;
using platform::CommandReply;

// Call this only after in.failure() has been seen to hold a text, since it is dereferenced here.
CommandAnswer rejected(const Args& in) { return CommandAnswer::rejection(*in.failure()); }

// A status carries no value, so success answers JSON null.
CommandAnswer done(const util::Status& status) {
  return status ? CommandAnswer::value_of(nullptr) : CommandAnswer::rejection(status.error());
}

// The overload for operations that produce a value: the value itself becomes the answer, so T has
// to be something CommandAnswer::value_of accepts.
template <class T>
CommandAnswer done(const util::Result<T>& result) {
  return result ? CommandAnswer::value_of(*result) : CommandAnswer::rejection(result.error());
}

void answer_call(const CommandReply& reply, CommandAnswer answer) {
  if (answer.ok()) {
    reply.resolve(answer.value());
  } else {
    reply.reject(answer.error());
  }
}

// --- Commands that answer on the main thread ----------------------------------------------------

using SyncCommand = CommandAnswer (*)(const WindowContext&, Args&);

CommandAnswer api_base(const WindowContext&, Args&) {
  // Always the loopback address: the page in the window is on this machine, whatever the scope.
  return CommandAnswer::value_of("http://127.0.0.1:" + std::to_string(api::api_port_from_environment()));
}

CommandAnswer control_base(const WindowContext&, Args&) {
  // The channel's control REST listens on the loopback address only.
  return CommandAnswer::value_of("http://127.0.0.1:" + std::to_string(store::channel_port_from_environment()));
}

CommandAnswer desktop_token(const WindowContext& context, Args&) {
  return CommandAnswer::value_of(api::token_of(context.api));
}

CommandAnswer refresh_token(const WindowContext& context, Args&) { return done(api::rotate_token(context.api)); }

CommandAnswer get_buttons(const WindowContext&, Args&) {
  return CommandAnswer::value_of(api::ButtonsResponse::from_listing(store::load_all_with_problems()).to_json());
}

CommandAnswer save_button(const WindowContext&, Args& in) {
  std::string folder = in.text("folder");
  model::ButtonDef def = in.button_def("def");
  // The check has to stand between the reads and the store call. A failed read returns an empty
  // value, so without it a call lacking "folder" would reach the store with an empty folder name.
  if (in.failure()) return rejected(in);
  return done(store::save_button(folder, std::move(def)));
}

CommandAnswer delete_button(const WindowContext&, Args& in) {
  std::string folder = in.text("folder");
  std::string id = in.text("id");
  if (in.failure()) return rejected(in);
  return done(store::delete_button(folder, id));
}

CommandAnswer tag_button(const WindowContext&, Args& in) {
  std::string folder = in.text("folder");
  std::string id = in.text("id");
  std::string tag = in.text("tag");
  if (in.failure()) return rejected(in);
  return done(store::tag_button(folder, id, tag));
}

CommandAnswer move_button(const WindowContext&, Args& in) {
  std::string from_folder = in.text("fromFolder");
  std::string id = in.text("id");
  std::string to_folder = in.text("toFolder");
  // Absent and null both arrive as no index, which is passed on as such; an index of 0 stays a
  // real value.
  std::optional<uint64_t> to_index = in.optional_index("toIndex");
  if (in.failure()) return rejected(in);
  return done(store::move_button(from_folder, id, to_folder, to_index));
}

CommandAnswer create_folder(const WindowContext&, Args& in) {
  std::string folder = in.text("folder");
  if (in.failure()) return rejected(in);
  return done(store::create_folder(folder));
}

CommandAnswer rename_folder(const WindowContext&, Args& in) {
  std::string old_folder = in.text("old");
  std::string new_leaf = in.text("newLeaf");
  if (in.failure()) return rejected(in);
  return done(store::rename_folder(old_folder, new_leaf));
}

CommandAnswer delete_folder(const WindowContext&, Args& in) {
  std::string folder = in.text("folder");
  if (in.failure()) return rejected(in);
  return done(store::delete_folder(folder));
}

CommandAnswer set_folder_attrs(const WindowContext&, Args& in) {
  std::string folder = in.text("folder");
  std::optional<std::string> icon = in.optional_text("icon");
  std::optional<int64_t> order = in.optional_integer("order");
  if (in.failure()) return rejected(in);
  // The view points into the local icon string, which outlives the call. The conversion is spelled
  // out so that a missing icon stays distinct from an empty one.
  return done(store::set_folder_attrs(folder, icon ? std::optional<std::string_view>(*icon) : std::nullopt, order));
}

CommandAnswer put_resource(const WindowContext&, Args& in) {
  std::string folder = in.text("folder");
  std::string id = in.text("id");
  std::string file = in.text("file");
  // The key "bytes" here and in stage_param_file is the one argument_caps names; renaming it in
  // one place alone would detach the size cap from the argument.
  std::string bytes = in.bytes("bytes");
  if (in.failure()) return rejected(in);
  return done(store::put_resource(folder, id, file, bytes));
}

CommandAnswer stage_param_file(const WindowContext&, Args& in) {
  std::string button_id = in.text("buttonId");
  std::string param = in.text("param");
  std::string file_name = in.text("fileName");
  std::string bytes = in.bytes("bytes");
  if (in.failure()) return rejected(in);
  return done(store::stage_param_file(button_id, param, file_name, bytes));
}

CommandAnswer open_artifact(const WindowContext& context, Args& in) {
  std::string folder = in.text("folder");
  std::string id = in.text("id");
  std::string file = in.text("file");
  if (in.failure()) return rejected(in);
  // The qualified name selects the function from artifact_commands.h rather than this wrapper of
  // the same name. context.opener must be set, as it is dereferenced here and in reveal_artifact.
  return done(commands::open_artifact(*context.opener, folder, id, file));
}

CommandAnswer reveal_artifact(const WindowContext& context, Args& in) {
  std::string folder = in.text("folder");
  std::string id = in.text("id");
  std::string file = in.text("file");
  if (in.failure()) return rejected(in);
  return done(commands::reveal_artifact(*context.opener, folder, id, file));
}

CommandAnswer service_state(const WindowContext& context, Args& in) {
  std::string id = in.text("id");
  if (in.failure()) return rejected(in);
  std::optional<runner::ServiceHandle> handle = context.api.runner->service_state(id);
  // An id for which the runner has no handle is not an error: the call resolves with null.
  return CommandAnswer::value_of(handle ? handle->to_json() : util::Json(nullptr));
}

CommandAnswer rebuild_tray(const WindowContext& context, Args&) {
  // There are two ways to have no application: the function itself may be empty, which would throw
  // if called, or it may return null.
  platform::App* app = context.app ? context.app() : nullptr;
  return done(app != nullptr ? tray::refresh_menu(*app) : util::Status());
}

CommandAnswer hide_to_tray(const WindowContext& context, Args&) {
  // Without an application there is nothing to hide, and the call still resolves with null.
  if (platform::App* app = context.app ? context.app() : nullptr) tray::hide_main(*app);
  return CommandAnswer::value_of(nullptr);
}

// --- Commands that run on the workers -----------------------------------------------------------

using AsyncCommand = void (*)(const std::shared_ptr<const WindowContext>&, Args&, const CommandReply&);

// Runs `task` on the workers; its answer, or the text of what it threw, answers the call.
void spawn_answer(const WindowContext& context, boost::asio::awaitable<CommandAnswer> task, const CommandReply& reply) {
  // The handler keeps its own copy of reply, because the one passed to dispatch may be gone by the
  // time the task ends. When error is set, answer carries no result and is not looked at.
  boost::asio::co_spawn(context.workers, std::move(task), [reply](std::exception_ptr error, CommandAnswer answer) {
    if (!error) {
      answer_call(reply, std::move(answer));
      return;
    }
    // An exception_ptr can be inspected only by rethrowing it. Catching everything here means the
    // page still gets a rejection when the thrown object is not a std::exception and has no text.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
      reply.reject(thrown.what());
    } catch (...) {
      reply.reject("the command failed");
    }
  });
}

// All reading from in happens before the task starts, because in is a local of dispatch and refers
// to JSON owned by the caller. The coroutine takes the runner and the arguments by value, so it
// holds what it needs after dispatch has returned.
void run_button_command(const std::shared_ptr<const WindowContext>& context, Args& in, const CommandReply& reply) {
  RunButtonArgs args;
  args.id = in.text("id");
  args.params = in.params("params");
  args.invoked_by = in.optional_text("invokedBy");
  if (in.failure()) return reply.reject(*in.failure());
  spawn_answer(*context, run_button(context->api.runner, std::move(args)), reply);
}

void param_options_command(const std::shared_ptr<const WindowContext>& context, Args& in, const CommandReply& reply) {
  ParamOptionsArgs args;
  // The order of the reads decides which error is reported: a call that lacks both "id" and "name"
  // is rejected for "id".
  args.id = in.text("id");
  args.name = in.text("name");
  args.params = in.params("params");
  if (in.failure()) return reply.reject(*in.failure());
  spawn_answer(*context, param_options(context->api.runner, std::move(args)), reply);
}

// --- The table ----------------------------------------------------------------------------------

struct Command {
  std::string_view name;
  // Each table entry sets exactly one of the two pointers. dispatch tests async and otherwise
  // calls sync without a check, so an entry with neither would call a null pointer.
  SyncCommand sync = nullptr;
  AsyncCommand async = nullptr;
};

// A synchronous entry leaves async at its null default, while an asynchronous one has to pass
// nullptr for sync first. The names are distinct, so the order of the entries does not affect
// which one is found.
constexpr Command kCommands[] = {
    {"api_base", api_base},
    {"control_base", control_base},
    {"desktop_token", desktop_token},
    {"refresh_token", refresh_token},
    {"get_buttons", get_buttons},
    {"run_button", nullptr, run_button_command},
    {"param_options", nullptr, param_options_command},
    {"save_button", save_button},
    {"delete_button", delete_button},
    {"tag_button", tag_button},
    {"move_button", move_button},
    {"create_folder", create_folder},
    {"rename_folder", rename_folder},
    {"delete_folder", delete_folder},
    {"set_folder_attrs", set_folder_attrs},
    {"put_resource", put_resource},
    {"stage_param_file", stage_param_file},
    {"open_artifact", open_artifact},
    {"reveal_artifact", reveal_artifact},
    {"service_state", service_state},
    {"rebuild_tray", rebuild_tray},
    {"hide_to_tray", hide_to_tray},
};

}  // namespace

Dispatcher::Dispatcher(WindowContext context) : context_(std::make_shared<const WindowContext>(std::move(context))) {}

// The result tells whether the name is known, not whether the command succeeded: a rejected call
// also gives true. For an unknown name reply is left unused, so the caller still has to answer.
bool Dispatcher::dispatch(const std::string& name, const util::Json& args, platform::CommandReply reply) {
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    // Args keeps a reference to args but its own copy of the name, so it must not be kept beyond
    // this call.
    Args in(args, name);
    if (command.async != nullptr) {
      // When this returns, the command may still be running on the workers; a call with bad
      // arguments has already been rejected.
      command.async(context_, in, reply);
    } else {
      answer_call(reply, command.sync(*context_, in));
    }
    return true;
  }
  return false;
}

// Each cap holds the argument's key, its largest size and the text for exceeding it, the latter
// two taken from the store's constants. Names without a cap get an empty list.
std::vector<platform::ArgumentCap> Dispatcher::argument_caps(const std::string& name) const {
  if (name == "put_resource") return {{"bytes", store::kMaxResourceBytes, std::string(store::kResourceTooLarge)}};
  if (name == "stage_param_file") return {{"bytes", store::kMaxStagedBytes, std::string(store::kStagedTooLarge)}};
  return {};
}

}  // namespace commands
