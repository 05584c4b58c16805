// fake_hub [port]: serves the test relay hub on 127.0.0.1 until SIGINT or SIGTERM, for trying the
// channel by hand (KNB_HUB_URL=<printed url>).
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "fake_hub/fake_hub.h"

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the hub's thread starts, so it inherits the mask

  uint16_t port = argc > 1 ? static_cast<uint16_t>(std::atoi(argv[1])) : 0;
  dc::chan::testing::FakeHub hub(port);
  std::printf("fake hub listening on %s\n", hub.url().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
