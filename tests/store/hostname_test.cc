#include "store/hostname.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "util/text.h"

namespace store {
namespace {

TEST(HostnameTest, TheNodeNameAsTheHostNameToolsPrintIt) {
  std::string seventy, sixty_four;
  for (int i = 0; i < 70; ++i) seventy += "\xC3\xA9";
  for (int i = 0; i < 64; ++i) sixty_four += "\xC3\xA9";
  struct Case {
    std::string node;
    std::optional<std::string> env;
    std::string expected;
  };
  const Case cases[] = {
      {"box.example.org", std::nullopt, "box"},
      {"box", "env-host", "box"},
      {" box .lan", std::nullopt, "box"},              // trimmed
      {"unknown.lan", std::nullopt, "unknown.lan"},    // the short name says nothing: the whole one
      {".lan", std::nullopt, ".lan"},                  // an empty short name too
      {"unknown", "  env-host ", "env-host"},          // neither: the variable, trimmed
      {"", " \t", "unknown"},                          // nothing at all
      {"", std::nullopt, "unknown"},                   //
      {"b\xFFx.lan", std::nullopt, "b\xEF\xBF\xBDx"},  // ill-formed bytes replaced
      {seventy + ".lan", std::nullopt, sixty_four},    // 64 characters at most
      {"", seventy + "x", sixty_four},                 //
      {"", "\xFF", "unknown"},                         // a variable that is not UTF-8 is passed over
  };
  for (const Case& c : cases) EXPECT_EQ(host_name_from(c.node, c.env ? c.env->c_str() : nullptr), c.expected) << c.node;
}

TEST(HostnameTest, TheSameTextAsHostnameShort) {
  FILE* tool = ::popen("hostname -s 2>/dev/null", "r");
  ASSERT_NE(tool, nullptr);
  std::string printed;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, tool)) printed.append(buffer, n);
  if (::pclose(tool) != 0) GTEST_SKIP() << "no hostname tool here";
  std::string_view name = util::trim(printed);
  if (name.empty() || name == "unknown") GTEST_SKIP() << "the tool prints no usable name here";
  EXPECT_EQ(hostname(), name);
}

TEST(HostnameTest, ARenamedHostShowsAtOnce) {
  // In a child with a host name of its own (a new UTS namespace), so this host is never renamed.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWUTS) != 0) ::_exit(2);
    const std::string before = hostname();
    const char renamed[] = "renamed-desk.example";
    if (::sethostname(renamed, sizeof renamed - 1) != 0) ::_exit(2);
    ::_exit(hostname() == "renamed-desk" && before != "renamed-desk" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no rights to rename a host here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace store
