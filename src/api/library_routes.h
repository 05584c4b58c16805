// The library routes: the listing, and the edits of buttons and folders, each a thin layer over
// one operation of store/edits.h, which holds the rules on ids, folders, names and order files.
//
//   GET  /api/buttons         ButtonsResponse, every object's keys sorted
//   POST /api/button/tag      {"folder","id","tag"} (any JSON; a field that is not a text is "")
//                             -> {"added":bool,"ok":true}
//   POST /api/button/move     MoveButtonRequest   -> {"ok":true}
//   POST /api/button/delete   DeleteButtonRequest -> {"ok":true}
//   POST /api/folder/create   FolderRequest       -> {"ok":true}
//   POST /api/folder/rename   RenameFolderRequest -> {"ok":true}
//   POST /api/folder/delete   FolderRequest       -> {"ok":true}
//   POST /api/folder/attrs    FolderAttrsRequest  -> {"ok":true}; sets both attributes, an
//                             absent one is removed
//
// An edit reads its body first (the JSON reader's refusals come before the token), then checks
// the token (401), then passes the fields on as they came; the operation's error text comes back
// as 400 {"error": text}. Nothing is cached, and no route tells anybody of a change: the file
// watcher does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/state.h"

namespace api {

struct FolderRequest {
  static constexpr std::string_view kRecordName = "FolderRequest";
  std::string folder;
  template <class Members>
  void members(Members& m) {
    m.required("folder", folder);
  }
};

struct RenameFolderRequest {
  static constexpr std::string_view kRecordName = "RenameFolderRequest";
  std::string old_path;  // key "old"
  std::string new_leaf;
  template <class Members>
  void members(Members& m) {
    m.required("old", old_path);
    m.required("new_leaf", new_leaf);
  }
};

struct FolderAttrsRequest {
  static constexpr std::string_view kRecordName = "FolderAttrsRequest";
  std::string folder;
  std::optional<std::string> icon;
  std::optional<int64_t> order;
  template <class Members>
  void members(Members& m) {
    m.required("folder", folder);
    m.optional("icon", icon);
    m.optional("order", order);
  }
};

struct MoveButtonRequest {
  static constexpr std::string_view kRecordName = "MoveButtonRequest";
  std::string from_folder;
  std::string id;
  std::string to_folder;
  std::optional<uint64_t> to_index;
  template <class Members>
  void members(Members& m) {
    m.required("from_folder", from_folder);
    m.required("id", id);
    m.required("to_folder", to_folder);
    m.optional("to_index", to_index);
  }
};

struct DeleteButtonRequest {
  static constexpr std::string_view kRecordName = "DeleteButtonRequest";
  std::string folder;
  std::string id;
  template <class Members>
  void members(Members& m) {
    m.required("folder", folder);
    m.required("id", id);
  }
};

asio::awaitable<Response> get_buttons(const ApiState& state, Request& request);
asio::awaitable<Response> post_button_tag(const ApiState& state, Request& request);
asio::awaitable<Response> post_button_move(const ApiState& state, Request& request);
asio::awaitable<Response> post_button_delete(const ApiState& state, Request& request);
asio::awaitable<Response> post_folder_create(const ApiState& state, Request& request);
asio::awaitable<Response> post_folder_rename(const ApiState& state, Request& request);
asio::awaitable<Response> post_folder_delete(const ApiState& state, Request& request);
asio::awaitable<Response> post_folder_attrs(const ApiState& state, Request& request);

}  // namespace api
