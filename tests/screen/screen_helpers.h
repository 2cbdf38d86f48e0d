#pragma once
// Shared by the screen tests: what GStreamer's discoverer makes of a recording.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

namespace glimmet::test {

struct Discovered {
  std::optional<double> seconds;  // the stream's duration
  std::string report;             // the discoverer's whole output
};

// Writes `bytes` to `file` and asks gst-discoverer-1.0 about it.
inline Discovered discover_video(const std::string& bytes, const std::filesystem::path& file) {
  std::ofstream(file, std::ios::binary) << bytes;
  Discovered out;
  std::string command = "gst-discoverer-1.0 '" + file.string() + "' 2>&1";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.report.append(chunk, n);
    ::pclose(pipe);
  }
  std::smatch m;
  if (std::regex_search(out.report, m, std::regex(R"(Duration: (\d+):(\d+):(\d+\.\d+))")))
    out.seconds = std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
  return out;
}

}  // namespace glimmet::test
