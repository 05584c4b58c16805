// The memory of the program while a run prints a very large output: POST /api/run of a button
// printing 1 GiB (or the size given as the first argument: "300M", "2G"), its reply read whole
// and counted as it comes, and the program's peak resident memory (VmHWM) next to its resident
// memory when idle. The program runs from the build tree with a temporary HOME, no window.
//
//   run_output_bench          # 1 GiB
//   run_output_bench 200M
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "api_server.h"

namespace {

namespace fs = std::filesystem;

uint64_t size_argument(const char* text) {
  char* end = nullptr;
  uint64_t size = std::strtoull(text, &end, 10);
  if (*end == 'G' || *end == 'g') size <<= 30;
  if (*end == 'M' || *end == 'm') size <<= 20;
  if (*end == 'K' || *end == 'k') size <<= 10;
  return size;
}

struct Reply {
  unsigned status = 0;
  uint64_t content_length = 0;
  uint64_t body_bytes = 0;
  std::string head_of_body;  // its first bytes, to show
};

// Sends POST /api/run and reads the reply as it comes, keeping only its first bytes.
Reply run_and_count(const bench::Server& server, const std::string& id) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Reply reply;
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return reply;
  const std::string body = R"({"id":")" + id + R"(","invoked_by":"bench"})";
  const std::string request = "POST /api/run HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + server.token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return reply;

  std::vector<char> buffer(1 << 20);
  std::string head;
  bool in_body = false;
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    std::string_view got(buffer.data(), static_cast<size_t>(n));
    if (!in_body) {
      head.append(got);
      size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      std::sscanf(head.c_str(), "HTTP/1.1 %u", &reply.status);
      for (const char* name : {"Content-Length: ", "content-length: "}) {
        if (size_t at = head.find(name); at != std::string::npos && at < end)
          reply.content_length = std::strtoull(head.c_str() + at + std::strlen(name), nullptr, 10);
      }
      got = std::string_view(head).substr(end + 4);
      in_body = true;
      reply.head_of_body = std::string(got.substr(0, 120));
      reply.body_bytes = got.size();
      head.clear();
    } else {
      if (reply.head_of_body.size() < 120) reply.head_of_body.append(got.substr(0, 120));
      reply.body_bytes += got.size();
    }
    if (reply.body_bytes >= reply.content_length) break;
  }
  ::close(fd);
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t size = argc > 1 ? size_argument(argv[1]) : uint64_t{1} << 30;
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const fs::path home = bench::temp_home("knb-run-output-bench");
  // Lines of text, as a chatty command prints them; the run may take its time.
  bench::write(home / ".knobulate/buttons/big/button.yml",
               "id: big\ntitle: Big\nrunMode: long\ntimeout: 3600\ncommand: yes 'a line of output from a chatty "
               "command' | head -c " +
                   std::to_string(size) + "\n");

  bench::Server server(home);
  const double idle_mib = server.status_kib("VmRSS") / 1024.0;
  const double idle_peak_mib = server.status_kib("VmHWM") / 1024.0;
  const auto start = std::chrono::steady_clock::now();
  Reply reply = run_and_count(server, "big");
  const double seconds = bench::micros_since(start) / 1e6;
  const double peak_mib = server.status_kib("VmHWM") / 1024.0;

  std::printf("== a run printing %.1f MiB through POST /api/run, its reply read as it comes\n", size / 1048576.0);
  std::printf("reply: status %u, %llu of %llu bytes in %.1f s, beginning %.60s...\n", reply.status,
              static_cast<unsigned long long>(reply.body_bytes), static_cast<unsigned long long>(reply.content_length),
              seconds, reply.head_of_body.c_str());
  std::printf("output %.1f MiB: program resident when idle %.1f MiB (peak %.1f MiB), peak during the run %.1f MiB\n",
              size / 1048576.0, idle_mib, idle_peak_mib, peak_mib);
  std::printf("  -> peak above idle: %.1f MiB (%.1f MB) for an output of %.1f MB; target: at most 100 MB\n",
              peak_mib - idle_mib, (peak_mib - idle_mib) * 1.048576, size / 1e6);

  std::error_code ec;
  fs::remove_all(home, ec);
  return reply.status == 200 && reply.body_bytes == reply.content_length ? 0 : 1;
}
