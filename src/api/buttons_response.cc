#include "api/buttons_response.h"

#include <type_traits>
#include <utility>

namespace api {
namespace {

template <class Json, class Record>
Json list_json(const std::vector<Record>& records) {
  Json list = Json::array();
  for (const Record& record : records) {
    if constexpr (std::is_same_v<Json, util::OrderedJson>) {
      list.push_back(record.to_ordered_json());
    } else {
      list.push_back(record.to_json());
    }
  }
  return list;
}

}  // namespace

ButtonsResponse ButtonsResponse::from_listing(store::Listing listing) {
  return ButtonsResponse{std::move(listing.buttons), std::move(listing.folders), std::move(listing.broken)};
}

util::Json ButtonsResponse::to_json() const {
  return util::Json{{"buttons", list_json<util::Json>(buttons)},
                    {"folders", list_json<util::Json>(folders)},
                    {"broken", list_json<util::Json>(broken)}};
}

util::OrderedJson ButtonsResponse::to_ordered_json() const {
  util::OrderedJson json = util::OrderedJson::object();
  json["buttons"] = list_json<util::OrderedJson>(buttons);
  json["folders"] = list_json<util::OrderedJson>(folders);
  json["broken"] = list_json<util::OrderedJson>(broken);
  return json;
}

std::string ButtonsResponse::to_sorted_json_text() const {
  constexpr size_t kBytesPerButton = 2048;  // a typical definition takes about 1.7 kB
  return util::to_compact_sorted(to_ordered_json(), (buttons.size() + 1) * kBytesPerButton);
}

std::string ButtonsResponse::to_json_text() const { return util::to_compact(to_ordered_json()); }

}  // namespace api
