/*
 * Answers the library's HTTP routes by handing request fields to a store operation and turning its
 * result into a reply. Six of the edits go through body_edit and differ only in their record type
 * and the operation they call; tagging reads its body loosely and has a reply of its own. The
 * handlers are coroutines that never suspend, so a store operation holds its thread from start to
 * finish.
 */
#include "api/library_routes.h"

#include "api/buttons_response.h"
#include "api/json_body.h"
#include "api/reply.h"
#include "api/token.h"
#include "store/edits.h"

namespace api {
namespace {

// {"ok":true}, or 400 {"error": text}.
Response edit_reply(const util::Status& status) {
  if (!status) return error_reply(400, status.error());
  return json_reply(util::Json{{"ok", true}});
}

// An edit whose body reads into `Body`: the body's refusal, else 401, else `edit` of the body.
template <class Body, class Edit>
Response body_edit(const ApiState& state, const Request& request, Edit edit) {
  Extracted<Body> body = json_body<Body>(request);
  if (!body) return std::move(body).refusal();
  if (!check_auth(request.headers, token_of(state))) return unauthorized();
  // `edit` runs only after both checks and finishes before `body` goes away, so the lambdas may
  // take the record by reference and pass views into it.
  return edit_reply(edit(*body));
}

// The text of `key` in a JSON object; "" for anything else.
std::string text_member(const util::Json& value, const char* key) {
  if (!value.is_object()) return "";
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

asio::awaitable<Response> get_buttons(const ApiState& state, Request& request) {
  // There is no body to read here, so the token is checked first and the library is not loaded
  // without it.
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  co_return json_text_reply(ButtonsResponse::from_listing(store::load_all_with_problems()).to_sorted_json_text());
}

asio::awaitable<Response> post_button_tag(const ApiState& state, Request& request) {
  Extracted<util::Json> body = json_value_body(request);
  if (!body) co_return std::move(body).refusal();
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  // Members of the wrong type are not refused here: {"folder":"a","id":5} calls tag_button with
  // "a", "" and "", and the operation decides what that means.
  util::Result<bool> added =
      store::tag_button(text_member(*body, "folder"), text_member(*body, "id"), text_member(*body, "tag"));
  // `added` holds either an error or a bool. A false value is still a success and is answered with
  // "added":false.
  if (!added) co_return error_reply(400, added.error());
  co_return json_reply(util::Json{{"added", *added}, {"ok", true}});
}

asio::awaitable<Response> post_button_move(const ApiState& state, Request& request) {
  co_return body_edit<MoveButtonRequest>(state, request, [](const MoveButtonRequest& body) {
    return store::move_button(body.from_folder, body.id, body.to_folder, body.to_index);
  });
}

asio::awaitable<Response> post_button_delete(const ApiState& state, Request& request) {
  co_return body_edit<DeleteButtonRequest>(
      state, request, [](const DeleteButtonRequest& body) { return store::delete_button(body.folder, body.id); });
}

asio::awaitable<Response> post_folder_create(const ApiState& state, Request& request) {
  co_return body_edit<FolderRequest>(state, request,
                                     [](const FolderRequest& body) { return store::create_folder(body.folder); });
}

asio::awaitable<Response> post_folder_rename(const ApiState& state, Request& request) {
  co_return body_edit<RenameFolderRequest>(state, request, [](const RenameFolderRequest& body) {
    return store::rename_folder(body.old_path, body.new_leaf);
  });
}

asio::awaitable<Response> post_folder_delete(const ApiState& state, Request& request) {
  co_return body_edit<FolderRequest>(state, request,
                                     [](const FolderRequest& body) { return store::delete_folder(body.folder); });
}

asio::awaitable<Response> post_folder_attrs(const ApiState& state, Request& request) {
  co_return body_edit<FolderAttrsRequest>(state, request, [](const FolderAttrsRequest& body) {
    // The view points into the record, which body_edit keeps alive during the call. An absent or
    // null icon stays nullopt, whereas "icon":"" passes an empty text on.
    std::optional<std::string_view> icon;
    if (body.icon) icon = *body.icon;
    return store::set_folder_attrs(body.folder, icon, body.order);
  });
}

}  // namespace api
