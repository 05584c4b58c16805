/*
 * Both methods rest on the stored kind alone: a given timeout of 0 becomes no limit for a Service
 * but 1 second for the other kinds.
 */
#include "model/run_mode.h"

namespace model {

std::optional<int64_t> RunMode::effective_timeout(std::optional<int64_t> timeout) const {
  if (kind_ == Service) {
    if (timeout && *timeout > 0) return timeout;
    return std::nullopt;
  }
  if (timeout) return *timeout < 1 ? 1 : *timeout;
  return kind_ == Short ? 5 : 600;
}

std::string_view RunMode::word() const {
  switch (kind_) {
    case Short:
      return "short";
    case Long:
      return "long";
    case Service:
      return "service";
    case Scheduled:
      return "scheduled";
  }
  return "short";
}

}  // namespace model
