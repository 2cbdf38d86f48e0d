#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/mcp_install.h"
#include "app/options.h"
#include "app/run.h"
#include "base/os.h"
#include "base/standard_output.h"
#include "mcp/stdio_server.h"

// One executable: `glimmet COMMAND ...` runs a client command against the
// running application; anything else starts the application itself.
int main(int argc, char** argv) {
  glimmet::os::binary_standard_streams();
  // A command's output counts only once it has reached its file or pipe whole.
  if (argc > 1 && std::string_view(argv[1]) == "mcp") {
    std::vector<std::string> args(argv + 1, argv + argc);
    // `glimmet mcp install|uninstall` changes a client's files; `glimmet mcp` alone serves.
    if (args.size() > 1 && (args[1] == "install" || args[1] == "uninstall"))
      return glimmet::exit_status_after_output(glimmet::cli::run_mcp_install(args, std::cout, std::cerr),
                                               "glimmet");
    return glimmet::exit_status_after_output(glimmet::mcp::run_stdio_command(args), "glimmet mcp");
  }
  if (argc > 1 && glimmet::cli::is_command(argv[1]))
    return glimmet::exit_status_after_output(
        glimmet::cli::run_command(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr), "glimmet");
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << glimmet::USAGE << "\n" << glimmet::cli::COMMANDS_HELP;
      return glimmet::exit_status_after_output(0, "glimmet");
    }
  }
  return glimmet::run(argc, argv);
}
