#pragma once
// Runs the built `glimmet` binary as a child process, the way an agent runs the
// command line: arguments, GLIMMET_PORT, a working directory, optional stdin;
// the exit status and everything it wrote.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace glimmet::test {

struct CliRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// GLIMMET_PORT is `port` when given, else unset. With `stdout_to` (say
// /dev/full), standard output goes there instead and `out` stays empty.
CliRun run_cli(const std::vector<std::string>& args, std::optional<std::uint16_t> port,
               const std::filesystem::path& cwd, const std::string& stdin_text = "",
               const std::filesystem::path& stdout_to = {});

// Decodes a whole baseline/progressive JPEG with libjpeg; false when it cannot.
bool decodes_as_jpeg(const std::string& bytes, unsigned* width = nullptr, unsigned* height = nullptr);

}  // namespace glimmet::test
