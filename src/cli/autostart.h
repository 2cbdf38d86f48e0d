#pragma once
// `glimmet autostart on|off|status`: what starts Glimmet (window and tray)
// when the user logs in: the XDG autostart entry on Linux, the value
// "Glimmet" of the user's Run key on Windows. It only touches that one
// entry, never the settings.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glimmet::cli {

// $XDG_CONFIG_HOME/autostart/glimmet.desktop when XDG_CONFIG_HOME is an absolute
// path (desktops ignore a relative one), else $HOME/.config/autostart/...;
// nothing when neither gives an absolute folder. Linux only.
std::optional<std::filesystem::path> autostart_entry_path();

// The action (on, off or status) of `glimmet autostart` with `args`; nothing
// when the run ends here, `status` then its exit status (0 after the help,
// 2 for a wrong command line). Both systems' run_autostart start with it.
std::optional<std::string> autostart_action(const std::vector<std::string>& args, std::string_view usage,
                                            std::ostream& out, std::ostream& err, int& status);

// args[0] is "autostart". Exit status: 0 done, 1 the file could not be
// written or removed, 2 the command line was wrong.
int run_autostart(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace glimmet::cli
