/*
 * Decides whether a freshly collected file is opened on the desktop, and hands it to the
 * registered opener. The conditions run from the button's setting through the caller and run mode
 * to the file itself, so the file system is asked only once the others hold.
 */
#include "artifact/auto_open.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "artifact/formats.h"
#include "util/text.h"

namespace artifact {

util::OnceCell<Opener> AUTO_OPENER;

void set_auto_opener(Opener opener) { AUTO_OPENER.set(std::move(opener)); }

namespace {

bool started_from_desktop(std::string_view invoked_by) {
  const std::vector<std::string_view> words = util::split_whitespace(invoked_by);
  // The whole first word must match: "Desktop main" passes, "desktop-main" does not. The empty
  // test comes first because front() needs a word.
  return !words.empty() && util::ascii_lower(words.front()) == "desktop";
}

bool names_regular_file(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void maybe_auto_open(std::string_view invoked_by, const model::ButtonDef& button, const StagedArtifact& staged) {
  // Only the boolean counts: a text "true" is not asked for opening.
  if (!button.output_auto_open || !button.output_auto_open->is_bool() || !button.output_auto_open->as_bool()) return;
  if (!started_from_desktop(invoked_by)) return;
  if (button.run_mode() != model::RunMode::Short) return;
  const std::string name = staged.path.filename().native();
  if (!util::is_valid_utf8(name) || !is_openable(name)) return;
  if (!names_regular_file(staged.path)) return;
  const Opener* opener = AUTO_OPENER.get();
  // Calling an empty std::function throws, so a registered but empty opener is treated like none.
  if (opener == nullptr || !*opener) return;
  (void)(*opener)(staged.path);
}

}  // namespace artifact
