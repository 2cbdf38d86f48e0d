#include "cli/autostart.h"

#include <ostream>

namespace glimmet::cli {

std::optional<std::string> autostart_action(const std::vector<std::string>& args, std::string_view usage,
                                            std::ostream& out, std::ostream& err, int& status) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--help" || args[i] == "-h") {
      out << usage;
      status = 0;
      return std::nullopt;
    }
  if (args.size() != 2 || (args[1] != "on" && args[1] != "off" && args[1] != "status")) {
    err << "glimmet autostart: expected on, off or status (see glimmet autostart --help)\n";
    status = 2;
    return std::nullopt;
  }
  return args[1];
}

}  // namespace glimmet::cli
