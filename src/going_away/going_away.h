// going_away: telling the phones once that this desk is about to quit or restart.
//
// Any thread may ask, once per process, with announce_going_away_once(); the request waits on a
// process-wide queue until the channel loop takes it with take_pending(), carries it out and
// answers with the number of phones told. The asker waits at most 600 ms for that answer and
// then goes on (to exit) whatever happened.
//
//   start-up:      going_away::install();
//   on quit:       going_away::announce_going_away_once(going_away::quit_reason());
//   channel loop:  for (going_away::Request& r : going_away::take_pending())
//                    r.answer(announce_to_phones(r.reason()));
#pragma once

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace going_away {

inline constexpr std::chrono::milliseconds kBudget{600};

// One request to announce: the reason and the asker's waiting reply.
class Request {
 public:
  Request(std::string reason, std::promise<unsigned> reply);
  Request(Request&&) noexcept = default;
  Request& operator=(Request&&) noexcept = default;

  const std::string& reason() const { return reason_; }

  // Hands the number of phones told to the asker; only the first answer counts. An asker that
  // has stopped waiting never sees it.
  void answer(unsigned phones);

 private:
  std::string reason_;
  std::promise<unsigned> reply_;
  bool answered_ = false;
};

// KNB_QUIT_REASON when it is set, valid UTF-8 and not only white space (unchanged, not trimmed);
// otherwise "quit".
std::string quit_reason();

// Creates the process-wide request queue; later calls do nothing. Safe from any thread.
void install();

// The first call queues a request with `reason` (when install() has run), waits at most 600 ms
// for its answer, prints "[chan] exit announce reason={reason} → {n} phone(s) (budget 600ms)" on
// stdout and returns n (0 when nobody answered in time). Every later call returns 0 at once and
// prints nothing.
unsigned announce_going_away_once(std::string_view reason);

// Every request queued so far, oldest first, without waiting; none before install().
std::vector<Request> take_pending();

}  // namespace going_away
