// Uploads through the local REST API next to copying the same file, in one run:
//  - POST /api/param_file of a 50 MiB file over loopback, next to `cp` of that file on the same
//    file system (target: at least half cp's rate);
//  - the program's peak resident memory during each upload above its resident memory just before
//    it (target: at most 20 MB above idle).
// The program runs from the build tree with a temporary HOME and a free port.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/serving_program.h"
#include "timing.h"
#include "util/fs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileBytes = 50 * 1024 * 1024;
constexpr int kRuns = 7;
constexpr const char* kBoundary = "bench-boundary-5c1e";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs a command to its end; false when it could not run or failed.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Resets the program's peak resident memory (VmHWM) to its current resident memory.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "knb-upload-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path home = pattern;
  const fs::path source = home / "source.bin";
  {
    std::string bytes(kFileBytes, '\0');
    uint32_t state = 12345;
    for (char& byte : bytes) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    std::ofstream(source, std::ios::binary) << bytes;
  }
  const std::string content = *util::read_file(source);

  std::printf("== `cp` of a 50 MiB file on the same file system\n");
  std::vector<double> cp_seconds;
  for (int i = 0; i < kRuns; ++i) {
    const fs::path copy = home / ("copy-" + std::to_string(i) + ".bin");
    auto start = std::chrono::steady_clock::now();
    if (!run({"cp", source.string(), copy.string()})) {
      std::fprintf(stderr, "cp failed\n");
      return 1;
    }
    cp_seconds.push_back(seconds_since(start));
    fs::remove(copy);
  }
  const double cp_rate = kFileBytes / median(cp_seconds) / (1024 * 1024);
  std::printf("cp: median %.1f ms, %.0f MiB/s (%d runs)\n", median(cp_seconds) * 1000, cp_rate, kRuns);

  std::printf("== POST /api/param_file of the same file over loopback\n");
  std::vector<double> upload_seconds;
  std::vector<double> peak_above_idle_mib;
  {
    test_support::ServingProgram server(KNB_BINARY, home);
    if (!server.listening()) {
      std::fprintf(stderr, "the program did not start listening\n%s", server.log().c_str());
      return 1;
    }
    const std::string body = std::string("--") + kBoundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"data.bin\"\r\n\r\n" +
                             content + "\r\n--" + kBoundary + "--\r\n";
    // Sent as prepared bytes: a client that copied the 50 MiB body per request would time itself.
    const std::string request =
        "POST /api/param_file?button_id=bench&param=file HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Authorization: Bearer " +
        server.token() + "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    test_support::HttpConnection connection(server.port());
    for (int i = 0; i < kRuns + 1; ++i) {
      const long idle_kib = server.status_kib("VmRSS");
      reset_peak(server.pid());
      auto start = std::chrono::steady_clock::now();
      connection.send_raw(request);
      test_support::HttpReply reply = connection.read_reply();
      const double took = seconds_since(start);
      if (reply.status != 200) {
        std::fprintf(stderr, "upload failed: %u %s\n", reply.status, reply.body.c_str());
        return 1;
      }
      if (i == 0) continue;  // the first upload warms the program up
      upload_seconds.push_back(took);
      peak_above_idle_mib.push_back((server.status_kib("VmHWM") - idle_kib) / 1024.0);
      fs::remove_all(home / ".knobulate/param-files");
    }
  }
  const double upload_rate = kFileBytes / median(upload_seconds) / (1024 * 1024);
  std::printf("upload: median %.1f ms, %.0f MiB/s (%d runs)\n", median(upload_seconds) * 1000, upload_rate, kRuns);
  std::printf("  -> upload rate %.0f%% of cp's; target: at least 50%%\n", 100.0 * upload_rate / cp_rate);
  std::printf(
      "  -> peak resident memory during an upload above idle: median %.1f MiB, largest %.1f MiB; "
      "target: at most 20 MB (19.1 MiB)\n",
      median(peak_above_idle_mib), *std::max_element(peak_above_idle_mib.begin(), peak_above_idle_mib.end()));

  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
