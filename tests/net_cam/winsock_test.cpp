// The Winsock connect path's failure text.
#include <gtest/gtest.h>

#include "net_cam/http_snapshot.h"

namespace glimmet {
namespace {

TEST(HttpSnapshotOverWinsock, RefusedConnectionSaysSoInTheSystemsWords) {
  // Port 1 on loopback: nothing listens there.
  auto frame = net_cam::http_snapshot("http://127.0.0.1:1/shot.jpg");
  ASSERT_FALSE(frame);
  const std::string prefix = "cannot reach the camera at 127.0.0.1:1: ";
  ASSERT_EQ(frame.error().substr(0, prefix.size()), prefix) << frame.error();
  std::string text = frame.error().substr(prefix.size());
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '.');
}

}  // namespace
}  // namespace glimmet
