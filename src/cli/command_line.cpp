#include "cli/command_line.h"

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace glimmet::cli {

Parsed parse(const CommandSyntax& syntax, const std::vector<std::string>& args) {
  Parsed p;
  bool options_done = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg == "-" || !arg.starts_with("-")) {
      p.positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      p.help = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    if (syntax.value_options.count(name)) {
      if (!inline_value) {
        if (i + 1 >= args.size()) {
          p.error = name + " needs a value";
          break;
        }
        inline_value = args[++i];
      }
      if (p.values.count(name)) {
        p.error = name + " is given twice";
        break;
      }
      p.values[name] = *inline_value;
    } else if (syntax.flags.count(name) && !inline_value) {
      p.flags.insert(name);
    } else {
      p.error = "unknown option '" + arg + "'";
      break;
    }
  }
  if (p.error.empty() && !p.help && p.positionals.size() != syntax.positionals) {
    p.error = syntax.positionals == 0 ? "unexpected argument '" + p.positionals.front() + "'"
                                    : "expected " + std::to_string(syntax.positionals) + " argument" +
                                          (syntax.positionals > 1 ? "s" : "") + ", got " +
                                          std::to_string(p.positionals.size());
  }
  return p;
}

std::string shown(std::string_view text) { return escape_controls(text); }

int failed(std::ostream& err, const std::string& message) {
  err << "glimmet: " << shown(message) << "\n";
  return 1;
}

std::string stream_error_text() {
  int err = errno;
  return err != 0 ? std::strerror(err) : "the write failed";
}

void print_table(std::ostream& out, std::vector<std::vector<std::string>> rows) {
  for (auto& row : rows)
    for (auto& cell : row) cell = shown(cell);
  std::vector<std::size_t> widths;
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], row[i].size());
    }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    out << line << "\n";
  }
}

std::optional<std::uint32_t> read_size(const Parsed& p, const std::string& name, std::string& error) {
  auto text = p.value(name);
  if (!text) return std::nullopt;
  auto number = parse_unsigned(*text, 0xFFFFFFFFu);
  if (!number) error = name + " takes a whole number of pixels, got '" + *text + "'";
  return number ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*number)) : std::nullopt;
}

}  // namespace glimmet::cli
