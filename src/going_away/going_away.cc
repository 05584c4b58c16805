/*
 * Carries one announcement from the thread that is quitting to the loop that can reach the phones,
 * and the count of phones back. The asker pushes a Request holding a promise onto a process-wide
 * queue and waits on the matching future for a limited time. The loop drains the queue with
 * take_pending and answers each request. install has to run first, or the asker finds no queue and
 * reports 0.
 */
#include "going_away/going_away.h"

#include <stdlib.h>

#include <atomic>
#include <string>
#include <utility>

#include "util/closable_queue.h"
#include "util/log.h"
#include "util/once_cell.h"
#include "util/text.h"

namespace going_away {
namespace {

using RequestQueue = util::ClosableQueue<Request>;

// Created once and never freed, so threads still asking at exit can reach it.
util::OnceCell<RequestQueue*> g_queue;
// Goes from false to true once and is not reset.
std::atomic<bool> g_announced = false;

RequestQueue* installed_queue() {
  RequestQueue* const* queue = g_queue.get();
  return queue == nullptr ? nullptr : *queue;
}

}  // namespace

Request::Request(std::string reason, std::promise<unsigned> reply)
    : reason_(std::move(reason)), reply_(std::move(reply)) {}

void Request::answer(unsigned phones) {
  // A second set_value on the same promise would throw std::future_error.
  if (answered_) return;
  answered_ = true;
  reply_.set_value(phones);
}

std::string quit_reason() {
  const char* value = ::getenv("KNB_QUIT_REASON");
  if (value != nullptr && util::is_valid_utf8(value) && !util::is_blank(value)) return value;
  return "quit";
}

void install() {
  if (installed_queue() != nullptr) return;
  auto* queue = new RequestQueue();
  if (!g_queue.set(queue)) delete queue;  // another thread was first
}

unsigned announce_going_away_once(std::string_view reason) {
  // The exchange lets exactly one caller through, even when several threads ask together. The turn
  // is used up even if no queue is installed yet.
  if (g_announced.exchange(true)) return 0;

  unsigned phones = 0;
  if (RequestQueue* queue = installed_queue()) {
    std::promise<unsigned> reply;
    std::future<unsigned> answer = reply.get_future();
    // A refused push skips the wait. After a timeout phones stays 0, and dropping this future does
    // not block, so a late answer cannot hold up the exit.
    if (queue->push(Request(std::string(reason), std::move(reply))) &&
        answer.wait_for(kBudget) == std::future_status::ready) {
      try {
        // If the request is destroyed unanswered, its promise breaks and the future becomes ready
        // at once; get then throws and the count stays 0.
        phones = answer.get();
      } catch (const std::future_error&) {
        // The request was dropped unanswered.
      }
    }
  }
  util::log_out("[chan] exit announce reason=" + std::string(reason) + " → " + std::to_string(phones) +
                " phone(s) (budget " + std::to_string(kBudget.count()) + "ms)");
  return phones;
}

std::vector<Request> take_pending() {
  RequestQueue* queue = installed_queue();
  return queue == nullptr ? std::vector<Request>() : queue->take_all();
}

}  // namespace going_away
