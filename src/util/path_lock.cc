#include "util/path_lock.h"

#include <mutex>
#include <unordered_map>

namespace util {

// One mutex per path in use; an entry lives while some thread holds or waits for its lock.
struct PathLock::Entry {
  std::mutex mutex;
  size_t users = 0;  // guarded by the table's mutex
};

namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<std::string, PathLock::Entry*> entries;
};

Table& table() {
  static Table* instance = new Table;  // never destroyed: locks may be taken during exit
  return *instance;
}

std::string key_of(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  std::string key = absolute.lexically_normal().string();
  // "/a/b/" and "/a/b" name the same file.
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

PathLock::PathLock(const std::filesystem::path& path) : key_(key_of(path)) {
  {
    Table& t = table();
    std::lock_guard guard(t.mutex);
    Entry*& slot = t.entries[key_];
    if (slot == nullptr) slot = new Entry;
    ++slot->users;
    entry_ = slot;
  }
  entry_->mutex.lock();
}

PathLock::~PathLock() {
  entry_->mutex.unlock();
  Table& t = table();
  std::lock_guard guard(t.mutex);
  if (--entry_->users == 0) {
    t.entries.erase(key_);
    delete entry_;
  }
}

}  // namespace util
