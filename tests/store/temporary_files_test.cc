#include "store/temporary_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/paths.h"
#include "support/ended_process.h"
#include "support/temp_home.h"

namespace store {
namespace {

namespace fs = std::filesystem;

// A kill -9 between writing a temporary file and renaming it leaves the temporary file behind;
// the start-up sweep removes those of ended processes wherever the program writes, and nothing
// else.
TEST(TemporaryFilesTest, TheSweepRemovesLeftoversOfEndedRunsWhereTheProgramWrites) {
  test_support::TempHome home;
  const std::string dead = std::to_string(test_support::ended_process());
  const std::string alive = std::to_string(::getpid());
  auto leftover = [&](const std::string& folder, const std::string& name, const std::string& pid) {
    return home.write(".knobulate/" + folder + "/." + name + "." + pid + ".0.tmp", "half");
  };
  home.write(".knobulate/buttons/tools/net/ping/button.yml", "id: ping\n");
  const std::vector<fs::path> swept = {
      leftover("", "settings.json", dead),
      leftover("", "notifications.json", dead),
      leftover("", "desktop_token", dead),
      leftover("", "pending", dead),
      leftover(".legacy/settings-migration-20240101-000000", "device_name", dead),
      leftover("order", "tools__net.json", dead),
      leftover("buttons", "folder.yml", dead),
      leftover("buttons/tools/net", "folder.yml", dead),
      leftover("buttons/tools/net/ping", "button.yml", dead),
      leftover("buttons/tools/net/ping", "icon.png", dead),
      leftover("buttons/empty", "folder.yml", dead),  // a folder whose folder.yml never got its name
      leftover("buttons/tools/net/ping/history", "2024-01.jsonl", dead),  // a trimmed history
      leftover("param-files/ping/source", "pending", dead),
  };
  const std::vector<fs::path> kept = {
      leftover("", "settings.json", alive),                     // a run still going
      leftover("buttons/tools/net/ping/icons", "a.png", dead),  // elsewhere inside a bundle: not ours
      leftover("buttons/.hidden", "folder.yml", dead),          // not part of the library
      home.write(".knobulate/.settings.json.tmp", "not of the pattern"),
      home.write(".knobulate/settings.json", "{}"),
      home.write("elsewhere/.settings.json." + dead + ".0.tmp", "not in the program's folders"),
  };

  EXPECT_EQ(sweep_temporary_files(), swept.size());
  for (const fs::path& file : swept) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(home.program_dir() / "buttons/tools/net/ping/button.yml"));
}

}  // namespace
}  // namespace store
