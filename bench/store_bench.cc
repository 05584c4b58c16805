// Listing the library: store::load_all over generated libraries of 100, 1,000 and 5,000 bundles
// (a realistic 40-line button.yml with 5 parameters each), spread over nested folders with
// folder.yml and order files, under a temporary HOME that is removed afterwards. And one edit of
// a button in the 1,000-bundle library, with the cost of replacing its file whole (temporary
// file, sync, rename) next to writing it in place.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "store/edits.h"
#include "store/library.h"
#include "store/paths.h"
#include "timing.h"
#include "util/fs.h"
#include "yaml/node.h"

namespace {

namespace fs = std::filesystem;

std::string button_yml(int n) {
  return bench::typical_button_yml("button-" + std::to_string(n), "Button number " + std::to_string(n));
}

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// `count` bundles: a few in the root, the rest 20 to a folder in groups of folders two and three
// levels deep, each folder with a folder.yml and an order file naming half of its buttons.
void generate(const fs::path& home, int count) {
  const fs::path root = home / ".knobulate" / "buttons";
  const fs::path order = home / ".knobulate" / "order";
  constexpr int kPerFolder = 20;
  int made = 0;
  for (int folder_index = 0; made < count; ++folder_index) {
    std::string folder = folder_index == 0
                             ? ""
                             : "group-" + std::to_string(folder_index % 10) + "/set-" +
                                   std::to_string(folder_index / 10) + (folder_index % 3 == 0 ? "/deep" : "");
    fs::path dir = folder.empty() ? root : root / folder;
    if (!folder.empty())
      write(dir / "folder.yml", "icon: lucide:folder\norder: " + std::to_string(folder_index) + "\n");
    std::string ids = "[";
    for (int i = 0; i < kPerFolder && made < count; ++i, ++made) {
      write(dir / ("button-" + std::to_string(made)) / "button.yml", button_yml(made));
      write(dir / ("button-" + std::to_string(made)) / "history" / "2024-05.jsonl", "{}\n");
      if (i % 2 == 0) ids += std::string(ids.size() > 1 ? "," : "") + "\"button-" + std::to_string(made) + "\"";
    }
    ids += "]";
    std::string key = folder.empty() ? "_root" : folder;
    for (size_t at; (at = key.find('/')) != std::string::npos;) key.replace(at, 1, "__");
    write(order / (key + ".json"), ids);
  }
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "knb-store-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path base = pattern;
  size_t sink = 0;
  for (int count : {100, 1000, 5000}) {
    const fs::path home = base / std::to_string(count);
    generate(home, count);
    ::setenv("HOME", home.c_str(), 1);
    store::Library library = store::load_all();
    store::Listing listing = store::load_all_with_problems();
    if (library.buttons.size() != static_cast<size_t>(count) || !listing.broken.empty()) {
      std::fprintf(stderr, "expected %d buttons, listed %zu (%zu broken)\n", count, library.buttons.size(),
                   listing.broken.size());
      return 1;
    }
    const int runs = count <= 100 ? 200 : count <= 1000 ? 40 : 10;
    bench::measure("store::load_all, " + std::to_string(count) + " bundles, " + std::to_string(library.folders.size()) +
                       " folders",
                   runs, [&] { sink += store::load_all().buttons.size(); });
    if (count == 1000) {
      // The floor under a listing: the YAML parse of every button.yml, texts already in memory.
      std::vector<std::string> texts;
      for (const store::LoadedButton& button : library.buttons)
        texts.push_back(*util::read_file(store::bundle_dir(button.folder, button.def.id) / "button.yml"));
      bench::measure("  of which yaml::parse of the 1000 texts alone", runs, [&] {
        for (const std::string& text : texts) sink += yaml::parse(text)->entries.size();
      });

      const store::LoadedButton& edited = library.buttons.front();
      const fs::path file = store::bundle_dir(edited.folder, edited.def.id) / "button.yml";
      const std::string text = texts.front();
      bench::measure("button.yml written in place (reference)", 200,
                     [&] { sink += util::write_file_in_place(file, text).ok(); });
      bench::measure("button.yml replaced whole (temporary file, sync, rename)", 200,
                     [&] { sink += util::write_file_atomic(file, text).ok(); });
      int round = 0;
      bench::measure("store::update_button (read, change, replace), 1000 bundles", 200, [&] {
        auto change = [&](model::ButtonDef& def) -> util::Result<bool> {
          def.description = "round " + std::to_string(++round);
          return true;
        };
        sink += store::update_button(edited.folder, edited.def.id, change).ok();
      });
    }
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  return sink == 0;
}
