#include <gtest/gtest.h>

#include "base/camera_url.h"
#include "base/text.h"
#include "base/urlencoded.h"

namespace glimmet {
namespace {

TEST(Text, TrimUnicodeAndLossyUtf8) {
  EXPECT_EQ(trim_unicode("  phone \t\n"), "phone");
  EXPECT_EQ(trim_unicode("\xC2\xA0" "cam\xE3\x80\x80"), "cam");  // no-break space, ideographic space
  EXPECT_EQ(trim_unicode("my cam"), "my cam");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_EQ(unicode_lower("WHITE-Balance \xC3\x89"), "white-balance \xC3\xA9");
}

TEST(Urlencoded, DecodingAndMembers) {
  auto pairs = parse_urlencoded("device=net%3Aphone&nonce=1&name=a+b&empty=&flag");
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*form_optional(*pairs, "device"), "net:phone");
  EXPECT_EQ(*form_optional(*pairs, "name"), "a b");
  EXPECT_EQ(*form_optional(*pairs, "empty"), "");
  EXPECT_EQ(*form_optional(*pairs, "flag"), "");
  EXPECT_EQ(*form_optional(*pairs, "none"), std::nullopt);
  EXPECT_EQ(form_required(*pairs, "none").error(), "missing field `none`");
  auto twice = parse_urlencoded("t=1&t=2");
  EXPECT_EQ(form_optional(*twice, "t").error(), "duplicate field `t`");
  EXPECT_FALSE(form_optional_u32(*parse_urlencoded("width=abc"), "width"));
  EXPECT_FALSE(form_optional_u32(*parse_urlencoded("width=-1"), "width"));
  EXPECT_FALSE(form_optional_u32(*parse_urlencoded("width=4294967296"), "width"));
  EXPECT_EQ(*form_optional_u32(*parse_urlencoded("width=640"), "width"), 640u);
  // Bytes are checked only where a record reads them: an ignored parameter
  // may hold anything.
  auto odd = parse_urlencoded("a=%FF&b=1");
  ASSERT_TRUE(odd);
  EXPECT_FALSE(form_optional(*odd, "a"));
  EXPECT_EQ(*form_optional(*odd, "b"), "1");
  EXPECT_EQ(percent_encode("net:a b/é"), "net%3Aa%20b%2F%C3%A9");
}

TEST(Text, PercentDecodingAndBase64) {
  struct {
    const char* in;
    const char* out;
  } decoded[] = {{"a%3Ab", "a:b"}, {"p%40ss+w", "p@ss+w"}, {"100%", "100%"}, {"%4", "%4"}, {"%zz%41", "%zzA"}};
  for (const auto& c : decoded) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  // RFC 4648's test vectors.
  const char* encoded[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : encoded) EXPECT_EQ(base64(c[0]), c[1]) << c[0];
  EXPECT_EQ(base64(std::string("\xFF\xD8\xFF", 3)), "/9j/");
}

// What reaches a terminal: every C0 control, DEL and every C1 control escaped,
// everything else (UTF-8 letters, a lone invalid byte) left as it was.
TEST(Text, ControlCharactersEscapedForTerminals) {
  using namespace std::string_literals;
  struct {
    std::string in;
    std::string out;
    bool keep_line_breaks = false;
  } cases[] = {
      {"plain caf\xC3\xA9 \\x1b", "plain caf\xC3\xA9 \\x1b"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"a\r\nb\tc\x7f"s + '\0', "a\\x0d\\x0ab\\x09c\\x7f\\x00"},
      {"line one\nline\x1b two\n", "line one\nline\\x1b two\n", true},
      {"csi \xC2\x9B" "31m, nel \xC2\x85, nbsp \xC2\xA0, lone \x9B, cut \xC2", "csi \\u009b31m, nel \\u0085, nbsp \xC2\xA0, lone \x9B, cut \xC2"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in, c.keep_line_breaks), c.out) << c.in;
}

TEST(CameraUrl, ControlCharactersRefusedSpacesEncoded) {
  using namespace std::string_literals;
  const std::string shown_as = "' is not a camera URL — it holds a control character (shown here as \\xNN)";
  struct {
    std::string url;
    std::optional<std::string> refusal;
  } cases[] = {
      {"http://cam/a\r\nX-Evil: 1", "'http://cam/a\\x0d\\x0aX-Evil: 1" + shown_as},
      {"http://cam/a\nb", "'http://cam/a\\x0ab" + shown_as},
      {"http://cam/\tb", "'http://cam/\\x09b" + shown_as},
      {"rtsp://cam/\x1b[2J", "'rtsp://cam/\\x1b[2J" + shown_as},
      {"http://cam/\x7f", "'http://cam/\\x7f" + shown_as},
      {"http://cam/"s + '\0', "'http://cam/\\x00" + shown_as},
      {"http://admin:se\x01cret@cam/", "'http://admin:***@cam/" + shown_as},  // the password stays hidden
      {"http://cam/a b?c=d e", std::nullopt},
      {"http://cam/caf\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_control_refusal(c.url), c.refusal) << c.url;
  EXPECT_EQ(encode_spaces("http://u:p w@cam/snap shot.jpg?a= b"), "http://u:p%20w@cam/snap%20shot.jpg?a=%20b");
  EXPECT_EQ(encode_spaces("http://cam/a%20b"), "http://cam/a%20b");
}

}  // namespace
}  // namespace glimmet
