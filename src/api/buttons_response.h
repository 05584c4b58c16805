// api::ButtonsResponse: the library as listed to the page and to REST clients: the buttons, the
// folders and the bundles that failed to load, each list in listing order.
//
// Two JSON forms, both compact. The REST listing sends a generic JSON value, so every object of
// it has its keys sorted; the window's listing is written straight from the record, with every
// object's keys in declaration order. The three lists are always present.
#pragma once

#include <string>
#include <vector>

#include "store/library.h"
#include "util/json.h"

namespace api {

struct ButtonsResponse {
  std::vector<store::LoadedButton> buttons;
  std::vector<store::FolderInfo> folders;
  std::vector<store::BrokenBundle> broken;

  static ButtonsResponse from_listing(store::Listing listing);

  // The generic value: {"broken", "buttons", "folders"}, every nested object sorted by key.
  util::Json to_json() const;
  // The generic value's compact text, written as it goes without building the value (the REST
  // listing).
  std::string to_sorted_json_text() const;
  // {"buttons", "folders", "broken"} as compact text, every object in its declared key order.
  std::string to_json_text() const;

 private:
  std::string text(util::KeyOrder order) const;
};

}  // namespace api
