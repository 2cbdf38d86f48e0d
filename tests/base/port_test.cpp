#include <gtest/gtest.h>

#include "base/port.h"
#include "support/temp_dir.h"

namespace glimmet {
namespace {

TEST(ControlPort, Rule) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {nullptr, 7777}, {"", 7777},     {" 8000", 7777}, {"-1", 7777},   {"70000", 7777}, {"word", 7777},
      {"8000", 8000},  {"+8000", 8000}, {"8000 ", 7777}, {"65535", 65535}, {"65536", 7777}, {"0", 0},
      {"++1", 7777},   {"+", 7777},     {"007", 7},
  };
  for (const auto& [text, port] : cases) {
    SCOPED_TRACE(text ? text : "(unset)");
    EXPECT_EQ(port_from_text(text), port);
    test::ScopedEnv env("GLIMMET_PORT", text);
    EXPECT_EQ(control_port(), port);
  }
}

}  // namespace
}  // namespace glimmet
