// model::RunMode: how a button runs, derived from its runMode word and notify_on_done flag each
// time it is needed (never stored as such).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace model {

class RunMode {
 public:
  enum Kind { Short, Long, Service, Scheduled };

  constexpr RunMode(Kind kind) : kind_(kind) {}
  constexpr operator Kind() const { return kind_; }

  // The time limit in seconds for a button whose `timeout` is `timeout`; none means no limit.
  // Short 5, Long and Scheduled 600 when absent; values below 1 become 1; only a Service runs
  // without a limit (absent, zero or negative).
  std::optional<int64_t> effective_timeout(std::optional<int64_t> timeout) const;

  // "short", "long", "service" or "scheduled".
  std::string_view word() const;

 private:
  Kind kind_;
};

}  // namespace model
