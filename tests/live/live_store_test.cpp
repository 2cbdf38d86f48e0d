// The live frame store: one latest frame per source, replacement by a newer
// stream of the same name, closing by identity, and the connected queries.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "live/live_store.h"

namespace glimmet::live {
namespace {

TEST(LiveStore, SourceHoldsOnlyItsLatestFrame) {
  LiveTable table;
  auto source = table.open_live_source("phone");
  EXPECT_TRUE(source->connected());
  EXPECT_EQ(source->latest_frame(), std::nullopt);
  EXPECT_EQ(table.latest_frame_of("phone"), std::nullopt);

  source->push_frame("first");
  auto held = table.latest_frame_of("phone");
  ASSERT_TRUE(held);
  source->push_frame("second");
  EXPECT_EQ(**held, "first");  // a frame already returned never changes
  EXPECT_EQ(**source->latest_frame(), "second");
  EXPECT_EQ(table.latest_frame_of("Phone"), std::nullopt);  // exact names only
}

TEST(LiveStore, NewerStreamReplacesAndDisplacedCloseLeavesIt) {
  LiveTable table;
  auto first = table.open_live_source("phone");
  first->push_frame("from first");
  auto second = table.open_live_source("phone");
  // Only the newer stream's frames are visible, though the older still feeds its own record.
  EXPECT_EQ(table.latest_frame_of("phone"), std::nullopt);
  first->push_frame("first again");
  second->push_frame("from second");
  EXPECT_EQ(**table.latest_frame_of("phone"), "from second");

  table.close_live_source(first);
  EXPECT_FALSE(first->connected());
  EXPECT_EQ(**first->latest_frame(), "first again");  // a holder can still read it
  EXPECT_EQ(**table.latest_frame_of("phone"), "from second");
  EXPECT_EQ(table.connected_names(), std::vector<std::string>{"phone"});
  EXPECT_TRUE(table.any_live_connected());

  table.close_live_source(second);
  EXPECT_EQ(table.latest_frame_of("phone"), std::nullopt);
  EXPECT_FALSE(table.any_live_connected());
  EXPECT_EQ(table.first_connected_live(), std::nullopt);
  EXPECT_TRUE(table.connected_names().empty());
}

TEST(LiveStore, ConnectedQueriesCountOnlyOpenStreams) {
  LiveTable table;
  EXPECT_FALSE(table.any_live_connected());
  auto a = table.open_live_source("a");
  auto b = table.open_live_source("b");
  auto c = table.open_live_source("c");
  table.close_live_source(b);
  auto names = table.connected_names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"a", "c"}));
  auto first = table.first_connected_live();
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first == "a" || *first == "c");
  table.close_live_source(a);
  EXPECT_EQ(table.first_connected_live(), "c");
}

// Readers and a pusher on several threads: every frame read is one that was
// pushed whole (the slot swaps whole buffers).
TEST(LiveStore, ConcurrentPushesAndReadsSeeWholeFrames) {
  LiveTable table;
  auto source = table.open_live_source("phone");
  std::atomic<bool> done{false};
  std::thread pusher([&] {
    for (int i = 0; i < 20000; ++i) source->push_frame(std::string(100 + i % 50, static_cast<char>('a' + i % 26)));
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> torn{0};
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done) {
        auto frame = table.latest_frame_of("phone");
        if (!frame) continue;
        const std::string& bytes = **frame;
        if (bytes.find_first_not_of(bytes[0]) != std::string::npos) ++torn;
      }
    });
  pusher.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace glimmet::live
