// Sizing a 1920x1080 frame for a model, in-process: the whole of fit_jpeg
// (decode, area average, encode at quality 85) to a 1568 and an 800 long
// side, and the area average alone on decoded rows. bench/sizing.sh sets the
// whole beside libvips on the real binary.
#include <benchmark/benchmark.h>

#include <vector>

#include "camera/emulated/scene.h"
#include "image/encode.h"
#include "image/area_resize.h"
#include "image/jpeg_fit.h"

namespace {

using namespace glimmet;

// The demo camera's chart, as RGB and as the JPEG a webcam would send.
std::string chart_rgb() {
  camera::ScenePlanes chart = camera::render_chart(1920, 1080, false);
  return *image::yuyv_to_rgb(camera::to_yuyv(chart.luma, chart), 1920, 1080);
}

void fit(benchmark::State& state) {
  std::string frame = *image::encode_jpeg(chart_rgb(), 1920, 1080);
  auto side = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    auto fitted = image::fit_jpeg(frame, image::FitLimits{side, 0});
    benchmark::DoNotOptimize(fitted->jpeg.data());
  }
}
BENCHMARK(fit)->Arg(1568)->Arg(800)->Unit(benchmark::kMillisecond);

void area_resize_1080p_to_1568(benchmark::State& state) {
  std::string rgb = chart_rgb();
  for (auto _ : state) {
    image::AreaResize resize(1920, 1080, 1568, 882, 3);
    for (std::size_t y = 0; y < 1080; ++y)
      benchmark::DoNotOptimize(resize.push(reinterpret_cast<const std::uint8_t*>(rgb.data()) + y * 1920 * 3));
  }
}
BENCHMARK(area_resize_1080p_to_1568)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
