// The history and API document routes, in one run:
//  - the floor of the request pipeline: GET of an unknown /api/ path (a small 404), next to a
//    bare loopback exchange with a one-thread server here that answers without parsing; back to
//    back, and again after the client has worked for a millisecond before each request, as it does
//    between history requests (the server's thread has slept meanwhile, and waking a thread whose
//    core has gone idle costs more);
//  - GET /api/history?button_id=…&limit=100 over a button with 500 records in three monthly
//    files, next to reading those files here and taking their newest 100 records (target: the
//    route adds at most 20 %), and next to the bare server sending the route's reply bytes, which
//    prices the exchange alone; with the program's processor time per request;
//  - GET /api/openapi.json for a library of 1,000 buttons (target: at most 50 ms), next to
//    store::load_all of the same library, which every request does first.
// The program runs from the build tree (or KNB_BENCH_PROGRAM, to compare another build) with a
// temporary HOME and a free port each. Under `taskset -c N` the client and the program share one
// core, so no exchange waits for an idle core to wake: what the route adds over the files is then
// the program's own processor time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "api/history_reader.h"
#include "api_server.h"
#include "fixtures.h"
#include "store/library.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;

// A history record as the runner writes one: its keys in byte order, a few lines of output.
std::string record_line(int n) {
  std::string output;
  for (int line = 0; line < 8; ++line)
    output += "copied photos/2025/" + std::to_string(n) + "/img_" + std::to_string(line) + ".jpg (2.4 MB)\n";
  util::Json record = {
      {"run_id", "3f0c9a52-1d7e-4b8e-9a40-" + std::to_string(100000000000 + n)},
      {"button_id", "backup"},
      {"invoked_by", "api Desk"},
      {"command", "rsync -a '~/Pictures' '/Volumes/Backup' --exclude '*.tmp'"},
      {"output", output},
      {"exit_code", 0},
      {"timed_out", false},
      {"duration_ms", 1200 + n},
      {"at", "2026-01-01T10:00:00.123+00:00"},
  };
  return util::to_compact(record) + "\n";
}

const char* const kMonths[] = {"2025-11.jsonl", "2025-12.jsonl", "2026-01.jsonl"};

// The backup button with 500 records: 167, 167 and 166 in three months.
void make_history_library(const fs::path& home) {
  const fs::path bundle = home / ".knobulate/buttons/backup";
  // Room for all 500: the start-up sweep trims a history to the button's limit.
  std::string yml = bench::typical_button_yml("backup", "Backup");
  yml.replace(yml.find("history_limit: 20"), std::string_view("history_limit: 20").size(), "history_limit: 1000");
  bench::write(bundle / "button.yml", yml);
  int n = 0;
  for (int month = 0; month < 3; ++month) {
    std::string text;
    for (int i = 0; i < (month < 2 ? 167 : 166); ++i) text += record_line(n++);
    bench::write(bundle / "history" / kMonths[month], text);
  }
}

// What a script does without the API: read the monthly files, newest first, and take the newest
// 100 records.
size_t read_newest_records(const fs::path& history, size_t limit) {
  std::vector<util::Json> records;
  for (int month = 2; month >= 0 && records.size() < limit; --month) {
    std::string text = util::read_file(history / kMonths[month]).value();
    std::vector<std::string_view> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.emplace_back(text.data() + start, end - start);
    for (auto line = lines.rbegin(); line != lines.rend() && records.size() < limit; ++line)
      records.push_back(util::Json::parse(*line));
  }
  return records.size();
}

// Keeps this thread working for `span`, so that only the server's thread sleeps meanwhile.
void busy_for(std::chrono::microseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
  }
}

constexpr std::string_view kSmall404 =
    "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 28\r\n\r\n"
    R"({"error":"unknown endpoint"})";

// A reply as it came, as bytes a server would send.
std::string reply_bytes(const test_support::HttpReply& reply) {
  std::string bytes = "HTTP/1.1 " + std::to_string(reply.status) + " OK\r\n";
  for (const auto& [name, value] : reply.headers) bytes += name + ": " + value + "\r\n";
  return bytes + "\r\n" + reply.body;
}

// A server of one thread that answers every request head on its connection with the same bytes,
// without parsing anything or doing other work: what a loopback exchange costs at the least.
class BareServer {
 public:
  explicit BareServer(std::string reply = std::string(kSmall404))
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, reply = std::move(reply)] {
      boost::asio::ip::tcp::socket socket = acceptor_.accept();
      std::string pending;
      for (;;) {
        boost::system::error_code ec;
        size_t n = boost::asio::read_until(socket, boost::asio::dynamic_buffer(pending), "\r\n\r\n", ec);
        if (ec) return;
        pending.erase(0, n);
        boost::asio::write(socket, boost::asio::buffer(reply), ec);
        if (ec) return;
      }
    });
  }
  ~BareServer() { thread_.join(); }  // the client has closed its connection by then

  uint16_t port = 0;

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--history-text") {  // only the reply text, for a profiler
    const fs::path home = bench::temp_home("knb-history-bench");
    make_history_library(home);
    ::setenv("HOME", home.c_str(), 1);
    for (int i = std::atoi(argv[2]); i > 0; --i) (void)api::history_reply_text("backup", 100, 0);
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
  }
  std::printf("== the floor: GET of an unknown /api/ path (404), next to a bare loopback exchange\n");
  {
    const fs::path home = bench::temp_home("knb-floor-bench");
    bench::Server server(home);
    BareServer bare;
    {
      test_support::HttpConnection api(server.port);
      test_support::HttpConnection direct(bare.port);
      auto [through_api, bare_samples] = bench::alternate(
          2000, [&] { (void)api.request("GET", "/api/nope", server.bearer()); },
          [&] { (void)direct.request("GET", "/api/nope", server.bearer()); });
      bench::Figures floor = bench::report("GET /api/nope (404 before any route)", through_api);
      bench::Figures exchange = bench::report("the same request to a bare one-thread server", bare_samples);
      std::printf("  -> floor: median %.2f µs, %+.2f µs over the bare exchange (%.2f µs)\n", floor.median_us,
                  floor.median_us - exchange.median_us, exchange.median_us);

      std::vector<double> paused_api, paused_bare;
      for (int i = 0; i < 500; ++i) {
        for (auto [connection, samples] : {std::pair{&api, &paused_api}, std::pair{&direct, &paused_bare}}) {
          busy_for(std::chrono::milliseconds(1));
          const auto start = std::chrono::steady_clock::now();
          (void)connection->request("GET", "/api/nope", server.bearer());
          samples->push_back(bench::micros_since(start));
        }
      }
      bench::Figures idle_floor = bench::report("GET /api/nope, the client busy 1 ms before each", paused_api);
      bench::Figures idle_exchange = bench::report("the same to the bare server", paused_bare);
      std::printf("  -> after a pause: floor %.2f µs (%+.2f µs over back to back), bare exchange %.2f µs (%+.2f µs)\n",
                  idle_floor.median_us, idle_floor.median_us - floor.median_us, idle_exchange.median_us,
                  idle_exchange.median_us - exchange.median_us);
    }
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  std::printf("== GET /api/history, 100 of 500 records in three monthly files, next to reading the files\n");
  std::printf(
      "(both sides read the newest file and parse 100 records: the client parses the reply;\n"
      " the bare server sends the route's reply as it came, without reading anything)\n");
  {
    const fs::path home = bench::temp_home("knb-history-bench");
    make_history_library(home);
    bench::Server server(home);
    test_support::HttpConnection connection(server.port);
    const std::string target = "/api/history?button_id=backup&limit=100";
    BareServer bare(reply_bytes(connection.request("GET", target, server.bearer())));
    test_support::HttpConnection bare_connection(bare.port);
    const fs::path history = home / ".knobulate/buttons/backup/history";
    size_t answered = 0, bare_answered = 0;
    const double cpu_before = server.cpu_us();
    std::vector<std::vector<double>> samples = bench::take_turns(
        200, {[&] {
                test_support::HttpReply reply = connection.request("GET", target, server.bearer());
                answered = util::parse_json(reply.body).value_or(util::Json())["runs"].size();
              },
              [&] {
                test_support::HttpReply reply = bare_connection.request("GET", target, server.bearer());
                bare_answered = util::parse_json(reply.body).value_or(util::Json())["runs"].size();
              },
              [&] { (void)read_newest_records(history, 100); }});
    const double cpu_per_request = (server.cpu_us() - cpu_before) / (200 + 3);
    if (answered != 100 || bare_answered != 100)
      std::fprintf(stderr, "the route answered %zu records and the bare server %zu, not 100\n", answered,
                   bare_answered);
    bench::Figures route = bench::report("GET " + target, samples[0]);
    bench::Figures exchange = bench::report("the same reply from the bare one-thread server", samples[1]);
    bench::Figures direct = bench::report("the newest 100 records read from the files", samples[2]);
    bench::compare("history", route, direct, "at most +20 %");
    std::printf(
        "  -> the exchange alone (bare server): %+.2f µs (%+.1f %%) over the files; the route's own work: "
        "%+.2f µs over the bare server\n",
        exchange.median_us - direct.median_us, 100.0 * (exchange.median_us - direct.median_us) / direct.median_us,
        route.median_us - exchange.median_us);
    // The route's own share: its reply text made in this process, without the exchange.
    bench::measure("  of which the reply text alone (api::history_reply_text)", 200,
                   [] { (void)api::history_reply_text("backup", 100, 0); });
    std::printf(
        "  -> the program's processor time per request, all threads: %.2f µs (mean; sending the reply and "
        "waking the client are counted here)\n",
        cpu_per_request);
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  std::printf("== GET /api/openapi.json for 1,000 buttons\n");
  {
    const fs::path home = bench::temp_home("knb-openapi-bench");
    for (int i = 0; i < 1000; ++i) {
      const std::string id = "button-" + std::to_string(i);
      bench::write(home / ".knobulate/buttons" / ("group-" + std::to_string(i % 10)) / id / "button.yml",
                   bench::typical_button_yml(id, "Button " + std::to_string(i)));
    }
    bench::Server server(home);
    test_support::HttpConnection connection(server.port);
    ::setenv("HOME", home.c_str(), 1);
    size_t size = 0;
    auto [api, direct] = bench::alternate(
        30, [&] { size = connection.request("GET", "/api/openapi.json", server.bearer()).body.size(); },
        [] { (void)store::load_all(); });
    bench::Figures document = bench::report("GET /api/openapi.json (1,000 buttons)", api);
    bench::report("store::load_all (the same library)", direct);
    std::printf("  -> document of %.1f MiB: median %.2f ms; target: at most 50 ms\n", size / 1048576.0,
                document.median_us / 1000);
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  return 0;
}
