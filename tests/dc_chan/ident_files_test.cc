/*
 * Checks how the desk identity, the machine token and the pairing key are parsed, stored and
 * protected on disk. The fixture makes a fresh temporary directory for every test and removes it
 * afterwards, so tests can't see each other's files. Assertions cover the returned Result as well
 * as what is left behind: file content, permission bits and stray files.
 */
#include "dc/src/chan/ident_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "util/fs.h"

namespace dc::chan {
namespace {

class IdentFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing X characters in place, so it needs a writable buffer; dir_
    // copies the resulting path before pattern goes out of scope.
    std::string pattern = (std::filesystem::temp_directory_path() / "knb-ident-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Masks off the file type bits, so that the result compares directly with 0600.
    return st.st_mode & 0777;
  }
  std::filesystem::path dir_;
};

TEST_F(IdentFilesTest, IdentityIsReadStrictly) {
  util::Result<DeskIdent> good = parse_desk_ident(R"({"desk_id":"d","secret":"s","name":"n","more":[1]})");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->secret, "s");
  struct Case {
    const char* text;
    const char* error_part;
  };
  // A repeated key is an error instead of the last one winning, whereas the unknown key `more`
  // above is accepted.
  for (Case c : {Case{R"({"desk_id":"d","secret":"s","name":"n","desk_id":"e"})", "duplicate field `desk_id`"},
                 Case{R"({"desk_id":"d","name":"n"})", "missing field `secret`"},
                 Case{R"({"desk_id":"d","secret":1,"name":"n"})", "invalid type"}, Case{"{broken", "parse"},
                 Case{"[1]", "invalid type"}}) {
    util::Result<DeskIdent> bad = parse_desk_ident(c.text);
    ASSERT_FALSE(bad.ok()) << c.text;
    EXPECT_NE(bad.error().find(c.error_part), std::string::npos) << bad.error();
  }
}

TEST_F(IdentFilesTest, IdentityFileIsPrettyInFieldOrderAndPrivateFromTheStart) {
  std::filesystem::path path = dir_ / "sub" / "channel.json";
  ::umask(0);  // even a permissive mask leaves the secret file private
  // `sub` does not exist yet, so saving also has to create the parent directory.
  ASSERT_TRUE(save_desk_ident(path, {"d1", "s1", "desk"}).ok());
  ::umask(022);
  EXPECT_EQ(*util::read_file(path), "{\n  \"desk_id\": \"d1\",\n  \"secret\": \"s1\",\n  \"name\": \"desk\"\n}");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "sub"), {}), 1);  // no temporary left
}

TEST_F(IdentFilesTest, MachineTokenIsKeptTrimmedOrMadeAnew) {
  std::filesystem::path path = machine_token_file(dir_ / "channel.json");
  EXPECT_EQ(path, dir_ / "machine.json");
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read back.
  std::ofstream(path) << "  mac-kept \n";
  EXPECT_EQ(*load_or_create_machine_token(path), "mac-kept");

  // Whitespace alone trims to nothing and counts as no token; the new one must also replace the
  // file's content.
  std::ofstream(path) << " \n\t";
  util::Result<std::string> fresh = load_or_create_machine_token(path);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(std::regex_match(*fresh, std::regex("mac-[0-9a-f]{16}"))) << *fresh;
  EXPECT_EQ(*util::read_file(path), *fresh);
  std::filesystem::remove(path);
  EXPECT_NE(*load_or_create_machine_token(path), *fresh);

  // machine.json is a regular file, so nothing can be created beneath it and the failed store has
  // to surface as an error.
  util::Result<std::string> unwritable = load_or_create_machine_token(dir_ / "machine.json" / "x");
  EXPECT_FALSE(unwritable.ok());
}

TEST_F(IdentFilesTest, PairingKeyFileHoldsOnlyTheKeyWithMode0600) {
  std::filesystem::path path = dir_ / "last_pairing_key";
  // Longer than "K-2" on purpose: without truncation the old tail would remain. The file also
  // exists already, so the mode can't come from creation alone.
  std::ofstream(path) << "an older and longer key";
  ASSERT_TRUE(write_pairing_key_file(path, "K-2").ok());
  EXPECT_EQ(*util::read_file(path), "K-2");
  EXPECT_EQ(mode_of(path), 0600u);
}

}  // namespace
}  // namespace dc::chan
