// host_candidates: answers a test phone's offer as the desk does (the bind address from
// KNB_ICE_BIND by the controller's rule) and prints the desk's local candidates, one
// "candidate:..." line each, once none has come for a second. For netns_test, which runs it
// inside a network namespace of its own.
#include <chrono>
#include <cstdio>
#include <variant>

#include "dc/src/chan/phone.h"
#include "lib/peer.h"
#include "testpeer/test_peer.h"

int main() {
  using namespace std::chrono_literals;
  auto phone = dc::testing::TestPeer::create({.bind_address = "127.0.0.1"});
  if (!phone || !(*phone)->create_offer()) return 2;
  std::string offer;
  dc::testing::EventWaiter phone_events((*phone)->events());
  while (offer.empty()) {
    std::optional<dc::Event> event = phone_events.next(5s);
    if (!event) return 3;
    if (auto* description = std::get_if<dc::event::LocalDescription>(&*event)) offer = description->sdp;
  }

  auto desk = dc::Peer::create({.bind_address = dc::chan::ice_bind_address()});
  if (!desk) {
    std::fprintf(stderr, "%s\n", desk.error().c_str());
    return 4;
  }
  dc::EventReceiver receiver = (*desk)->events();
  dc::testing::EventWaiter desk_events(receiver);
  if (!(*desk)->set_remote_description(offer, "offer")) return 5;
  while (std::optional<dc::Event> event = desk_events.next(1s)) {
    if (auto* candidate = std::get_if<dc::event::LocalCandidate>(&*event)) std::printf("%s\n", candidate->cand.c_str());
  }
  return 0;
}
