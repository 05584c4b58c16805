// Opening files, folders and URLs through the desktop's own association tables, and revealing a
// file in the file manager over the session bus. A stand-in application records what it is
// asked to open; a stand-in file manager records what it is asked to show.
#include "platform/desktop/opener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop_session.h"

namespace window_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test starts from a private set of association tables in which one recorder script is the
// default for http links, folders and plain text. Whatever the opener launches shows up as a line
// in the record file, which the tests poll because the application runs in a process of its own.
// The reveal tests add or leave out the file manager on the bus and use the same record to tell
// whether the folder was opened.
class OpenerTest : public ::testing::Test {
 protected:
  // Both XDG variables must be set, as they go straight into paths.
  OpenerTest() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    record_ = home() / "opened";
    std::filesystem::path script = home() / "record-open";
    // Appends one line per argument, so earlier openings stay in the record and a test can look
    // for a later one after them.
    write_file(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + record_.string() + "'; done\n");
    ::chmod(script.c_str(), 0755);
    write_file(std::filesystem::path(data) / "applications" / "knb-record.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                   " %u\nMimeType=x-scheme-handler/http;inode/directory;text/plain;\n");
    write_file(std::filesystem::path(config) / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=knb-record.desktop\n"
               "inode/directory=knb-record.desktop\ntext/plain=knb-record.desktop\n");
    file_ = home() / "runs" / "report.txt";
    write_file(file_, "a report\n");
  }

  // Waits up to 5 seconds for the record to appear, then returns all of it; if nothing was opened
  // the result is empty.
  std::string opened() {
    wait_until([&] { return std::filesystem::exists(record_); }, 5s);
    return slurp(record_);
  }

  // Only the script creates this file, so its mere existence means that something was opened.
  std::filesystem::path record_;
  std::filesystem::path file_;
};

TEST_F(OpenerTest, OpensUrlsAndFilesWithTheirDefaultApplication) {
  ASSERT_TRUE(platform::open_url("http://127.0.0.1:37921/docs"));
  EXPECT_TRUE(wait_until([&] { return opened().find("http://127.0.0.1:37921/docs") != std::string::npos; }));
  ASSERT_TRUE(platform::open_path(file_));
  EXPECT_TRUE(wait_until([&] { return opened().find("report.txt") != std::string::npos; })) << opened();
}

TEST_F(OpenerTest, OpensAsTheGivenTypeWhateverTheContentLooksLike) {
  // A second application takes PDF files; the file's text says it is one, its type says not.
  std::filesystem::path pdf_record = home() / "opened-as-pdf";
  std::filesystem::path script = home() / "record-pdf";
  write_file(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + pdf_record.string() + "'; done\n");
  ::chmod(script.c_str(), 0755);
  write_file(
      std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications" / "knb-pdf.desktop",
      "[Desktop Entry]\nType=Application\nName=Pdf\nExec=" + script.string() + " %f\nMimeType=application/pdf;\n");
  // Appending works because [Default Applications] is the only group in the file, so the new line
  // still falls under it.
  std::ofstream(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list", std::ios::app)
      << "application/pdf=knb-pdf.desktop\n";
  std::filesystem::path looks_like_pdf = home() / "runs" / "looks.txt";
  // The file has a PDF header but a .txt name, so a choice made from its content would start the
  // second application.
  write_file(looks_like_pdf, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n");

  ASSERT_TRUE(platform::open_path_as(looks_like_pdf, "text/plain"));
  EXPECT_TRUE(wait_until([&] { return opened().find("looks.txt") != std::string::npos; })) << opened();
  // Checked after the recorder has run, when the opening is known to have gone to the other
  // application.
  EXPECT_FALSE(std::filesystem::exists(pdf_record));
  // The reverse case: a plain text file opened as PDF must reach the PDF application.
  ASSERT_TRUE(platform::open_path_as(file_, "application/pdf"));
  EXPECT_TRUE(wait_until([&] { return slurp(pdf_record).find(file_.string()) != std::string::npos; }));

  // No desktop entry written here handles this type, and the error has to name it.
  util::Status none = platform::open_path_as(file_, "application/x-knb-nothing-opens-this");
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error(), HasSubstr("application/x-knb-nothing-opens-this"));
}

TEST_F(OpenerTest, FailuresComeBackAsText) {
  util::Status missing = platform::open_url("nosuchscheme://x");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

TEST_F(OpenerTest, RevealAsksTheFileManagerToShowTheFile) {
  Program manager(KNB_FAKE_SERVICES, {"file-manager"}, "file-manager");
  // The name must be owned before the reveal, otherwise the folder would be opened as in the test
  // below.
  ASSERT_TRUE(wait_until([&] { return manager.log().find("ready") != std::string::npos; }));
  ASSERT_TRUE(platform::reveal_path(file_));
  EXPECT_THAT(manager.log(), HasSubstr("show-items file://" + file_.string()));
  EXPECT_FALSE(std::filesystem::exists(record_));  // the folder was not opened as well
}

TEST_F(OpenerTest, RevealWithoutAFileManagerOpensTheFolder) {
  ASSERT_TRUE(platform::reveal_path(file_));
  // The file is runs/report.txt, so the text looked for is runs.
  EXPECT_TRUE(wait_until([&] { return opened().find(file_.parent_path().filename().string()) != std::string::npos; }))
      << opened();
  // The file's name must be absent, which shows that the folder was passed and not the file.
  EXPECT_THAT(opened(), Not(HasSubstr("report.txt")));
}

}  // namespace
}  // namespace window_test
