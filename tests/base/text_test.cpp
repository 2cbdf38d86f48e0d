#include <gtest/gtest.h>

#include "base/text.h"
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

}  // namespace
}  // namespace glimmet
