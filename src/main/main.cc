// Process entry: picks the mode from the command line.
#include <cstdio>
#include <string_view>

#include "main/help_text.h"

int main(int argc, char** argv) {
  // The first of the help and version options decides; nothing after "--run" is an option here.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--run") break;
    if (arg == "-h" || arg == "--help") {
      std::fwrite(app::help_text().data(), 1, app::help_text().size(), stdout);
      return 0;
    }
    if (arg == "-V" || arg == "--version") {
      std::string line = app::version_line();
      std::fwrite(line.data(), 1, line.size(), stdout);
      return 0;
    }
  }
  std::fputs("this build has no window, channel or command-line modes yet; see --help\n", stderr);
  return 1;
}
