// pairing_hub: the test relay hub for the page's browser tests, which play the phone's part of
// pairing through it. Prints "hub <url>", then answers one line per command read on stdin:
//   pair <key> <device name...>   -> "pair <pair id>" or "pair none" (the hub does not know the key)
//   approved <pair id>            -> "dev <device id>" or "dev none" (the desk has not approved yet)
// Ends when stdin closes.
#include <iostream>
#include <sstream>
#include <string>

#include "fake_hub/fake_hub.h"

int main() {
  dc::chan::testing::FakeHub hub;
  std::cout << "hub " << hub.url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, argument;
    words >> command >> argument;
    if (command == "pair") {
      std::string name;
      std::getline(words >> std::ws, name);
      std::cout << "pair " << hub.request_pairing(argument, name).value_or("none") << std::endl;
    } else if (command == "approved") {
      std::cout << "dev " << hub.approved_device(argument).value_or("none") << std::endl;
    } else {
      std::cout << "unknown " << command << std::endl;
    }
  }
  return 0;
}
