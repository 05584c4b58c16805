/*
 * Stores run outputs as pairs of files, hands them back to the device named in the owner record,
 * and deletes them on request or by age, size and count. A run id passes through spool_names
 * before a path is built from it. Writing goes through atomic_write, reading through owned_log_in,
 * and deleting a run through delete_spool_in. The state lives in the folder itself and no lock is
 * taken, so writers and the sweep thread rely on renames and the orphan grace time to stay out of
 * each other's way.
 */
#include "run_output/run_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "store/paths.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/rpc_chunk.h"
#include "util/text.h"
#include "util/time.h"

namespace run_output {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogSuffix = ".log";
constexpr std::string_view kOwnerSuffix = ".owner";
constexpr size_t kMaxRunIdBytes = 64;

const util::Error kNotFound{"not found"};

bool is_valid_run_id(std::string_view id) { return util::is_id_text(id, kMaxRunIdBytes); }

// The run id of "{id}{suffix}" when id is a valid run id; empty otherwise.
std::string_view run_id_of(std::string_view name, std::string_view suffix) {
  // "abc.log" with ".log" gives "abc". The result points into `name`, which must outlive it.
  if (!name.ends_with(suffix)) return {};
  std::string_view id = name.substr(0, name.size() - suffix.size());
  return is_valid_run_id(id) ? id : std::string_view{};
}

// True when `inner` lies strictly below `outer`, compared component by component.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  // With outer /a/spool, /a/spool/x.log passes, while /a/spool itself and /a/spool2/x.log do not;
  // a plain text prefix test would let the last one through. The file system is not consulted, so
  // callers resolve links first.
  auto in = inner.begin(), out = outer.begin();
  for (; out != outer.end(); ++in, ++out) {
    if (in == inner.end() || *in != *out) return false;
  }
  return in != inner.end();
}

uint64_t now_secs() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned time.
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

// One regular file of the spool folder as the sweep saw it.
struct SpoolFile {
  std::string name;
  uint64_t age = 0;   // whole seconds since its last change, 0 when unknown or in the future
  uint64_t size = 0;  // recorded for ".log" files only
};

// Closes a directory stream on every way out.
class DirCloser {
 public:
  // Takes ownership of `dir`, which must not be null. The descriptor from dirfd belongs to the
  // stream too, so it is valid only while this object lives.
  explicit DirCloser(DIR* dir) : dir_(dir) {}
  ~DirCloser() { ::closedir(dir_); }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;

 private:
  DIR* dir_;
};

}  // namespace

fs::path run_output_dir() { return store::knobulate_dir() / "run-output"; }

std::optional<std::pair<std::string, std::string>> spool_names(std::string_view run_id) {
  if (!is_valid_run_id(run_id)) return std::nullopt;
  std::string id(run_id);
  return std::make_pair(id + std::string(kLogSuffix), id + std::string(kOwnerSuffix));
}

std::string owner_record(std::optional<std::string_view> dev_id, std::string_view invoked_by, std::string_view run_id,
                         uint64_t size) {
  // A missing device is written as null, which owned_log_in refuses because it is not text, so no
  // device can read such a log.
  util::Json record = {
      {"at", util::now_rfc3339(util::UtcSuffix::kOffset)},
      {"dev_id", dev_id ? util::Json(std::string(*dev_id)) : util::Json(nullptr)},
      {"invoked_by", std::string(invoked_by)},
      {"run_id", std::string(run_id)},
      {"size", size},
  };
  return util::to_compact(record);
}

util::Status atomic_write(const fs::path& target, std::string_view bytes) {
  return atomic_write(target, [bytes](const std::function<bool(std::string_view)>& piece) { return piece(bytes); });
}

util::Status atomic_write(const fs::path& target, const Pieces& content) {
  const fs::path temp = util::temporary_sibling(target, "spool");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return util::Error{util::last_os_error_text()};
  util::Status written;
  // The callback answers false after a failed write, which tells the producer to stop; `written`
  // keeps that write's error.
  const bool complete = content([&](std::string_view piece) {
    written = util::write_all(fd, piece);
    return written.ok();
  });
  // A write error takes precedence, since it is also the reason the producer stopped early. This
  // text is for a producer that gave up by itself.
  if (written && !complete) written = util::Error{"the content could not be read"};
  if (!written) {
    // A half-written temporary file stays for the sweep, which removes it once it is old.
    ::close(fd);
    return written;
  }
  (void)::fsync(fd);  // best effort: the spool is a convenience, not a record
  // If close fails, the rename is not tried and the target keeps its old content. The error text
  // is taken before unlink, which could change errno.
  if (::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
    written = util::Error{util::last_os_error_text()};
    ::unlink(temp.c_str());
  }
  return written;
}

util::Status write_spool(std::string_view run_id, std::string_view dev_id, std::string_view invoked_by,
                         std::string_view log) {
  return write_spool(run_id, dev_id, invoked_by, log.size(),
                     [log](const std::function<bool(std::string_view)>& piece) { return piece(log); });
}

// `size` goes into the owner record as given, so it must equal the total length of the pieces.
util::Status write_spool(std::string_view run_id, std::string_view dev_id, std::string_view invoked_by, uint64_t size,
                         const Pieces& log) {
  auto names = spool_names(run_id);
  if (!names) return util::Error{"invalid run_id"};
  const fs::path dir = run_output_dir();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return util::Error{util::fs_error_text(ec)};
    // Only this last folder is made with mode 0700. EEXIST is accepted because another writer may
    // have made the folder since the check; if a plain file has the name, the write below fails
    // instead.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return util::Error{util::last_os_error_text()};
  }
  // The owner record is what admits a reader, so it comes last: if a new run is interrupted
  // between the two writes, its log is unreadable and the sweep later removes it as an orphan.
  if (util::Status written = atomic_write(dir / names->first, log); !written) return written;
  return atomic_write(dir / names->second, owner_record(dev_id, invoked_by, run_id, size));
}

std::optional<fs::path> owned_log_in(const fs::path& dir, std::string_view run_id, std::string_view device_id) {
  auto names = spool_names(run_id);
  if (!names) return std::nullopt;
  auto owner_text = util::read_file(dir / names->second);
  if (!owner_text) return std::nullopt;
  auto owner = util::parse_json(*owner_text);
  if (!owner || !owner->is_object()) return std::nullopt;
  // The type is checked before the text is compared, so a null or numeric "dev_id" counts as a
  // mismatch.
  auto dev_id = owner->find("dev_id");
  if (dev_id == owner->end() || !dev_id->is_string() || dev_id->get_ref<const std::string&>() != device_id)
    return std::nullopt;

  std::error_code ec;
  // Resolving follows links and fails when the log is missing. A "{run_id}.log" that links to a
  // file elsewhere resolves to that other place and is refused below.
  const fs::path log = fs::canonical(dir / names->first, ec);
  if (ec) return std::nullopt;
  // The folder is resolved as well, because it may itself be reached through a link and the
  // comparison would then fail for a proper log.
  const fs::path canonical_dir = fs::canonical(dir, ec);
  if (ec || !strictly_inside(log, canonical_dir)) return std::nullopt;
  return log;
}

bool foreign_spool_in(const fs::path& dir, std::string_view run_id, std::string_view device_id) {
  auto names = spool_names(run_id);
  if (!names) return false;
  struct stat st {};
  // lstat does not follow links, so even a dangling link counts as present. A lone file of either
  // kind makes the answer true, even an owner record naming `device_id`, because owned_log_in
  // needs both files.
  const bool present =
      ::lstat((dir / names->first).c_str(), &st) == 0 || ::lstat((dir / names->second).c_str(), &st) == 0;
  return present && !owned_log_in(dir, run_id, device_id);
}

util::Result<util::Json> read_run_output(std::string_view run_id, std::string_view device_id,
                                         std::optional<uint64_t> offset, std::optional<uint64_t> len) {
  // The owner check runs on each chunk request, so a log that is deleted or changes owner between
  // two chunks is refused from then on.
  std::optional<fs::path> log = owned_log_in(run_output_dir(), run_id, device_id);
  if (!log) return kNotFound;
  // Open the path that was checked, not the one that was named.
  int fd = ::open(log->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNotFound;
  return util::read_rpc_chunk(fd, offset.value_or(0), len, std::nullopt);
}

bool delete_spool_in(const fs::path& dir, std::string_view run_id) {
  auto names = spool_names(run_id);
  if (!names) return false;
  bool removed = false;
  for (const std::string& name : {names->first, names->second}) {
    fs::path path = dir / name;
    // Holds for the names spool_names makes; a name with a folder separator in it would be skipped
    // rather than followed.
    if (path.filename() != name) continue;
    // A missing file is no obstacle, so half a pair is removed too. For a link, the link goes and
    // its target stays.
    if (::unlink(path.c_str()) == 0) removed = true;
  }
  return removed;
}

uint64_t delete_spooled_outputs(const fs::path& dir, const std::vector<std::string>& record_lines) {
  uint64_t count = 0;
  for (const std::string& line : record_lines) {
    auto record = util::parse_json(line);
    if (!record || !record->is_object()) continue;
    auto run_id = record->find("run_id");
    if (run_id == record->end() || !run_id->is_string()) continue;
    // Two records with the same run id count once, as the second finds nothing left to remove.
    if (delete_spool_in(dir, run_id->get_ref<const std::string&>())) ++count;
  }
  return count;
}

SweepCounts sweep_run_output() {
  SweepCounts counts;
  // Read once, so that all ages in this sweep are measured from the same moment.
  const uint64_t now = now_secs();
  const fs::path dir = run_output_dir();
  DIR* stream = ::opendir(dir.c_str());
  // Without a spool folder there is nothing to sweep, and the counts stay zero.
  if (stream == nullptr) return counts;
  DirCloser closer(stream);
  const int dfd = ::dirfd(stream);

  // One listing, one status per entry; links are taken as they are, never followed.
  std::vector<SpoolFile> files;
  std::vector<size_t> logs;  // indexes into `files`, in listing order
  while (struct dirent* entry = ::readdir(stream)) {
    std::string name = entry->d_name;
    if (!util::is_valid_utf8(name)) continue;
    struct stat st {};
    // The status is taken relative to the open folder, so it concerns the folder that was listed
    // even if its path is renamed meanwhile. An entry that vanished since the listing is skipped.
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    uint64_t mtime = st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
    SpoolFile file{std::move(name), now > mtime ? now - mtime : 0, 0};
    if (file.name.ends_with(kLogSuffix)) {
      // Counts each regular ".log" file, including those whose name holds no valid run id and
      // which are therefore no candidates for deletion.
      ++counts.scanned;
      file.size = static_cast<uint64_t>(st.st_size);
      // An index, not a pointer, because `files` may still move its elements as it grows. The
      // pointers in `candidates` are taken once the list is complete, and it must not grow after
      // that.
      logs.push_back(files.size());
    }
    files.push_back(std::move(file));
  }

  // Candidates oldest first; equal ages keep the listing order.
  std::vector<const SpoolFile*> candidates;
  for (size_t index : logs) {
    if (!run_id_of(files[index].name, kLogSuffix).empty()) candidates.push_back(&files[index]);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SpoolFile* a, const SpoolFile* b) { return a->age > b->age; });

  std::vector<const SpoolFile*> doomed;
  std::vector<const SpoolFile*> kept;
  // A log of exactly 604800 seconds is kept; one second more dooms it. Both lists stay oldest
  // first.
  for (const SpoolFile* file : candidates) (file->age > kMaxAgeSecs ? doomed : kept).push_back(file);
  uint64_t total_bytes = 0;
  for (const SpoolFile* file : kept) total_bytes += file->size;
  uint64_t total_runs = kept.size();
  for (const SpoolFile* file : kept) {
    // Drops the oldest until both limits hold. Kept logs of 120, 60 and 50 MiB total 230 MiB, so
    // the 120 MiB one goes and the loop stops at 110 MiB. With 203 small logs, the three oldest
    // go.
    if (total_bytes <= kMaxTotalBytes && total_runs <= kMaxRuns) break;
    doomed.push_back(file);
    total_bytes -= file->size;
    --total_runs;
  }

  for (const SpoolFile* file : doomed) {
    // Only a run that had a file removed is counted, so one already deleted by someone else adds
    // nothing.
    if (delete_spool_in(dir, run_id_of(file->name, kLogSuffix))) {
      ++counts.deleted;
      counts.bytes += file->size;
    }
  }

  // A file without its partner, untouched for longer than the grace time, is a leftover of an
  // interrupted write. Partners are looked up now, after the deletions above.
  auto exists = [dfd](const std::string& name) {
    struct stat st {};
    // Follows links, unlike the listing, so a partner that is a dangling link counts as missing.
    return ::fstatat(dfd, name.c_str(), &st, 0) == 0;
  };
  for (const SpoolFile& file : files) {
    // Protects a write in progress, whose log exists for a moment without its owner record. The
    // age is the one recorded in the listing.
    if (file.age <= kOrphanGraceSecs) continue;
    bool orphan = false;
    if (std::string_view id = run_id_of(file.name, kLogSuffix); !id.empty()) {
      orphan = !exists(std::string(id) + std::string(kOwnerSuffix));
    } else if (std::string_view id = run_id_of(file.name, kOwnerSuffix); !id.empty()) {
      orphan = !exists(std::string(id) + std::string(kLogSuffix));
    } else {
      // Matches the temporary names of atomic_write. A file of any other name is left alone.
      orphan = file.name.starts_with(".") && file.name.ends_with(".tmp");
    }
    // Files of runs deleted above are still in the list, but unlinking them again fails, so they
    // are not counted as orphans.
    if (orphan && ::unlinkat(dfd, file.name.c_str(), 0) == 0) ++counts.orphans;
  }

  if (counts.deleted != 0 || counts.orphans != 0) {
    util::log_out("[run-output] sweep: scanned=" + std::to_string(counts.scanned) +
                  " deleted=" + std::to_string(counts.deleted) + " bytes=" + std::to_string(counts.bytes) +
                  " orphans=" + std::to_string(counts.orphans));
  }
  return counts;
}

void spawn_periodic_sweep() {
  // When no thread can be started, the failure is logged and the program goes on without periodic
  // sweeps.
  try {
    std::thread([] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(kSweepPeriodSecs));
        sweep_run_output();
      }
    }).detach();
  } catch (const std::system_error& error) {
    util::log_err(std::string("[run-output] failed to spawn sweep thread: ") + error.what());
  }
}

}  // namespace run_output
