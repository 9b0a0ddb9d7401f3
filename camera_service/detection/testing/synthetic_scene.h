// Made-up camera frames for the detector's tests and benchmarks: a still scene with edges and
// texture, sensor-like noise drawn from a seed (the same seed gives the same frames, in any
// order), a light whose strength changes slowly or at once, the camera's switch to its black
// and white night picture, and objects that enter, move, stop and leave at given frames.
//
//   SceneScript script{.width = 160, .height = 120, .noise = 2};
//   script.objects.push_back({.firstFrame = 100, .x = -20, .y = 40, .dx = 4, .width = 20,
//                             .height = 40});
//   SyntheticScene scene(script);
//   std::vector<uint8_t> grey(160 * 120);
//   for (int f = 0; f < 300; ++f) scene.renderGrey(f, grey.data());
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace sw::detection::testing {

// A box that is seen from `firstFrame` to `lastFrame`, at (x, y) in its first frame, moving by
// (dx, dy) pixels a frame until `stopFrame`, then standing still.
struct MovingObject {
  int firstFrame = 0;
  int stopFrame = INT_MAX;
  int lastFrame = INT_MAX;
  double x = 0, y = 0;
  double dx = 0, dy = 0;
  int width = 10, height = 20;
  uint8_t red = 200, green = 60, blue = 40;  // its colour in full light
};

// From `frame` on, the light goes from what it was to `gain` over `rampFrames` frames (a light
// switched on: a few frames, as the camera's exposure follows; dusk: minutes). `lamp` is a
// lamp near the top left corner, lighting the near part of the scene most: its strength is
// added to the gain there, and fades to a fifth of it across the picture.
struct LightChange {
  int frame = 0;
  double gain = 1;
  int rampFrames = 1;
  double lamp = 0;
};

struct SceneScript {
  int width = 160;
  int height = 120;
  uint32_t seed = 1;
  // The noise's standard deviation at mid grey, in grey levels; it grows with the brightness
  // as a sensor's shot noise does.
  double noise = 2;
  double gain = 1;  // the light's strength at the start
  std::vector<LightChange> light;
  // The camera's night picture (infrared light, black and white, twice the noise) from
  // `nightFrame` until `dayFrame`; -1: never.
  int nightFrame = -1;
  int dayFrame = -1;
  std::vector<MovingObject> objects;
};

class SyntheticScene {
 public:
  explicit SyntheticScene(SceneScript script) : s_(std::move(script)) {
    const size_t n = static_cast<size_t>(s_.width) * s_.height;
    day_.resize(3 * n);
    night_.resize(n);
    lampFalloff_.resize(n);
    for (int y = 0; y < s_.height; ++y) {
      for (int x = 0; x < s_.width; ++x) {
        const size_t i = static_cast<size_t>(y) * s_.width + x;
        const double u = static_cast<double>(x) / s_.width, v = static_cast<double>(y) / s_.height;
        // Walls and a window as blocks of colour, a soft shading across, a fixed fine texture.
        const int region = (u < 0.35 ? 0 : u < 0.7 ? 1 : 2) + (v < 0.45 ? 0 : 3);
        static constexpr double kWalls[6][3] = {{150, 140, 120}, {90, 110, 140}, {180, 175, 170},
                                                {70, 90, 60},    {110, 100, 90}, {60, 70, 80}};
        const double shade = 0.8 + 0.2 * std::sin(7 * u + 3) * std::cos(5 * v + 1);
        const double texture = (unit(hash(s_.seed, 0xfeed, i)) - 0.5) * 16;
        for (int c = 0; c < 3; ++c)
          day_[3 * i + c] = static_cast<float>(kWalls[region][c] * shade + texture);
        // In infrared, foliage shines and colours are gone: other brightnesses, same shapes.
        static constexpr double kInfrared[6] = {120, 170, 100, 200, 80, 140};
        night_[i] = static_cast<float>(kInfrared[region] * shade + texture * 0.5);
        const double du = u - 0.1, dv = v - 0.1;
        lampFalloff_[i] = static_cast<float>(0.2 + 0.8 / (1 + 8 * (du * du + dv * dv)));
      }
    }
  }

  int width() const { return s_.width; }
  int height() const { return s_.height; }

  // The light's strength at a frame: the gain and the lamp's.
  std::pair<double, double> lightAt(int frame) const {
    double g = s_.gain, lamp = 0;
    for (const LightChange& c : s_.light) {
      if (frame < c.frame) break;
      const double done = std::min(1.0, static_cast<double>(frame - c.frame + 1) / c.rampFrames);
      g = g + (c.gain - g) * done;
      lamp = lamp + (c.lamp - lamp) * done;
    }
    return {g, lamp};
  }

  bool nightAt(int frame) const {
    return s_.nightFrame >= 0 && frame >= s_.nightFrame && (s_.dayFrame < 0 || frame < s_.dayFrame);
  }

  // width x height grey pixels, rows without padding.
  void renderGrey(int frame, uint8_t* out) const { render(frame, out, 1); }
  // width x height pixels of red, green and blue.
  void renderRgb(int frame, uint8_t* out) const { render(frame, out, 3); }

 private:
  static uint64_t hash(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t z = a * 0x9e3779b97f4a7c15ULL ^ (b + 0x632be59bd9b4e019ULL) * 0xbf58476d1ce4e5b9ULL ^
                 c * 0x94d049bb133111ebULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  static double unit(uint64_t h) { return static_cast<double>(h >> 11) / 9007199254740992.0; }
  // A standard normal value, near enough: the sum of four uniform ones.
  static double gaussian(uint64_t h) {
    const uint32_t sum = static_cast<uint32_t>((h & 0xffff) + ((h >> 16) & 0xffff) +
                                               ((h >> 32) & 0xffff) + (h >> 48));
    return (sum * (1.0 / 65535) - 2) * (1 / 0.5773502691896258);
  }
  static uint8_t clamp8(double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

  void render(int frame, uint8_t* out, int channels) const {
    const bool night = nightAt(frame);
    const auto [dayGain, lamp] = lightAt(frame);
    const double gain = night ? 1.0 : dayGain;
    const double sigma = s_.noise * (night ? 2 : 1);
    const size_t n = static_cast<size_t>(s_.width) * s_.height;
    std::vector<float>& lit = lit_;
    lit.resize(3 * n);
    double noiseOf[256];
    for (int v = 0; v < 256; ++v)
      noiseOf[v] = sigma * std::sqrt((v + 16) / 144.0);
    auto noiseAt = [&](double level) { return noiseOf[clamp8(level)]; };
    for (size_t i = 0; i < n; ++i) {
      const double light = gain + (night ? 0 : lamp * lampFalloff_[i]);
      for (int c = 0; c < 3; ++c)
        lit[3 * i + c] = static_cast<float>((night ? night_[i] : day_[3 * i + c]) * light);
    }
    for (const MovingObject& o : s_.objects) {
      if (frame < o.firstFrame || frame > o.lastFrame) continue;
      const int moved = std::min(frame, o.stopFrame) - o.firstFrame;
      const int x0 = static_cast<int>(std::floor(o.x + o.dx * moved));
      const int y0 = static_cast<int>(std::floor(o.y + o.dy * moved));
      const double rgb[3] = {static_cast<double>(o.red), static_cast<double>(o.green),
                             static_cast<double>(o.blue)};
      const double ir = 0.5 * (o.red + o.green);
      for (int y = std::max(0, y0); y < std::min(s_.height, y0 + o.height); ++y) {
        for (int x = std::max(0, x0); x < std::min(s_.width, x0 + o.width); ++x) {
          const size_t i = static_cast<size_t>(y) * s_.width + x;
          // A coat with stripes, so that its inside changes as it moves.
          const double stripe = ((y - y0) / 4) % 2 ? 0.85 : 1.0;
          const double light = gain + (night ? 0 : lamp * lampFalloff_[i]);
          for (int c = 0; c < 3; ++c)
            lit[3 * i + c] = static_cast<float>((night ? ir : rgb[c]) * stripe * light);
        }
      }
    }
    for (size_t i = 0; i < n; ++i) {
      const uint64_t h = hash(s_.seed, static_cast<uint64_t>(frame) + 1, i);
      if (channels == 1 || night) {
        const double grey =
            night ? lit[3 * i]
                  : 0.299 * lit[3 * i] + 0.587 * lit[3 * i + 1] + 0.114 * lit[3 * i + 2];
        const uint8_t v = clamp8(grey + noiseAt(grey) * gaussian(h));
        for (int c = 0; c < channels; ++c)
          out[channels * i + c] = v;
      } else {
        for (int c = 0; c < 3; ++c) {
          const double v = lit[3 * i + c];
          out[3 * i + c] = clamp8(v + noiseAt(v) * gaussian(hash(h, c, 7)));
        }
      }
    }
  }

  SceneScript s_;
  std::vector<float> day_;          // red, green, blue in full light
  std::vector<float> night_;        // grey under the camera's infrared light
  std::vector<float> lampFalloff_;  // the lamp's share of its strength at each pixel
  mutable std::vector<float> lit_;  // the frame being drawn, before the noise
};

}  // namespace sw::detection::testing
