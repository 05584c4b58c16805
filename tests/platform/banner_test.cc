/*
 * Checks the escaping of banner text, its delivery to a notification service and the log line
 * written when no service can be reached. The delivery tests run a private dbus-daemon and a
 * service on a thread of the test process, so a banner passes from show() over the bus into a list
 * that the test reads back. The bus address has to be in the environment before the first banner
 * connects. The log is read after wait_idle(), because sending goes on after show() returns and a
 * late failure would otherwise be missed.
 */
#include "platform/banner.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(BannerMarkupTest, EscapesMarkupCharactersAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  };
  // Newline, tab and carriage return stay. Other control characters, DEL and bytes that are not
  // valid UTF-8 each become U+FFFD, which is EF BF BD in UTF-8. The zero byte case passes its
  // length, 4 + 1 + 4 = 9, because a plain C string would end at the zero. Its expected text is
  // split in two literals, since the b of "byte" would otherwise be read as part of the hex
  // escape.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a & b", "a &amp; b"},
      {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
      {"say \"hi\" 'there'", "say &quot;hi&quot; &#39;there&#39;"},
      {"&amp;", "&amp;amp;"},  // entities already in the text are shown as typed
      {"<a href=\"x\">x</a>", "&lt;a href=&quot;x&quot;&gt;x&lt;/a&gt;"},
      {"line 1\nline 2\ttab\r", "line 1\nline 2\ttab\r"},
      {"bell\x07 nul", "bell\xEF\xBF\xBD nul"},
      {std::string("zero\0byte", 9),
       "zero\xEF\xBF\xBD"
       "byte"},
      {"del\x7F", "del\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_banner_markup(c.in), c.out) << c.in;
}

// Collects what the code under test writes to stderr (the log).
class StderrCapture {
 public:
  // Redirects descriptor 2 itself rather than a C++ stream, so that output from C libraries is
  // caught too. The file name depends only on the process id, so two captures must not overlap in
  // one process.
  StderrCapture() {
    path_ = fs::temp_directory_path() / ("banner-stderr-" + std::to_string(::getpid()));
    // Text buffered earlier goes to the old target, not into the capture.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    FILE* file = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(file), STDERR_FILENO);
    // Descriptor 2 is now a duplicate, so the file stays open for writing after this.
    std::fclose(file);
  }
  ~StderrCapture() { restore(); }
  // Puts stderr back first, which flushes what is still buffered into the file, and then reads and
  // deletes it. Call it once: the file is gone afterwards, and a second call would return empty
  // text.
  std::string finish() {
    restore();
    std::ifstream in(path_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path_);
    return text;
  }

 private:
  void restore() {
    // A negative value means stderr is already back, so the destructor does nothing after
    // finish().
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  fs::path path_;
  int saved_ = -1;
};

// Splits at newlines and keeps the lines that begin with the prefix. A last line without a newline
// counts as well: "a\nb" gives "a" and then "b", while "a\n" gives only "a".
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Searching backwards from position 0 can match only at the very start of the line.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
    start = end + 1;
  }
  return found;
}

const std::string kUnavailable = "[notify] banner unavailable (";
// The three escaped bytes are an em dash in UTF-8.
const std::string kUnavailableEnd = ") \xE2\x80\x94 recorded in GUI list only";

bool ends_with(const std::string& text, const std::string& end) {
  // The size test comes first because the unsigned subtraction would wrap around for a text
  // shorter than the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Each test runs in its own process, so the environment and libnotify's state are its own.
TEST(DesktopBannersTest, MissingSessionBusIsLoggedOnceAndNeverFailsTheCaller) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/knb-test-bus", 1);
  unsetenv("DISPLAY");
  StderrCapture capture;
  {
    // The inner block destroys the sender before the capture is read, so anything written during
    // its shutdown is checked too.
    DesktopBanners banners("Knobulator test");
    for (int i = 0; i < 3; ++i) banners.show("Scheduled run failed: Backup", "exit Some(1)");
    ASSERT_TRUE(banners.wait_idle(20s));
  }
  std::string log = capture.finish();
  auto lines = lines_starting(log, kUnavailable);
  ASSERT_EQ(lines.size(), 1u) << log;
  EXPECT_EQ(log, lines[0] + "\n") << "nothing else is written";
  EXPECT_TRUE(ends_with(lines[0], kUnavailableEnd)) << lines[0];
  EXPECT_GT(lines[0].size(), kUnavailable.size() + kUnavailableEnd.size()) << "the error text is given";
}

TEST(DesktopBannersTest, DroppingTheSenderWithBannersWaitingDoesNotHang) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/knb-test-bus", 1);
  unsetenv("DISPLAY");
  StderrCapture capture;
  // Each round destroys the sender right after 40 calls, without waiting for it to go idle.
  // Nothing is asserted about the log: the test passes by coming to an end.
  for (int round = 0; round < 5; ++round) {
    DesktopBanners banners("Knobulator test");
    for (int i = 0; i < 40; ++i) banners.show("t", "b");  // more than may wait
  }
  capture.finish();
}

// A private session bus (dbus-daemon) with stand-in notification services on it, so that the
// whole way of a banner is seen without a desktop. One bus serves every test of the suite:
// libnotify keeps its first connection for the life of the process.
class PrivateBus {
 public:
  // Starts the daemon and waits for its socket to appear, for up to 500 steps of 10 ms, about five
  // seconds. Returns false when the fork fails, when the daemon exits early (127 if it could not
  // be run) or when no socket appears in time. In the last case pid_ stays set and the destructor
  // ends the daemon.
  bool start() {
    dir_ = fs::temp_directory_path() / ("knb-bus-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::path config = dir_ / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << (dir_ / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    // Built before the fork, so that the child need not allocate memory between fork and exec,
    // where a lock held by another thread would never be released.
    std::string config_arg = "--config-file=" + config.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that crashed
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile", nullptr);
      ::_exit(127);
    }
    if (pid_ < 0) return false;
    for (int i = 0; i < 500 && !fs::exists(dir_ / "bus"); ++i) {
      // Notices a daemon that has exited without blocking on one that still runs. The child is
      // reaped by this call, so pid_ is cleared to keep the destructor from signalling a process
      // id that may be in use again.
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return fs::exists(dir_ / "bus");
  }
  std::string address() const { return "unix:path=" + (dir_ / "bus").string(); }
  // Waits for the daemon to end before removing the folder that holds its socket and
  // configuration.
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

// The parts of one Notify call that the tests compare. An empty desktop_entry means that the hint
// was missing or empty.
struct Received {
  std::string app_name, summary, body, icon, desktop_entry;
};

// Answers the notification interface from its own thread, with its own connection and main loop.
// start() returns once run() has tried to claim the name, whether or not that worked, so callers
// check owns_name() next. Destroying the object stops the loop and joins the thread, and run()
// closes the connection on its way out, which gives the name back to the bus.
class FakeNotificationService {
 public:
  FakeNotificationService(std::string address, bool body_markup)
      : address_(std::move(address)), body_markup_(body_markup) {}

  void start() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready_; });
  }

  ~FakeNotificationService() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
  }

  bool owns_name() const { return owns_name_; }

  // Returns a copy of the list once it holds `count` entries or 20 seconds have passed. After a
  // timeout the list is simply shorter, so callers compare its size.
  std::vector<Received> wait_for(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  // on_call() reads the Notify arguments by their position in this signature: 0 application name,
  // 2 icon, 3 summary, 4 body, 6 hints. A change of order here has to be made there too.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "</interface></node>";

  // Runs on the service thread, called from the loop in run(). Each branch answers the invocation,
  // because a caller left without a reply would wait until its call times out.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationService*>(data);
    std::string name = method;
    if (name == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "body");
      // This capability tells the sender that body text is read as markup and has to be escaped.
      if (self->body_markup_) g_variant_builder_add(&caps, "s", "body-markup");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else if (name == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      // The "&s" format lends pointers into `parameters` instead of copying, so nothing is freed
      // here and the strings must be copied before the call ends.
      g_variant_get_child(parameters, 0, "&s", &app);
      g_variant_get_child(parameters, 1, "u", &replaces);
      g_variant_get_child(parameters, 2, "&s", &icon);
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      GVariant* hints = g_variant_get_child_value(parameters, 6);
      // The lookup leaves this untouched when the hint is absent, so the empty string remains.
      const gchar* entry = "";
      g_variant_lookup(hints, "desktop-entry", "&s", &entry);
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Copies the borrowed strings. `entry` points into `hints`, which is why `hints` is
        // released only after this.
        self->received_.push_back(Received{app, summary, body, icon, entry});
      }
      g_variant_unref(hints);
      self->changed_.notify_all();
      // The reply follows the recording, so a sender that has its answer can rely on the banner
      // being in the list. Every banner gets the id 1.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else {
      // CloseNotification has no result, and a null value sends an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void run() {
    GMainContext* context = g_main_context_new();
    // Has to come before the object is registered: GDBus delivers method calls to the context that
    // is the thread's default at registration, and only this thread's loop serves this one.
    g_main_context_push_thread_default(context);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    if (connection != nullptr && node != nullptr) {
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so whoever finds the name on the
      // bus also finds the object behind it.
      g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);  // generous: loaded test machines
      if (reply != nullptr) {
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        owns_name_ = answer == 1;  // primary owner
        g_variant_unref(reply);
      }
    }
    // Created before ready_ is set, so that the destructor finds the loop once start() has
    // returned.
    loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (connection != nullptr) {
      // This connection was opened for this service alone, so closing it leaves the sender's
      // connection untouched. The bus drops the name with it, and a later service can claim it.
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string address_;
  bool body_markup_;
  std::thread thread_;
  // Like owns_name_, written by run() before it sets ready_ under the mutex and read by the test
  // thread after start() has seen ready_, so neither is accessed under the lock.
  GMainLoop* loop_ = nullptr;
  bool owns_name_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  // Guarded by mutex_, since on_call() appends on the service thread while wait_for() reads on the
  // test thread.
  std::vector<Received> received_;
};

class DesktopBannersOnBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = new PrivateBus;
    if (!bus_->start()) {
      delete bus_;
      // A null bus makes SetUp() skip each test, so a machine without dbus-daemon reports skips
      // instead of failures.
      bus_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }
  void SetUp() override {
    if (bus_ == nullptr) GTEST_SKIP() << "dbus-daemon is not available";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  static std::string address() { return bus_->address(); }

  struct Delivery {
    std::vector<Received> received;
    std::string log;
  };
  // Shows each (title, text) through new banners for `desktop_entry` to a service on the bus that
  // does or does not read body markup: what the service received and what was logged.
  static Delivery deliver(const std::string& desktop_entry, bool body_markup,
                          const std::vector<std::pair<std::string, std::string>>& shown) {
    StderrCapture capture;
    DesktopBanners banners("Knobulator test", desktop_entry);
    FakeNotificationService service(address(), body_markup);
    service.start();
    EXPECT_TRUE(service.owns_name());
    for (const auto& [title, text] : shown) banners.show(title, text);
    std::vector<Received> received = service.wait_for(shown.size());
    EXPECT_TRUE(banners.wait_idle(20s));
    // The log is taken once the sender is idle, so a failed delivery would show in it. The sender
    // still exists at this point, so text written during its destruction is not part of the
    // result.
    return {received, capture.finish()};
  }

  static PrivateBus* bus_;
};

PrivateBus* DesktopBannersOnBusTest::bus_ = nullptr;

TEST_F(DesktopBannersOnBusTest, DeliversTitlePlainAndTextEscapedToAMarkupService) {
  auto [received, log] =
      deliver("", /*body_markup=*/true,
              {{"Failed: <Backup> & \"co\"", "nightly\nexit Some(1) \xE2\x80\x94 <error> & 'quoted' \"x\""},
               {"Title \xFF", ""}});

  ASSERT_EQ(received.size(), 2u) << log;
  EXPECT_EQ(received[0].app_name, "Knobulator test");
  EXPECT_EQ(received[0].summary, "Failed: <Backup> & \"co\"");
  EXPECT_EQ(received[0].body, "nightly\nexit Some(1) \xE2\x80\x94 &lt;error&gt; &amp; &#39;quoted&#39; &quot;x&quot;");
  EXPECT_EQ(received[1].summary, "Title \xEF\xBF\xBD");  // the bus carries only valid UTF-8
  EXPECT_EQ(received[1].body, "");
  EXPECT_EQ(received[0].icon, "");  // no launcher named, no icon
  EXPECT_EQ(received[0].desktop_entry, "");
  EXPECT_EQ(log, "");
}

TEST_F(DesktopBannersOnBusTest, CarriesTheLaunchersIconAndEntry) {
  auto [received, log] =
      deliver("knobulator-desktop", /*body_markup=*/true, {{"Scheduled run failed: Backup", "exit 1"}});

  ASSERT_EQ(received.size(), 1u) << log;
  EXPECT_EQ(received[0].app_name, "Knobulator test");
  EXPECT_EQ(received[0].icon, "knobulator-desktop");
  EXPECT_EQ(received[0].desktop_entry, "knobulator-desktop");
  EXPECT_EQ(log, "");
}

TEST_F(DesktopBannersOnBusTest, SendsTextUnescapedToAServiceWithoutMarkup) {
  auto [received, log] = deliver("", /*body_markup=*/false, {{"one", "a <b> & c"}, {"two", "x & y"}});

  ASSERT_EQ(received.size(), 2u) << log;
  EXPECT_EQ(received[0].body, "a <b> & c");
  EXPECT_EQ(received[1].body, "x & y");
  EXPECT_EQ(log, "");
}

// Four banners should give two log lines: "one" is logged, "two" falls in the same outage, "three"
// is delivered and ends it, and "four" starts a new one.
TEST_F(DesktopBannersOnBusTest, AMissingServiceIsReportedOncePerOutage) {
  StderrCapture capture;
  DesktopBanners banners("Knobulator test");
  banners.show("early", "one");  // no service on the bus yet
  banners.show("early", "two");
  ASSERT_TRUE(banners.wait_idle(20s));
  {
    FakeNotificationService service(address(), /*body_markup=*/true);
    service.start();
    ASSERT_TRUE(service.owns_name());
    banners.show("now", "three");
    EXPECT_EQ(service.wait_for(1).size(), 1u);
    // Lets the sender finish with "three" while the service still exists. The end of the block
    // then takes the name off the bus.
    ASSERT_TRUE(banners.wait_idle(20s));
  }
  banners.show("gone", "four");  // the service went away again
  ASSERT_TRUE(banners.wait_idle(20s));
  std::string log = capture.finish();

  auto lines = lines_starting(log, kUnavailable);
  ASSERT_EQ(lines.size(), 2u) << log;
  EXPECT_EQ(log, lines[0] + "\n" + lines[1] + "\n") << "nothing else is written";
  for (const auto& line : lines) EXPECT_TRUE(ends_with(line, kUnavailableEnd)) << line;
}

}  // namespace
}  // namespace platform
