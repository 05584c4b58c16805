#include "api/blocking.h"

namespace api {

boost::asio::thread_pool& blocking_pool() {
  // A handful of threads: the blocking calls are rare (hub pushes, service stops), and each
  // waits on the network or on a process rather than on the processor.
  static auto* pool = new boost::asio::thread_pool(4);  // never destroyed: work may run at exit
  return *pool;
}

}  // namespace api
