// The TOML half of config_edit.h: toml++ decides whether the text is TOML,
// what it says and where each key, value and table header stands; the edit
// replaces or removes those lines and nothing else.
#include <algorithm>
#include <cstdio>
#include <set>

// Header-only; text is UTF-8 on every system, so no wide-string interface.
#define TOML_ENABLE_WINDOWS_COMPAT 0
#include <toml++/toml.h>

#include "cli/config_edit.h"

namespace glimmet::cli {
namespace {

Result<toml::table> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail("is not valid TOML (line " + std::to_string(e.source().begin.line) + ", column " +
                std::to_string(e.source().begin.column) + ": " + std::string(e.description()) + ")");
  }
}

// A basic string: quotes, backslashes and control characters escaped.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string toml_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + toml_string(items[i]);
  return out + "]";
}

// The text by lines, to turn toml++'s positions (1-based lines, columns
// counted in characters) into byte offsets.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }
  std::size_t count() const { return starts_.size(); }
  // The offset of the line's first byte (one past the end for a line past the last).
  std::size_t start(std::size_t line) const { return line - 1 < starts_.size() ? starts_[line - 1] : text_.size(); }
  // The line without its line end.
  std::string_view line(std::size_t line) const {
    std::size_t from = start(line), to = line < starts_.size() ? starts_[line] : text_.size();
    std::string_view text = text_.substr(from, to - from);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
  }
  std::size_t offset(const toml::source_position& at) const {
    std::size_t offset = start(at.line);
    for (std::size_t column = 1; column < at.column && offset < text_.size(); ++offset)
      if ((static_cast<unsigned char>(text_[offset]) & 0xC0) != 0x80) ++column;
    // The last character's continuation bytes belong to it too.
    while (offset < text_.size() && (static_cast<unsigned char>(text_[offset]) & 0xC0) == 0x80) ++offset;
    return offset;
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

std::string_view trimmed(std::string_view text) {
  std::size_t from = text.find_first_not_of(" \t");
  if (from == std::string_view::npos) return {};
  std::size_t to = text.find_last_not_of(" \t");
  return text.substr(from, to - from + 1);
}

// The keys of a table header line ("[a . \"b\"]" -> a, b); empty when the
// line is no header.
std::vector<std::string> header_keys(std::string_view line) {
  std::string_view text = trimmed(line);
  std::vector<std::string> keys;
  if (!text.starts_with('[')) return keys;
  std::size_t at = text.starts_with("[[") ? 2 : 1;
  std::string key;
  while (at < text.size()) {
    char c = text[at];
    if (c == '"' || c == '\'') {
      // A valid header's quoted key ends at its own quote (an escaped one is skipped).
      for (++at; at < text.size() && text[at] != c; ++at) {
        if (c == '"' && text[at] == '\\' && at + 1 < text.size()) ++at;
        key += text[at];
      }
      ++at;
    } else if (c == '.' || c == ']') {
      keys.push_back(std::string(trimmed(key)));
      key.clear();
      ++at;
      if (c == ']') break;
    } else {
      key += c;
      ++at;
    }
  }
  return keys;
}

// The 1-based lines of every table header, gathered from the tables toml++
// read: a table defined by a header starts at it.
void collect_headers(const toml::node& node, const Lines& lines, std::set<std::size_t>& headers) {
  if (auto* table = node.as_table()) {
    if (!table->is_inline() && !header_keys(lines.line(table->source().begin.line)).empty())
      headers.insert(table->source().begin.line);
    for (auto&& [key, child] : *table) collect_headers(child, lines, headers);
  } else if (auto* array = node.as_array()) {
    for (auto& child : *array) collect_headers(child, lines, headers);
  }
}

bool comment_or_blank(std::string_view line) {
  std::string_view text = trimmed(line);
  return text.empty() || text.starts_with('#');
}

// The table [table.name] found in the document, and whether its own header
// stands in the text (and on which line); fails for a form this edit does not
// handle.
struct Found {
  const toml::table* entry = nullptr;
  std::size_t header = 0;  // its header line; 0 when it has none of its own
};

Result<Found> find_entry(const toml::table& root, const Lines& lines, const std::string& table,
                         const std::string& name) {
  const toml::node* servers = root.get(table);
  if (!servers) return Found{};
  const std::string where = table + "." + name;
  auto* servers_table = servers->as_table();
  if (!servers_table) return fail("has a " + table + " that is not a table");
  if (servers_table->is_inline())
    return fail("writes " + table + " as an inline table, which this command does not edit; add [" + where +
                "] by hand");
  const toml::node* entry = servers_table->get(name);
  if (!entry) return Found{};
  auto* entry_table = entry->as_table();
  if (!entry_table) return fail("has a " + where + " that is not a table");
  std::size_t line = entry_table->source().begin.line;
  if (entry_table->is_inline() || header_keys(lines.line(line)).empty())
    return fail("writes " + where + " as dotted keys or an inline table, which this command does not edit; "
                "edit it by hand");
  // A table made only by a header of its own sub-table ([x.glimmet.env]) has no header yet.
  if (header_keys(lines.line(line)) != std::vector<std::string>{table, name}) return Found{entry_table, 0};
  return Found{entry_table, line};
}

// `root` without [table.name], and without `table` when nothing is left in it.
toml::table without_entry(toml::table root, const std::string& table, const std::string& name) {
  if (auto* servers = root.get_as<toml::table>(table)) {
    servers->erase(name);
    if (servers->empty()) root.erase(table);
  }
  return root;
}

bool entry_is(const toml::table* entry, const ServerEntry& wanted) {
  if (!entry) return false;
  auto command = entry->get_as<std::string>("command");
  auto* args = entry->get_as<toml::array>("args");
  if (!command || command->get() != wanted.command || !args || args->size() != wanted.args.size()) return false;
  for (std::size_t i = 0; i < wanted.args.size(); ++i) {
    auto arg = args->get_as<std::string>(i);
    if (!arg || arg->get() != wanted.args[i]) return false;
  }
  return true;
}

const char* const UNSAFE = "could not be changed without touching other settings";

// One replacement of the text: [from, to) becomes `with`.
struct Splice {
  std::size_t from, to;
  std::string with;
};

std::string spliced(std::string_view text, std::vector<Splice> splices) {
  std::string out(text);
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.from > b.from; });
  for (const Splice& s : splices) out.replace(s.from, s.to - s.from, s.with);
  return out;
}

std::string newline_of(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

}  // namespace

std::string toml_table(const std::string& table, const std::string& name, const ServerEntry& entry,
                       std::string_view newline) {
  std::string nl(newline);
  return "[" + table + "." + name + "]" + nl + "command = " + toml_string(entry.command) + nl +
         "args = " + toml_array(entry.args) + nl;
}

Result<Edit> toml_install(std::string_view text, const std::string& table, const std::string& name,
                          const ServerEntry& entry) {
  auto old = parse(text);
  if (!old) return fail(old.error());
  Lines lines(text);
  auto found = find_entry(*old, lines, table, name);
  if (!found) return fail(found.error());
  if (entry_is(found->entry, entry)) return Edit{std::string(text), false};
  std::string nl = newline_of(text);

  std::vector<Splice> splices;
  if (found->header) {
    // The table's own keys in place; a missing one goes under its header.
    const std::pair<const char*, std::string> wanted[] = {{"command", toml_string(entry.command)},
                                                          {"args", toml_array(entry.args)}};
    std::size_t under_header = lines.start(found->header + 1);
    std::string missing;
    for (const auto& [key, value] : wanted) {
      bool placed = false;
      for (auto&& [k, v] : *found->entry) {
        if (k.str() != key) continue;
        splices.push_back({lines.offset(k.source().begin), lines.offset(v.source().end), std::string(key) + " = " + value});
        placed = true;
      }
      if (!placed) missing += std::string(key) + " = " + value + nl;
    }
    if (!missing.empty()) {
      // A header on the file's last line, without a line end, needs one first.
      if (under_header == text.size() && !text.ends_with('\n')) missing = nl + missing;
      splices.push_back({under_header, under_header, missing});
    }
  } else {
    std::string lead;
    if (!text.empty() && !text.ends_with('\n')) lead += nl;
    if (!text.empty() && trimmed(lines.line(lines.count() - (text.ends_with('\n') ? 1 : 0))).size() != 0) lead += nl;
    splices.push_back({text.size(), text.size(), lead + toml_table(table, name, entry, nl)});
  }
  std::string edited = spliced(text, std::move(splices));

  auto now = parse(edited);
  if (!now) return fail(std::string(UNSAFE));
  Lines new_lines(edited);
  auto placed = find_entry(*now, new_lines, table, name);
  if (!placed || !entry_is(placed->entry, entry)) return fail(std::string(UNSAFE));
  // Apart from command and args, the entry and everything else read as before.
  auto normalized = [&](toml::table root) {
    bool emptied = false;
    if (auto* servers = root.get_as<toml::table>(table))
      if (auto* mine = servers->get_as<toml::table>(name)) {
        mine->erase("command");
        mine->erase("args");
        emptied = mine->empty();
      }
    return emptied ? without_entry(std::move(root), table, name) : root;
  };
  if (normalized(*now) != normalized(*old)) return fail(std::string(UNSAFE));
  return Edit{std::move(edited), true};
}

Result<Edit> toml_uninstall(std::string_view text, const std::string& table, const std::string& name) {
  auto old = parse(text);
  if (!old) return fail(old.error());
  Lines lines(text);
  auto found = find_entry(*old, lines, table, name);
  if (!found) return fail(found.error());
  if (!found->entry) return Edit{std::string(text), false};

  std::set<std::size_t> headers;
  collect_headers(*old, lines, headers);
  // The headers of the entry and of its sub-tables, each with its block:
  // from the header to its last line of content (comments and blank lines
  // before the next header belong to what follows).
  std::set<std::size_t> mine;
  if (found->header) mine.insert(found->header);
  collect_headers(*found->entry, lines, mine);
  std::vector<Splice> splices;
  for (std::size_t header : mine) {
    auto next = headers.upper_bound(header);
    std::size_t end = next == headers.end() ? lines.count() + 1 : *next;  // first line not in the block
    std::size_t last = header;
    for (std::size_t line = header + 1; line < end; ++line)
      if (!comment_or_blank(lines.line(line))) last = line;
    // Blank lines after the block go too when one already stands before it;
    // at the end of the file, those before it go instead (what install added).
    std::size_t through = last, from = header;
    if (header == 1 || trimmed(lines.line(header - 1)).empty())
      while (through + 1 < end && trimmed(lines.line(through + 1)).empty()) ++through;
    if (next == headers.end() && through + 1 >= end)
      while (from > 1 && trimmed(lines.line(from - 1)).empty()) --from;
    splices.push_back({lines.start(from), lines.start(through + 1), ""});
  }
  std::string edited = spliced(text, std::move(splices));

  auto now = parse(edited);
  if (!now) return fail(std::string(UNSAFE));
  if (without_entry(*now, table, name) != without_entry(*old, table, name)) return fail(std::string(UNSAFE));
  if (auto* servers = now->get_as<toml::table>(table); servers && servers->contains(name)) return fail(std::string(UNSAFE));
  return Edit{std::move(edited), true};
}

}  // namespace glimmet::cli
