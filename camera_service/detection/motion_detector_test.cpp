#include "camera_service/detection/motion_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "camera_service/detection/testing/synthetic_scene.h"

namespace sw::detection {
namespace {

using namespace std::chrono_literals;
using testing::LightChange;
using testing::MovingObject;
using testing::SceneScript;
using testing::SyntheticScene;

// Frames of 160 x 120 from a 640 x 480 picture (libjpeg's quarter scale), 10 a second.
constexpr int kWidth = 160, kHeight = 120;
constexpr int kScale = 4;
constexpr auto kFrameStep = 100ms;

Clock::time_point frameTime(int frame) {
  return Clock::time_point{} + frame * kFrameStep;
}

GreyFrame frameOf(const std::vector<uint8_t>& pixels, int width = kWidth, int height = kHeight) {
  return {pixels.data(), width, height, width, width * kScale, height * kScale};
}

struct SceneRun {
  std::vector<int> events;  // the frames at which events fired
  FrameVerdict last;
  int changedAtEnd = 0;  // pixels of the last frame's mask
};

// Feeds frames 0 .. frames-1 of the scene, one every 100 ms.
SceneRun runScene(const SceneScript& script, const DetectionSettings& settings, int frames) {
  SyntheticScene scene(script);
  MotionDetector detector(settings);
  std::vector<uint8_t> pixels(static_cast<size_t>(script.width) * script.height);
  SceneRun run;
  for (int f = 0; f < frames; ++f) {
    scene.renderGrey(f, pixels.data());
    run.last = detector.feed(frameOf(pixels, script.width, script.height), frameTime(f));
    if (run.last.event) run.events.push_back(f);
  }
  for (uint8_t v : detector.changedMask())
    run.changedAtEnd += v != 0;
  return run;
}

std::string framesText(const std::vector<int>& frames) {
  std::string s = "[";
  for (int f : frames)
    s += (s.size() > 1 ? " " : "") + std::to_string(f);
  return s + "]";
}

// A person-sized box (16 x 36 of the small frame, 64 x 144 in the picture) that walks in from
// the left edge at frame `first`, 3 pixels a frame, visible 4 columns wide in that frame.
MovingObject walker(int first, double y = 50) {
  return {.firstFrame = first, .x = -12, .y = y, .dx = 3, .width = 16, .height = 36};
}

SceneScript withObjects(std::vector<MovingObject> objects, SceneScript s = {}) {
  s.objects = std::move(objects);
  return s;
}

SceneScript withLight(std::vector<LightChange> light, double gain = 1, SceneScript s = {}) {
  s.gain = gain;
  s.light = std::move(light);
  return s;
}

DetectionSettings inAreas(std::vector<Area> areas, DetectionSettings s = {}) {
  s.areas = std::move(areas);
  return s;
}

struct SceneCase {
  const char* name;
  SceneScript script;
  DetectionSettings settings;
  int frames;
  std::vector<int> events;  // the frames expected to fire one
};

void expectEvents(const std::vector<SceneCase>& cases) {
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SceneRun run = runScene(c.script, c.settings, c.frames);
    EXPECT_EQ(framesText(run.events), framesText(c.events));
  }
}

SceneScript night(int from, int until, double noise) {
  return SceneScript{.noise = noise, .nightFrame = from, .dayFrame = until};
}

// Noise alone: nothing, however noisy, and whatever the seed.
TEST(MotionDetector, NoiseAloneGivesNoEvent) {
  expectEvents({
      {"clean camera", {.noise = 1}, {}, 600, {}},
      {"noisy camera", {.seed = 2, .noise = 4}, {}, 600, {}},
      {"very noisy camera", {.seed = 3, .noise = 8}, {}, 600, {}},
      {"noise, one frame enough", {.seed = 4, .noise = 4}, {.minFrames = 1}, 600, {}},
  });
}

TEST(MotionDetector, ChangesOfLightGiveNoEvent) {
  expectEvents({
      // The light changes slowly: dusk over a minute, a cloud in a quarter of a minute.
      {"dusk", withLight({{.frame = 50, .gain = 0.35, .rampFrames = 600}}), {}, 700, {}},
      {"cloud passes",
       withLight({{.frame = 50, .gain = 0.6, .rampFrames = 150},
                  {.frame = 400, .gain = 1, .rampFrames = 150}}),
       {},
       700,
       {}},
      // The light switched on and off; the camera's exposure follows within a few frames.
      {"light on", withLight({{.frame = 150, .gain = 1.3, .rampFrames = 3}}, 0.4), {}, 400, {}},
      {"light on at once",
       withLight({{.frame = 150, .gain = 1.2, .rampFrames = 1}}, 0.5),
       {},
       400,
       {}},
      {"light off", withLight({{.frame = 150, .gain = 0.35, .rampFrames = 4}}, 1.2), {}, 400, {}},
      {"lamp in the corner on",
       withLight({{.frame = 150, .gain = 0.3, .rampFrames = 3, .lamp = 1}}, 0.4),
       {},
       400,
       {}},
      {"lamp in the corner on, one frame enough",
       withLight({{.frame = 150, .gain = 0.3, .rampFrames = 3, .lamp = 1}}, 0.4),
       {.minFrames = 1},
       400,
       {}},
      {"lamp on and off",
       withLight({{.frame = 150, .gain = 0.4, .rampFrames = 2, .lamp = 0.8},
                  {.frame = 250, .gain = 0.4, .rampFrames = 2}},
                 0.4),
       {.minFrames = 1},
       400,
       {}},
      {"light on at once, one frame enough",
       withLight({{.frame = 150, .gain = 1.2, .rampFrames = 1}}, 0.5),
       {.minFrames = 1},
       400,
       {}},
      {"light on in a noisy picture",
       withLight({{.frame = 150, .gain = 1.3, .rampFrames = 3}}, 0.4, {.noise = 4}),
       {},
       400,
       {}},
      // The camera's exposure steps a little: taken out, with no time lost learning.
      {"exposure steps",
       withLight({{.frame = 100, .gain = 1.08},
                  {.frame = 200, .gain = 0.98},
                  {.frame = 300, .gain = 1.06}}),
       {},
       400,
       {}},
      {"walker as the exposure steps",
       withObjects({walker(100)}, withLight({{.frame = 100, .gain = 1.08}})),
       {},
       250,
       {101}},
      // The camera's switch to its black-and-white night picture, and back.
      {"to black and white", night(150, -1, 2), {}, 400, {}},
      {"back to colour", night(0, 150, 2), {}, 400, {}},
  });
}

TEST(MotionDetector, MovingObjectsGiveOneEventEachAtTheFrameExpected) {
  expectEvents({
      // An object walking in: one event, one frame after the first frame it is seen in.
      {"walker", withObjects({walker(100)}), {}, 250, {101}},
      {"walker, one frame enough", withObjects({walker(100)}), {.minFrames = 1}, 250, {100}},
      {"walker, three frames", withObjects({walker(100)}), {.minFrames = 3}, 250, {102}},
      {"walker in a noisy picture", withObjects({walker(100)}, {.noise = 4}), {}, 250, {101}},
      {"walker at dusk",
       withObjects({walker(300)}, withLight({{.frame = 50, .gain = 0.5, .rampFrames = 600}})),
       {},
       450,
       {301}},
      {"walker just after the light",
       withObjects({walker(200)}, withLight({{.frame = 150, .gain = 1.3, .rampFrames = 3}}, 0.5)),
       {},
       350,
       {201}},
      {"walker at night", withObjects({walker(200)}, night(100, -1, 2)), {}, 350, {201}},
      // Areas: motion counts only inside them.
      {"walker in the area",
       withObjects({walker(100, 80)}),
       inAreas({{0, 280, 640, 200}}),
       250,
       {101}},
      {"walker above the area",
       withObjects({walker(100, 10)}),
       inAreas({{0, 280, 640, 200}}),
       250,
       {}},
      {"walker in the second area",
       withObjects({walker(100, 80)}),
       inAreas({{0, 0, 100, 100}, {0, 280, 640, 200}}),
       250,
       {101}},
      {"something moving on the right, area on the left",
       withObjects({{.firstFrame = 100,
                     .x = 100,
                     .y = 40,
                     .dx = 0.5,
                     .dy = 0.5,
                     .width = 20,
                     .height = 20}}),
       inAreas({{0, 0, 320, 480}}),
       300,
       {}},
      // Two walkers: two events when the second comes after the quiet time, one when within.
      {"two walkers apart",
       withObjects({walker(100), walker(400)}),
       {.quietTime = 10s},
       600,
       {101, 401}},
      {"two walkers close",
       withObjects({walker(100), walker(200)}),
       {.quietTime = 10s},
       600,
       {101}},
      {"two walkers, no quiet time",
       withObjects({walker(100), walker(200)}),
       {.quietTime = 0s},
       600,
       {101, 201}},
      // A flash of one frame is no event unless one frame is enough.
      {"one frame only",
       withObjects(
           {{.firstFrame = 100, .lastFrame = 100, .x = 60, .y = 40, .width = 30, .height = 30}}),
       {},
       200,
       {}},
      {"one frame only, one frame enough",
       withObjects(
           {{.firstFrame = 100, .lastFrame = 100, .x = 60, .y = 40, .width = 30, .height = 30}}),
       {.minFrames = 1},
       200,
       {100}},
  });
}

// An object that walks in and stays: one event; once it has been taken into the background
// nothing counts any more and the value is back to quiet; its leaving is motion again.
TEST(MotionDetector, AnObjectThatStaysBecomesBackgroundAndItsLeavingIsMotion) {
  SceneScript script;
  script.objects.push_back({.firstFrame = 100,
                            .stopFrame = 115,
                            .lastFrame = 1800,
                            .x = -12,
                            .y = 50,
                            .dx = 3,
                            .width = 16,
                            .height = 36});
  const SceneRun stayed = runScene(script, {}, 1800);
  EXPECT_EQ(framesText(stayed.events), framesText({101}));
  EXPECT_EQ(stayed.last.value, MotionValue::Quiet);
  EXPECT_EQ(stayed.changedAtEnd, 0);
  const SceneRun left = runScene(script, {}, 1850);
  EXPECT_EQ(framesText(left.events), framesText({101, 1802}));
}

TEST(MotionDetector, TheValueIsMotionFromTheEventUntilTheQuietTimeAfterTheLastMotion) {
  SceneScript script;
  script.objects.push_back(walker(100));  // crosses the frame by frame 160
  SyntheticScene scene(script);
  MotionDetector detector({.quietTime = 5s});
  std::vector<uint8_t> pixels(kWidth * kHeight);
  int lastAbove = -1, quietAgain = -1;
  for (int f = 0; f < 300; ++f) {
    scene.renderGrey(f, pixels.data());
    const FrameVerdict v = detector.feed(frameOf(pixels), frameTime(f));
    EXPECT_EQ(v.threshold, 0.005);
    if (v.score > v.threshold) lastAbove = f;
    if (f >= 101 && v.value == MotionValue::Quiet && quietAgain < 0) quietAgain = f;
    if (f == 101) {
      EXPECT_EQ(v.value, MotionValue::Motion);
    }
  }
  ASSERT_GT(lastAbove, 150);
  EXPECT_EQ(quietAgain, lastAbove + 50);  // 5 s at 10 frames a second
}

// A white object of 16 x 16 appears at (80, 40) of the frame, (320, 160) of the picture, on a clean
// still scene: the score of that frame for several areas. The object's four corners have only
// three changed neighbours and do not count: 252 pixels.
TEST(MotionDetector, AreasInPictureCoordinatesCoverTheFramePixelsTheyTouch) {
  const struct {
    const char* name;
    std::vector<Area> areas;
    double score;
  } cases[] = {
      {"no areas: the whole picture", {}, 252.0 / (kWidth * kHeight)},
      {"exactly the object", {{320, 160, 64, 64}}, 252.0 / 256},
      {"inside pixel edges, touching the same pixels", {{321, 163, 62, 58}}, 252.0 / 256},
      {"twice as wide", {{320, 160, 128, 64}}, 252.0 / 512},
      {"the same area twice", {{320, 160, 128, 64}, {320, 160, 128, 64}}, 252.0 / 512},
      {"overlapping areas", {{320, 160, 64, 64}, {352, 160, 64, 64}}, 252.0 / (24 * 16)},
      {"the left half of the object", {{320, 160, 32, 64}}, 126.0 / 128},
      {"elsewhere", {{0, 0, 100, 100}}, 0},
      {"beyond the picture, clipped", {{320, 160, 10000, 64}}, 252.0 / (80 * 16)},
      {"negative origin, clipped", {{-1000, -1000, 1384, 1224}}, 252.0 / (96 * 56)},
      {"empty rectangles only", {{320, 160, 0, 64}, {320, 160, 64, -5}}, 0},
      {"wholly outside the picture", {{700, 0, 100, 100}}, 0},
  };
  SceneScript script{.noise = 0};
  script.objects.push_back({.firstFrame = 50,
                            .x = 80,
                            .y = 40,
                            .width = 16,
                            .height = 16,
                            .red = 255,
                            .green = 255,
                            .blue = 255});
  SyntheticScene scene(script);
  std::vector<uint8_t> pixels(kWidth * kHeight);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MotionDetector detector({.areas = c.areas});
    FrameVerdict v;
    for (int f = 0; f <= 50; ++f) {
      scene.renderGrey(f, pixels.data());
      v = detector.feed(frameOf(pixels), frameTime(f));
    }
    EXPECT_FALSE(v.learning);
    EXPECT_NEAR(v.score, c.score, 1e-9);
  }
}

TEST(MotionDetector, TheMaskShowsTheMovingObjectAndNothingElse) {
  SceneScript script{.noise = 3};
  script.objects.push_back({.firstFrame = 100,
                            .x = 40,
                            .y = 30,
                            .dx = 2,
                            .width = 20,
                            .height = 30,
                            .red = 255,
                            .green = 255,
                            .blue = 255});
  SyntheticScene scene(script);
  MotionDetector detector;
  std::vector<uint8_t> pixels(kWidth * kHeight);
  for (int f = 0; f <= 110; ++f) {
    scene.renderGrey(f, pixels.data());
    detector.feed(frameOf(pixels), frameTime(f));
  }
  ASSERT_EQ(detector.maskWidth(), kWidth);
  ASSERT_EQ(detector.maskHeight(), kHeight);
  ASSERT_EQ(detector.changedMask().size(), static_cast<size_t>(kWidth * kHeight));
  // At frame 110 the object covers x 60..79, y 30..59. Where it was before shows the scene
  // again, which the background never stopped holding: changed pixels lie in its box only.
  int inside = 0, outside = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t m = detector.changedMask()[y * kWidth + x];
      EXPECT_TRUE(m == 0 || m == 255);
      const bool inBox = x >= 60 && x < 80 && y >= 30 && y < 60;
      (inBox ? inside : outside) += m != 0;
    }
  }
  EXPECT_GT(inside, 20 * 30 * 9 / 10);
  EXPECT_EQ(outside, 0);
}

// The background and noise are learnt again (no event can fire while they are) after a change
// of the frame's size, after a gap in the frames, and when the whole picture changes.
TEST(MotionDetector, ANewSizeAGapOrAWholeNewPictureAreLearntWithoutEvent) {
  SceneScript day{.noise = 2};
  SceneScript night{.noise = 2, .nightFrame = 0};
  SceneScript big{.width = 80, .height = 60, .noise = 2};
  const SyntheticScene dayScene(day), nightScene(night), bigScene(big);
  std::vector<uint8_t> pixels(kWidth * kHeight);
  const struct {
    const char* name;
    const SyntheticScene& after;
    Clock::duration gap;
  } cases[] = {
      {"another size", bigScene, kFrameStep},
      {"a gap of 6 s, the same scene", dayScene, 6s},
      {"a gap of 6 s, the night picture", nightScene, 6s},
      {"the night picture at once", nightScene, kFrameStep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MotionDetector detector;
    Clock::time_point t;
    for (int f = 0; f < 100; ++f) {
      dayScene.renderGrey(f, pixels.data());
      t = frameTime(f);
      detector.feed(frameOf(pixels), t);
    }
    int learntAfter = -1;
    for (int f = 100; f < 250; ++f) {
      c.after.renderGrey(f, pixels.data());
      t += f == 100 ? c.gap : kFrameStep;
      const FrameVerdict v = detector.feed(frameOf(pixels, c.after.width(), c.after.height()), t);
      EXPECT_FALSE(v.event) << f;
      if (f == 100) {
        EXPECT_TRUE(v.learning);
      }
      if (!v.learning && learntAfter < 0) learntAfter = f - 100;
    }
    EXPECT_GE(learntAfter, 5);
    EXPECT_LE(learntAfter, 30);
  }
}

TEST(MotionDetector, AFrameOlderThanTheLastIsIgnored) {
  SceneScript script;
  script.objects.push_back(walker(100));
  SyntheticScene scene(script);
  MotionDetector detector({.minFrames = 1});
  std::vector<uint8_t> pixels(kWidth * kHeight);
  for (int f = 0; f < 100; ++f) {
    scene.renderGrey(f, pixels.data());
    detector.feed(frameOf(pixels), frameTime(f));
  }
  scene.renderGrey(110, pixels.data());
  const FrameVerdict old = detector.feed(frameOf(pixels), frameTime(50));
  EXPECT_FALSE(old.event);
  EXPECT_EQ(old.score, 0);
  // The frame of the walker at its own time fires.
  EXPECT_TRUE(detector.feed(frameOf(pixels), frameTime(110)).event);
}

TEST(MotionDetector, RowPaddingIsNotPartOfThePicture) {
  // The same frames in a buffer with 40 bytes of changing garbage after every row.
  constexpr int kStride = kWidth + 40;
  SceneScript script;
  script.objects.push_back(walker(100));
  SyntheticScene scene(script);
  MotionDetector padded, plain;
  std::vector<uint8_t> pixels(kWidth * kHeight), buffer(kStride * kHeight);
  for (int f = 0; f < 200; ++f) {
    scene.renderGrey(f, pixels.data());
    for (int y = 0; y < kHeight; ++y) {
      std::copy_n(pixels.begin() + y * kWidth, kWidth, buffer.begin() + y * kStride);
      std::fill_n(buffer.begin() + y * kStride + kWidth, 40, static_cast<uint8_t>(f * 37 + y));
    }
    const GreyFrame frame{buffer.data(), kWidth, kHeight, kStride, 640, 480};
    const FrameVerdict a = padded.feed(frame, frameTime(f));
    const FrameVerdict b = plain.feed(frameOf(pixels), frameTime(f));
    ASSERT_EQ(a.score, b.score) << f;
    ASSERT_EQ(a.event, b.event) << f;
  }
}

TEST(MotionDetector, FramesOutsideItsLimitsAreRefused) {
  std::vector<uint8_t> pixels(2048 * 16, 100);
  const GreyFrame bad[] = {
      {nullptr, 160, 120, 160, 640, 480},         // no pixels
      {pixels.data(), 4, 120, 4, 16, 480},        // too narrow
      {pixels.data(), 160, 7, 160, 640, 28},      // too low
      {pixels.data(), 2048, 16, 2048, 2048, 16},  // too wide
      {pixels.data(), 160, 120, 100, 640, 480},   // rows overlap
      {pixels.data(), 160, 120, 160, 100, 480},   // a picture smaller than the frame
  };
  for (const GreyFrame& f : bad) {
    MotionDetector detector;
    EXPECT_THROW(detector.feed(f, Clock::time_point{}), std::invalid_argument) << f.width;
  }
}

TEST(MotionDetector, SettingsOutOfRangeAreBroughtIntoIt) {
  const struct {
    DetectionSettings given;
    double threshold;
    int minFrames;
    std::chrono::milliseconds quietTime;
  } cases[] = {
      {{}, 0.005, 2, 10s},
      {{.threshold = std::numeric_limits<double>::quiet_NaN()}, 0.0001, 2, 10s},
      {{.threshold = -1, .minFrames = 0, .quietTime = -5s}, 0.0001, 1, 0s},
      {{.threshold = 7, .minFrames = 100000, .quietTime = 100h}, 1, 100, 1h},
  };
  for (const auto& c : cases) {
    MotionDetector detector(c.given);
    EXPECT_EQ(detector.settings().threshold, c.threshold);
    EXPECT_EQ(detector.settings().minFrames, c.minFrames);
    EXPECT_EQ(detector.settings().quietTime, c.quietTime);
    detector.setSettings(c.given);
    EXPECT_EQ(detector.settings().minFrames, c.minFrames);
  }
}

// New settings apply from the next frame, without learning the picture again.
TEST(MotionDetector, NewAreasApplyAtTheNextFrame) {
  SceneScript script;
  script.objects.push_back(walker(100, 80));
  SyntheticScene scene(script);
  MotionDetector detector(inAreas({{0, 0, 640, 100}}));
  std::vector<uint8_t> pixels(kWidth * kHeight);
  std::vector<int> events;
  for (int f = 0; f < 200; ++f) {
    if (f == 120) detector.setSettings(inAreas({{0, 280, 640, 200}}));
    scene.renderGrey(f, pixels.data());
    const FrameVerdict v = detector.feed(frameOf(pixels), frameTime(f));
    EXPECT_FALSE(v.learning && f > 20);
    if (v.event) events.push_back(f);
  }
  EXPECT_EQ(framesText(events), framesText({121}));
}

}  // namespace
}  // namespace sw::detection
