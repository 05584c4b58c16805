// Library edits under faults: a disk that fills up, edits of one file from many threads at once,
// and names holding a NUL. Each of these once lost data or acted on the wrong folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/edits.h"
#include "store/library.h"
#include "store/paths.h"
#include "support/temp_home.h"
#include "util/fs.h"
#include "util/os_error.h"

namespace store {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDiskFull = "No space left on device (os error 28)";

template <class T>
util::Status status_of(const util::Result<T>& result) {
  return result ? util::Status() : util::Status(util::Error{result.error()});
}

class EditFaultsTest : public ::testing::Test {
 protected:
  fs::path bundle(const std::string& folder, const std::string& id, const std::string& yml) {
    std::string dir = "buttons/" + (folder.empty() ? "" : folder + "/") + id;
    return home.write(".knobulate/" + dir + "/button.yml", yml).parent_path();
  }
  static std::string read(const fs::path& path) {
    util::Result<std::string> text = util::read_file(path);
    return text ? *text : "<" + text.error() + ">";
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  // The names in `dir` that begin with ".", as temporary files do.
  static std::vector<std::string> hidden_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().starts_with('.')) names.push_back(entry.path().filename());
    return names;
  }
  static model::ButtonDef def(const std::string& id, const std::string& description) {
    model::ButtonDef def;
    def.id = id;
    def.title = id;
    def.description = description;
    return def;
  }
  static model::ButtonDef stored(const fs::path& dir) {
    util::Result<model::ButtonDef> def = model::ButtonDef::from_yaml(read(dir / "button.yml"));
    EXPECT_TRUE(def) << def.error();
    return def ? *def : model::ButtonDef{};
  }

  test_support::TempHome home;
};

// With the disk full, a rewrite of button.yml, folder.yml or an order file fails with the
// system's text and leaves the file as it was (it used to be truncated and cut short), with no
// temporary file beside it.
TEST_F(EditFaultsTest, AFullDiskLeavesEveryLibraryFileAsItWas) {
  const std::string long_text(6000, 'd');
  fs::path dir = bundle("", "b", "id: b\ntitle: B\ndescription: " + long_text + "\ntags:\n- keep\n");
  home.write(".knobulate/buttons/f/folder.yml", "icon: old\nnote: " + long_text + "\n");
  fs::create_directories(buttons_dir() / "g");
  bundle("", "a", "id: a\ntitle: A\n");
  home.write(".knobulate/order/_root.json", R"(["b","a"])");

  struct Case {
    const char* what;
    fs::path file;
    std::function<util::Status()> edit;
  };
  const Case cases[] = {
      {"tag", dir / "button.yml", [] { return status_of(tag_button("", "b", "new")); }},
      {"update", dir / "button.yml",
       [] {
         return status_of(update_button("", "b", [](model::ButtonDef& def) -> util::Result<bool> {
           def.title = "Changed";
           return true;
         }));
       }},
      {"save", dir / "button.yml", [&] { return save_button("", def("b", long_text + "more")); }},
      {"attrs", buttons_dir() / "f" / "folder.yml", [] { return set_folder_attrs("f", "star", 3); }},
      {"create", buttons_dir() / "g" / "folder.yml", [] { return create_folder("g"); }},
      {"order", order_dir() / "_root.json", [] { return move_button("", "a", "", 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = read(c.file);
    {
      util::SimulatedDiskFull full(4);
      util::Status status = c.edit();
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), kDiskFull);
    }
    EXPECT_EQ(read(c.file), before);
    EXPECT_THAT(hidden_in(c.file.parent_path()), ::testing::IsEmpty());
  }
  EXPECT_THAT(stored(dir).tags, ::testing::ElementsAre("keep"));
  EXPECT_TRUE(load_all_with_problems().broken.empty());
}

// The same on a real file system that is full: a small tmpfs holds the library. Mounting needs
// root; the mount lives in a namespace of this test's own, so it goes with the test.
TEST_F(EditFaultsTest, AFullTmpfsLeavesButtonYmlWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own here: " << util::last_os_error_text();
  const fs::path root = buttons_dir();
  fs::create_directories(root);
  ASSERT_EQ(::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=128k"), 0) << util::last_os_error_text();
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{root};

  ASSERT_TRUE(save_button("", def("b", "short")));
  const std::string before = read(root / "b" / "button.yml");
  {
    std::ofstream filler(root / "filler", std::ios::binary);
    const std::string page(4096, 'f');
    while (filler.write(page.data(), page.size()) && filler.flush()) {
    }
  }
  util::Status saved = save_button("", def("b", std::string(12000, 'x')));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), kDiskFull);
  EXPECT_EQ(read(root / "b" / "button.yml"), before);
  EXPECT_THAT(hidden_in(root / "b"), ::testing::IsEmpty());

  fs::remove(root / "filler");
  ASSERT_TRUE(save_button("", def("b", std::string(12000, 'x'))));
  EXPECT_EQ(stored(root / "b").description, std::string(12000, 'x'));
}

// A rewrite keeps the file's mode, and a link in a file's place stays a link to the rewritten file.
TEST_F(EditFaultsTest, RewritesKeepModesAndLinks) {
  fs::path dir = bundle("", "b", "id: b\ntitle: B\n");
  ASSERT_EQ(::chmod((dir / "button.yml").c_str(), 0640), 0);
  home.write(".knobulate/buttons/f/folder.yml", "icon: old\n");
  ASSERT_EQ(::chmod((buttons_dir() / "f" / "folder.yml").c_str(), 0600), 0);
  home.write(".knobulate/order/_root.json", "[]");
  ASSERT_EQ(::chmod((order_dir() / "_root.json").c_str(), 0604), 0);
  ASSERT_TRUE(tag_button("", "b", "work"));
  ASSERT_TRUE(set_folder_attrs("f", "star", std::nullopt));
  ASSERT_TRUE(move_button("", "b", "", 0));
  EXPECT_EQ(mode_of(dir / "button.yml"), 0640u);
  EXPECT_EQ(mode_of(buttons_dir() / "f" / "folder.yml"), 0600u);
  EXPECT_EQ(mode_of(order_dir() / "_root.json"), 0604u);

  // The definition kept elsewhere in the library, linked into the bundle.
  home.write(".knobulate/buttons/.shared/linked.yml", "id: l\ntitle: L\n");
  fs::create_directories(buttons_dir() / "l");
  fs::create_symlink("../.shared/linked.yml", buttons_dir() / "l" / "button.yml");
  ASSERT_TRUE(tag_button("", "l", "work"));
  EXPECT_TRUE(fs::is_symlink(buttons_dir() / "l" / "button.yml"));
  EXPECT_THAT(stored(buttons_dir() / "l").tags, ::testing::ElementsAre("work"));
}

// Ten clients tagging and editing one button at once: every acknowledged change is in the file
// afterwards, and no listing meanwhile sees the button half written.
TEST_F(EditFaultsTest, ConcurrentEditsOfOneButtonAllStick) {
  fs::path dir = bundle("", "b", "id: b\ntitle: B\nnotes: " + std::string(20000, 'n') + "\n");
  constexpr int kThreads = 10, kRounds = 4;  // half of them tag: 20 tags, as many as a button keeps
  std::atomic<bool> done{false};
  std::atomic<int> broken_listings{0};
  std::thread reader([&] {
    while (!done) broken_listings += load_all_with_problems().broken.empty() ? 0 : 1;
  });
  std::vector<std::thread> writers;
  std::vector<std::string> failures[kThreads];
  auto mark = [](int t, int r) { return "t" + std::to_string(t) + "-" + std::to_string(r); };
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t, &failures, &mark] {
      for (int r = 0; r < kRounds; ++r) {
        util::Result<bool> edited = t % 2 == 0
                                        ? tag_button("", "b", mark(t, r))
                                        : update_button("", "b", [&](model::ButtonDef& def) -> util::Result<bool> {
                                            def.description = def.description.value_or("") + mark(t, r) + ";";
                                            return true;
                                          });
        if (!edited) failures[t].push_back(edited.error());
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  done = true;
  reader.join();

  const model::ButtonDef after = stored(dir);
  std::vector<std::string> tags;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_THAT(failures[t], ::testing::IsEmpty());
    for (int r = 0; r < kRounds; ++r) {
      if (t % 2 == 0)
        tags.push_back(mark(t, r));
      else
        EXPECT_THAT(after.description.value_or(""), ::testing::HasSubstr(mark(t, r) + ";"));
    }
  }
  EXPECT_THAT(after.tags, ::testing::UnorderedElementsAreArray(tags));
  EXPECT_EQ(broken_listings, 0);
}

// Moves within one folder rewrite its order file from the listing; run at once, each must see
// the others' result, or a moved button lands back where it was.
TEST_F(EditFaultsTest, ConcurrentReordersOfOneFolderAllTakeEffect) {
  constexpr int kMoved = 6;
  for (int i = 0; i < kMoved; ++i) bundle("", "m" + std::to_string(i), "id: x\ntitle: A" + std::to_string(i) + "\n");
  for (int i = 0; i < 3; ++i) bundle("", "u" + std::to_string(i), "id: x\ntitle: B" + std::to_string(i) + "\n");
  for (int round = 0; round < 5; ++round) {
    fs::remove(order_dir() / "_root.json");
    std::vector<std::thread> movers;
    for (int i = 0; i < kMoved; ++i)
      movers.emplace_back([i] { EXPECT_TRUE(move_button("", "m" + std::to_string(i), "", std::nullopt)); });
    for (std::thread& mover : movers) mover.join();

    // Every moved button went to the end: the others come first, in title order.
    std::vector<std::string> order;
    for (const LoadedButton& button : load_all().buttons) order.push_back(button.def.id);
    ASSERT_EQ(order.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3), (std::vector<std::string>{"u0", "u1", "u2"}))
        << "round " << round;
  }
}

// A NUL ends a path for the system: "emptyf\0zz" acted on emptyf and "\0x" on the library root.
// Every edit refuses such a folder, name or id with its own text and touches nothing.
TEST_F(EditFaultsTest, NamesHoldingANulAreRefused) {
  using namespace std::string_literals;
  fs::path button = bundle("", "btn", "id: btn\ntitle: Btn\n");
  const std::string before = read(button / "button.yml");
  ASSERT_TRUE(create_folder("emptyf"));
  const std::string folder_yml = read(buttons_dir() / "emptyf" / "folder.yml");

  struct Case {
    const char* what;
    std::function<util::Status()> edit;
    const char* error;
  };
  const Case cases[] = {
      {"delete folder", [] { return delete_folder("emptyf\0zz"s); }, "invalid folder"},
      {"rename root", [] { return rename_folder("\0x"s, "renamed"); }, "invalid folder"},
      {"rename folder", [] { return rename_folder("emptyf\0zz"s, "renamed"); }, "invalid folder"},
      {"rename to", [] { return rename_folder("emptyf", "renamed\0zz"s); }, "invalid name"},
      {"create", [] { return create_folder("emptyf/new\0zz"s); }, "invalid folder"},
      {"attrs", [] { return set_folder_attrs("emptyf\0zz"s, "star", 1); }, "invalid folder"},
      {"move to", [] { return move_button("", "btn", "emptyf\0zz"s, std::nullopt); }, "invalid folder"},
      {"move from", [] { return move_button("\0x"s, "btn", "emptyf", std::nullopt); }, "invalid path"},
      {"move id", [] { return move_button("", "btn\0zz"s, "emptyf", std::nullopt); }, "invalid id"},
      {"delete id", [] { return delete_button("", "btn\0zz"s); }, "invalid id"},
      {"delete from", [] { return delete_button("\0x"s, "btn"); }, "invalid path"},
      {"tag id", [] { return status_of(tag_button("", "btn\0zz"s, "x")); }, "invalid id"},
      {"tag folder", [] { return status_of(tag_button("\0x"s, "btn", "x")); }, "invalid folder"},
      {"save id", [] { return save_button("", def("btn\0zz"s, "")); }, "invalid id"},
      {"save folder", [] { return save_button("emptyf\0zz"s, def("other", "")); }, "invalid folder"},
      {"resource file", [] { return put_resource("", "btn", "button.yml\0zz"s, "x"); }, "invalid file"},
      {"resource id", [] { return put_resource("", "btn\0zz"s, "f", "x"); }, "invalid id"},
      {"resource folder", [] { return put_resource("\0x"s, "btn", "f", "x"); }, "invalid folder"},
      {"order", [] { return place_in_order("emptyf\0zz"s, std::nullopt); }, "invalid folder"},
      {"stage", [] { return status_of(stage_param_file("btn\0zz"s, "p", "f", "x")); }, "invalid button"},
  };
  for (const Case& c : cases) {
    util::Status status = c.edit();
    ASSERT_FALSE(status) << c.what;
    EXPECT_EQ(status.error(), c.error) << c.what;
  }
  EXPECT_EQ(read(button / "button.yml"), before);
  EXPECT_EQ(read(buttons_dir() / "emptyf" / "folder.yml"), folder_yml);
  EXPECT_FALSE(fs::exists(buttons_dir() / "renamed"));
  EXPECT_FALSE(fs::exists(order_dir()));
  EXPECT_FALSE(fs::exists(home.program_dir() / "param-files"));
  std::set<std::string> entries;
  for (const auto& entry : fs::directory_iterator(buttons_dir())) entries.insert(entry.path().filename());
  EXPECT_EQ(entries, (std::set<std::string>{"btn", "emptyf"}));

  // The staging rule replaces a parameter or file name holding a NUL, as any refused name.
  util::Result<std::string> staged = stage_param_file("btn", "p\0zz"s, "f\0zz"s, "x");
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(fs::path(*staged), home.program_dir() / "param-files" / "btn" / "param" / "upload.bin");
}

}  // namespace
}  // namespace store
