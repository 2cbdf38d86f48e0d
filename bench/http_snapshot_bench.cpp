// One snapshot per iteration from BENCH_SNAPSHOT_URL (a local server such as
// the nginx that frame_live.sh starts): http_snapshot in-process against a
// `curl -s -o /dev/null` child, the way a script would fetch the same frame.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "net_cam/http_snapshot.h"

extern char** environ;

namespace {

std::string snapshot_url() {
  const char* url = std::getenv("BENCH_SNAPSHOT_URL");
  return url ? url : "";
}

void BM_http_snapshot(benchmark::State& state) {
  std::string url = snapshot_url();
  for (auto _ : state) {
    auto frame = glimmet::net_cam::http_snapshot(url);
    if (!frame) {
      state.SkipWithError(frame.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(frame->data());
  }
}

void BM_curl(benchmark::State& state) {
  std::string url = snapshot_url();
  const char* argv[] = {"curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("cannot run curl");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

}  // namespace

BENCHMARK(BM_http_snapshot)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BM_curl)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK_MAIN();
