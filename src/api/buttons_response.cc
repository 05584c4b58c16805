/*
 * Turns a library listing into JSON, either as a value built in memory or as text written straight
 * from the records. Both text forms share one writing method, and the key order chosen there is
 * also passed down to every record.
 */
#include "api/buttons_response.h"

#include <utility>

namespace api {
namespace {

template <class Record>
util::Json list_json(const std::vector<Record>& records) {
  util::Json list = util::Json::array();
  for (const Record& record : records) list.push_back(record.to_json());
  return list;
}

template <class Record>
void write_list(util::JsonWriter& w, const std::vector<Record>& records, util::KeyOrder order) {
  w.begin_array();
  for (const Record& record : records) record.write_json(w, order);
  w.end_array();
}

}  // namespace

// Taking the listing by value lets a caller move it in, so the three lists change hands without a
// copy.
ButtonsResponse ButtonsResponse::from_listing(store::Listing listing) {
  return ButtonsResponse{std::move(listing.buttons), std::move(listing.folders), std::move(listing.broken)};
}

util::Json ButtonsResponse::to_json() const {
  return util::Json{{"buttons", list_json(buttons)}, {"folders", list_json(folders)}, {"broken", list_json(broken)}};
}

std::string ButtonsResponse::to_sorted_json_text() const { return text(util::KeyOrder::kSorted); }

std::string ButtonsResponse::to_json_text() const { return text(util::KeyOrder::kDeclared); }

std::string ButtonsResponse::text(util::KeyOrder order) const {
  // Room for the whole text at once: a listing runs to megabytes, and a text grown piece by piece
  // is copied over and over. A typical definition takes about 1.7 kB.
  constexpr size_t kBytesPerButton = 2048;
  std::string text;
  // Only buttons are counted, with one extra share for the rest: 1000 buttons reserve 1001 * 2048
  // = 2050048 bytes. A longer text still grows.
  text.reserve((buttons.size() + 1) * kBytesPerButton);
  util::JsonWriter w(text);
  w.begin_object();
  auto member = [&](std::string_view key, const auto& records) {
    w.key(key);
    write_list(w, records, order);
  };
  // The outer keys are ordered by hand, so a new list needs its place in both branches,
  // alphabetical in this one.
  if (order == util::KeyOrder::kSorted) {
    member("broken", broken);
    member("buttons", buttons);
    member("folders", folders);
  } else {
    member("buttons", buttons);
    member("folders", folders);
    member("broken", broken);
  }
  w.end_object();
  return text;
}

}  // namespace api
