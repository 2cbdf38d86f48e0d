// What a webcam frame costs on our side: YUYV 1280x720 to JPEG (conversion
// plus encoding) against the encoder alone on the same RGB image, the
// conversion alone into a whole RGB image, and the sharpness measure of the
// focus sweep on a 640x480 frame.
#include <benchmark/benchmark.h>

#include "camera/emulated/scene.h"
#include "camera/focus_sweep.h"
#include "image/encode.h"

namespace {

using namespace glimmet::camera;
using namespace glimmet::image;

std::string chart_yuyv(std::uint32_t w, std::uint32_t h) {
  ScenePlanes chart = render_chart(w, h, false);
  return to_yuyv(chart.luma, chart);
}

// What a YUYV camera's frame request costs: conversion streamed into the encoder.
void yuyv_to_jpeg_720p(benchmark::State& state) {
  std::string yuyv = chart_yuyv(1280, 720);
  for (auto _ : state) {
    auto jpeg = yuyv_to_jpeg(yuyv, 1280, 720);
    benchmark::DoNotOptimize(jpeg->data());
  }
}
BENCHMARK(yuyv_to_jpeg_720p)->Unit(benchmark::kMillisecond);

// The baseline: libjpeg-turbo encoding the already converted RGB image.
void encode_only_720p(benchmark::State& state) {
  std::string rgb = *yuyv_to_rgb(chart_yuyv(1280, 720), 1280, 720);
  for (auto _ : state) {
    auto jpeg = encode_jpeg(rgb, 1280, 720);
    benchmark::DoNotOptimize(jpeg->data());
  }
}
BENCHMARK(encode_only_720p)->Unit(benchmark::kMillisecond);

// The conversion alone, into a whole RGB image (what the emulated camera's
// RGB24 frames use).
void yuyv_to_rgb_720p(benchmark::State& state) {
  std::string yuyv = chart_yuyv(1280, 720);
  for (auto _ : state) {
    auto rgb = yuyv_to_rgb(yuyv, 1280, 720);
    benchmark::DoNotOptimize(rgb->data());
  }
}
BENCHMARK(yuyv_to_rgb_720p)->Unit(benchmark::kMillisecond);

void frame_sharpness_vga(benchmark::State& state) {
  Frame frame{640, 480, PixelFormat::Yuyv, chart_yuyv(640, 480)};
  for (auto _ : state) benchmark::DoNotOptimize(frame_sharpness(frame));
}
BENCHMARK(frame_sharpness_vga)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
