// The JSON half of config_edit.h: nlohmann/json decides whether the text is
// JSON and what it says; a scanner over the validated text finds where the
// members are, and the edit splices text in or out at those places.
#include <cstring>
#include <optional>

#include "cli/config_edit.h"

namespace glimmet::cli {
namespace {

using OJson = nlohmann::ordered_json;

Result<OJson> parse(std::string_view text, bool comments) {
  try {
    return OJson::parse(text, nullptr, true, comments);
  } catch (const OJson::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 3, ...": the part after the tag.
    std::string what = e.what();
    if (auto tag = what.find("] "); tag != std::string::npos) what = what.substr(tag + 2);
    return fail("is not valid JSON (" + what + ")");
  }
}

// A member of an object, as byte offsets into the text.
struct Member {
  std::string key;
  std::size_t key_begin = 0, key_end = 0;      // the quoted key
  std::size_t value_begin = 0, value_end = 0;  // the value
};

struct Object {
  std::size_t open = 0, close = 0;  // the braces
  std::vector<Member> members;
};

// Walks text that nlohmann/json has accepted: no syntax errors to handle,
// only the places of things to find.
class Scanner {
 public:
  Scanner(std::string_view text, bool comments) : text_(text), comments_(comments) {}

  // Past white space and, when the file may have them, comments.
  std::size_t skip_space(std::size_t at) const {
    while (at < text_.size()) {
      char c = text_[at];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++at;
      } else if (comments_ && c == '/' && at + 1 < text_.size() && text_[at + 1] == '/') {
        at = text_.find('\n', at);
        if (at == std::string_view::npos) return text_.size();
      } else if (comments_ && c == '/' && at + 1 < text_.size() && text_[at + 1] == '*') {
        at = text_.find("*/", at + 2);
        if (at == std::string_view::npos) return text_.size();
        at += 2;
      } else {
        break;
      }
    }
    return at;
  }

  // `at` is at a quote: past the string's closing quote.
  std::size_t skip_string(std::size_t at) const {
    for (std::size_t i = at + 1; i < text_.size(); ++i) {
      if (text_[i] == '\\') ++i;
      else if (text_[i] == '"') return i + 1;
    }
    return text_.size();
  }

  // `at` is at a value: past its end.
  std::size_t skip_value(std::size_t at) const {
    if (at >= text_.size()) return at;
    char c = text_[at];
    if (c == '"') return skip_string(at);
    if (c != '{' && c != '[') {
      while (at < text_.size() && !std::strchr(",}] \t\r\n/", text_[at])) ++at;
      return at;
    }
    int depth = 0;
    for (std::size_t i = at; i < text_.size();) {
      char d = text_[i];
      if (d == '"') {
        i = skip_string(i);
      } else if (d == '/' && comments_) {
        i = skip_space(i);
      } else {
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) return i + 1;
        ++i;
      }
    }
    return text_.size();
  }

  // The object whose opening brace is at `open`.
  std::optional<Object> object_at(std::size_t open) const {
    if (open >= text_.size() || text_[open] != '{') return std::nullopt;
    Object object{open, 0, {}};
    std::size_t at = skip_space(open + 1);
    while (at < text_.size() && text_[at] != '}') {
      if (text_[at] != '"') return std::nullopt;
      Member member;
      member.key_begin = at;
      member.key_end = skip_string(at);
      member.key = nlohmann::json::parse(text_.substr(at, member.key_end - at)).get<std::string>();
      at = skip_space(member.key_end);
      if (at >= text_.size() || text_[at] != ':') return std::nullopt;
      member.value_begin = skip_space(at + 1);
      member.value_end = skip_value(member.value_begin);
      object.members.push_back(std::move(member));
      at = skip_space(object.members.back().value_end);
      if (at < text_.size() && text_[at] == ',') at = skip_space(at + 1);
    }
    if (at >= text_.size()) return std::nullopt;
    object.close = at;
    return object;
  }

  // The top-level object (after a byte order mark, if any).
  std::optional<Object> top() const {
    std::size_t start = text_.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    return object_at(skip_space(start));
  }

  // The white space at the start of `at`'s line.
  std::string line_indent(std::size_t at) const {
    std::size_t line = text_.rfind('\n', at == 0 ? 0 : at - 1);
    line = line == std::string_view::npos ? 0 : line + 1;
    std::size_t end = text_.find_first_not_of(" \t", line);
    return std::string(text_.substr(line, (end == std::string_view::npos ? text_.size() : end) - line));
  }

  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  bool comments_;
};

// How the file is written, so that what is added looks like the rest.
struct Style {
  std::string newline = "\n";
  std::string unit = "  ";  // one level of indentation
  std::string colon = ": ";
};

Style style_of(const Scanner& scan, const Object& top) {
  Style style;
  if (scan.text().find("\r\n") != std::string_view::npos) style.newline = "\r\n";
  if (top.members.empty()) return style;
  const Member& first = top.members.front();
  if (scan.text().substr(top.open, first.key_begin - top.open).find('\n') != std::string_view::npos) {
    std::string indent = scan.line_indent(first.key_begin), base = scan.line_indent(top.open);
    if (indent.starts_with(base) && indent.size() > base.size()) style.unit = indent.substr(base.size());
  }
  std::string_view between = scan.text().substr(first.key_end, first.value_begin - first.key_end);
  style.colon = between.find(' ') != std::string_view::npos || between.find('\t') != std::string_view::npos ? ": " : ":";
  return style;
}

// A value written at `indent` (the indentation of the line it starts on), on
// several lines when `multiline`.
std::string render(const OJson& value, const Style& style, bool multiline, const std::string& indent) {
  if (!multiline) return value.dump();
  std::string dumped = value.dump(static_cast<int>(style.unit.size()), style.unit.empty() ? ' ' : style.unit[0]);
  std::string out;
  for (char c : dumped) {
    if (c == '\n') out += style.newline + indent;
    else out += c;
  }
  return out;
}

std::string quoted(const std::string& key) { return nlohmann::json(key).dump(); }

// Whether the object's members start on lines of their own (a line break
// before the first); an empty object follows the file's top level.
bool multiline_object(const Scanner& scan, const Object& object, const Object& top) {
  const Object& sample = object.members.empty() ? top : object;
  if (sample.members.empty()) return true;
  return scan.text().substr(sample.open, sample.members.front().key_begin - sample.open).find('\n') !=
         std::string_view::npos;
}

// The text with the member `key`: `value` added as the object's last member.
std::string with_member(const Scanner& scan, const Object& object, const Object& top, const Style& style,
                        const std::string& key, const OJson& value) {
  std::string text(scan.text());
  bool multiline = multiline_object(scan, object, top);
  if (!object.members.empty()) {
    const Member& last = object.members.back();
    std::string indent = multiline ? scan.line_indent(object.members.front().key_begin) : "";
    std::string added = "," + (multiline ? style.newline + indent : std::string(style.colon == ": " ? " " : "")) +
                        quoted(key) + style.colon + render(value, style, multiline, indent);
    return text.insert(last.value_end, added);
  }
  std::string outer = scan.line_indent(object.open);
  std::string inner = multiline ? style.newline + outer + style.unit + quoted(key) + style.colon +
                                      render(value, style, true, outer + style.unit) + style.newline + outer
                                : quoted(key) + style.colon + render(value, style, false, "");
  return text.replace(object.open + 1, object.close - object.open - 1, inner);
}

// The text without the `index`th member of the object (and the comma that
// joined it to its neighbour).
std::string without_member(const Scanner& scan, const Object& object, std::size_t index) {
  std::string text(scan.text());
  const auto& members = object.members;
  if (members.size() == 1) return text.erase(object.open + 1, object.close - object.open - 1);
  if (index > 0) return text.erase(members[index - 1].value_end, members[index].value_end - members[index - 1].value_end);
  return text.erase(members[0].key_begin, members[1].key_begin - members[0].key_begin);
}

// The last member named `key`: the one a reader keeps when a name repeats.
const Member* find_member(const Object& object, const std::string& key) {
  const Member* found = nullptr;
  for (const Member& m : object.members)
    if (m.key == key) found = &m;
  return found;
}

// `value` without the member `name` of its object `servers_key`, and without
// that object when nothing else is left in it and `drop_empty`.
OJson without_entry(OJson value, const std::string& servers_key, const std::string& name, bool drop_empty) {
  if (value.is_object() && value.contains(servers_key) && value[servers_key].is_object()) {
    value[servers_key].erase(name);
    if (drop_empty && value[servers_key].empty()) value.erase(servers_key);
  }
  return value;
}

const char* const UNSAFE = "could not be changed without touching other settings";

bool blank(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

OJson json_entry(const ServerEntry& entry) {
  OJson object = OJson::object();
  if (entry.typed) object["type"] = "stdio";
  object["command"] = entry.command;
  object["args"] = entry.args;
  return object;
}

Result<Edit> json_install(std::string_view text, bool comments, const std::string& servers_key,
                          const std::string& name, const ServerEntry& entry) {
  if (blank(text)) {
    OJson document = {{servers_key, {{name, json_entry(entry)}}}};
    return Edit{render(document, Style{}, true, "") + "\n", true};
  }
  auto old = parse(text, comments);
  if (!old) return fail(old.error());
  if (!old->is_object()) return fail(std::string("does not hold a JSON object at its top level"));
  if (old->contains(servers_key) && !(*old)[servers_key].is_object())
    return fail("has a \"" + servers_key + "\" that is not an object");

  // An entry already there keeps what else the user gave it.
  OJson wanted = json_entry(entry);
  bool present = old->contains(servers_key) && (*old)[servers_key].contains(name);
  if (present && (*old)[servers_key][name].is_object()) {
    OJson merged = (*old)[servers_key][name];
    for (auto& [key, value] : wanted.items()) merged[key] = value;
    wanted = std::move(merged);
  }
  if (present && (*old)[servers_key][name] == wanted) return Edit{std::string(text), false};

  Scanner scan(text, comments);
  auto top = scan.top();
  if (!top) return fail(std::string(UNSAFE));
  Style style = style_of(scan, *top);
  std::string edited;
  if (const Member* holder = find_member(*top, servers_key)) {
    auto servers = scan.object_at(holder->value_begin);
    if (!servers) return fail(std::string(UNSAFE));
    if (const Member* mine = find_member(*servers, name)) {
      bool multiline = multiline_object(scan, *servers, *top);
      edited = std::string(text);
      edited.replace(mine->value_begin, mine->value_end - mine->value_begin,
                     render(wanted, style, multiline, multiline ? scan.line_indent(mine->key_begin) : ""));
    } else {
      edited = with_member(scan, *servers, *top, style, name, wanted);
    }
  } else {
    edited = with_member(scan, *top, *top, style, servers_key, OJson{{name, wanted}});
  }

  auto now = parse(edited, comments);
  if (!now || (*now)[servers_key][name] != wanted ||
      without_entry(*now, servers_key, name, !old->contains(servers_key)) != without_entry(*old, servers_key, name, false))
    return fail(std::string(UNSAFE));
  return Edit{std::move(edited), true};
}

Result<Edit> json_uninstall(std::string_view text, bool comments, const std::string& servers_key,
                            const std::string& name) {
  if (blank(text)) return Edit{std::string(text), false};
  auto old = parse(text, comments);
  if (!old) return fail(old.error());
  if (!old->is_object() || !old->contains(servers_key) || !(*old)[servers_key].is_object() ||
      !(*old)[servers_key].contains(name))
    return Edit{std::string(text), false};

  // A name given twice is taken out each time: readers keep the last.
  std::string edited(text);
  for (int round = 0; round < 64; ++round) {
    Scanner scan(edited, comments);
    auto top = scan.top();
    const Member* holder = top ? find_member(*top, servers_key) : nullptr;
    auto servers = holder ? scan.object_at(holder->value_begin) : std::nullopt;
    if (!servers) return fail(std::string(UNSAFE));
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < servers->members.size(); ++i)
      if (servers->members[i].key == name) index = i;
    if (!index) break;
    edited = without_member(scan, *servers, *index);
  }

  auto now = parse(edited, comments);
  if (!now || (*now)[servers_key].contains(name) ||
      *now != without_entry(*old, servers_key, name, false))
    return fail(std::string(UNSAFE));
  return Edit{std::move(edited), true};
}

}  // namespace glimmet::cli
