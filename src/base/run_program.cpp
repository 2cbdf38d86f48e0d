#include "base/run_program.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>

#include "base/child_pipe.h"

namespace glimmet {
namespace {

namespace asio = boost::asio;

constexpr std::size_t KEPT = 64 * 1024;

// Reads `pipe` to its end into `into`, keeping its last KEPT bytes.
asio::awaitable<void> drain(ChildPipe& pipe, std::string& into) {
  char chunk[4096];
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await pipe.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    into.append(chunk, n);
    if (into.size() > 2 * KEPT) into.erase(0, into.size() - KEPT);
    if (ec) break;  // end of file, or the pipe failed: nothing more comes either way
  }
  if (into.size() > KEPT) into.erase(0, into.size() - KEPT);
}

}  // namespace

Result<ProgramRun> run_program(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit) {
  auto child = spawn_piped(program, args);
  if (!child) return fail(child.error());
  asio::io_context io;
  ChildPipe out = open_child_pipe(io.get_executor(), child->out);
  ChildPipe err = open_child_pipe(io.get_executor(), child->err);
  ProgramRun run;
  int open_pipes = 2;
  asio::steady_timer deadline(io);
  deadline.expires_after(limit);
  bool stopped = false;
  deadline.async_wait([&](boost::system::error_code ec) {
    if (ec) return;  // cancelled: both pipes closed in time
    stopped = true;
    kill_child_group(child->id);
  });
  auto read = [&](ChildPipe& pipe, std::string& into) -> asio::awaitable<void> {
    co_await drain(pipe, into);
    if (--open_pipes == 0) deadline.cancel();
  };
  asio::co_spawn(io, read(out, run.out), asio::detached);
  asio::co_spawn(io, read(err, run.err), asio::detached);
  io.run();
  // Both outputs are closed: the child has ended or is about to.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = -1;
  ChildState state;
  while ((state = poll_child(child->id, &status)) == ChildState::running) {
    if (std::chrono::steady_clock::now() > give_up) kill_child_group(child->id);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.status = stopped || state == ChildState::lost ? -1 : status;
  return run;
}

}  // namespace glimmet
