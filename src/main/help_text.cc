/*
 * Supplies the fixed help text and a version line put together from build macros. Neither function
 * reads settings or files, so main can print both before any mode is prepared.
 */
#include "main/help_text.h"

namespace app {

std::string_view help_text() {
  // The compiler joins the adjacent literals into one string, so each line carries its own "\n",
  // and a doubled backslash prints as one. The version in the first line is typed in, not taken
  // from KNB_VERSION, so a new version has to be entered here too. Option names and aliases repeat
  // those matched in parse_command_line and must change with them.
  static constexpr std::string_view kText =
      "Knobulator Desktop 0.1.0 - local single-host button runner.\n"
      "\n"
      "USAGE\n"
      "  knobulator-desktop                         GUI + tray + local REST API (default)\n"
      "  knobulator-desktop --validate <button-id>  static check a bundle (never executes)\n"
      "  knobulator-desktop --run <button-id> [k=v ...]\n"
      "                                             run a button exactly like the app\n"
      "\n"
      "AGENT VERIFICATION LOOP (authoring spec section 10)\n"
      "  edit button.yml -> --validate <id> (fix all ERRORs) -> --run <id> -> repeat\n"
      "  exit: --validate  0 = no ERRORs, 1 = any ERROR\n"
      "        --run       0 = finished exit=0 and not timed out, 1 = failure, 2 = no id\n"
      "  Neither needs the channel/hub. --run HAS side effects on this host.\n"
      "  Find this binary again later: ~/.knobulate/settings.json -> \"binary_path\"\n"
      "  (%USERPROFILE%\\.knobulate\\settings.json on Windows)\n"
      "\n"
      "OPTIONS\n"
      "  -h, --help            show this help and exit\n"
      "  -V, --version         show version + platform and exit\n"
      "      --headless        channel-only console, no GUI/web REST (alias --connect)\n"
      "      --hidden          start in the tray without showing the window\n"
      "                        (aliases --tray, --background; used by autostart)\n"
      "      --access <scope>  bind scope for THIS run only, not saved:\n"
      "                        localhost | lan | wan  (alias --scope; --access=<scope> works too)\n"
      "\n"
      "FILES & ENVIRONMENT\n"
      "  ~/.knobulate/         buttons/, settings.json, desktop_token, channel.json, ...\n"
      "  KNB_PORT              REST API port\n"
      "  KNB_BIND              bind-scope override (wins over settings.json)\n"
      "  KNB_HUB_URL           relay hub URL\n";
  // The view stays valid after the return because the literal has static storage.
  return kText;
}

// Starting from a std::string makes each + an append; two bare literals cannot be added. The
// newline is included because the caller prints the text as it is.
std::string version_line() {
  return std::string("knobulator-desktop ") + KNB_VERSION + " (" + KNB_BUILD_OS + "-" + KNB_BUILD_ARCH + ")\n";
}

}  // namespace app
