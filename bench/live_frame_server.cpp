// Serves the real control plane on 127.0.0.1:PORT with one connected live
// source "bench" holding the bytes of FRAME_FILE, as a phone stream would
// leave it. Usage: live_frame_server PORT FRAME_FILE. Runs until killed.
// The route table is the application's; where the frame endpoint is not in it
// (a build without the camera subsystem), a stand-in that answers live
// devices through source_frame, as the frame endpoint does, takes its place.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "api/router.h"
#include "api/server.h"
#include "api/source_frames.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT FRAME_FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto app = std::make_shared<glimmet::App>();
  auto source = app->live.open_live_source("bench");
  source->push_frame(bytes.str());

  boost::asio::io_context io;
  auto acceptor = glimmet::api::bind_control_plane(io.get_executor(), static_cast<std::uint16_t>(std::stoi(argv[1])));
  if (!acceptor) {
    std::fprintf(stderr, "%s\n", acceptor.error().c_str());
    return 1;
  }
  namespace api = glimmet::api;
  auto plane = std::make_shared<api::ControlPlane>(app);
  boost::asio::co_spawn(io, api::serve_on(std::move(*acceptor), plane), boost::asio::detached);
  std::printf("ready\n");
  std::fflush(stdout);
  // The same shape as the application's runtime: three threads on one io_context.
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
}
