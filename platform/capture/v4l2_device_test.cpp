// The V4L2 device against a stand-in card at the ioctl seam, and one smoke test against a real
// /dev/video* node when the machine has one.
#include "platform/capture/v4l2_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "common/automation_error.h"
#include "platform/capture/channel_table.h"
#include "platform/capture/testing/decoded_jpeg.h"
#include "platform/capture/testing/fake_v4l2_card.h"
#include "platform/capture/video_device_list.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::capture {
namespace {

using ::testing::HasSubstr;
using testing::FakeCard;
// The description of the error a call raises; "" when it raises none.
template <class F>
std::string errorOf(F&& call) {
  // Runs `call` and turns an AutomationError into its description, so a test can compare a whole
  // message with EXPECT_EQ; an exception of any other type passes through to the test.
  try {
    call();
  } catch (const AutomationError& e) {
    return e.description();
  }
  return "";
}

// A shared_ptr to a card the test owns.
std::shared_ptr<V4l2Io> borrow(FakeCard& card) {
  // The deleter does nothing, so the device never deletes a card that lives in the fixture or on a
  // test's stack; the card must outlive every device built on it.
  return std::shared_ptr<V4l2Io>(&card, [](V4l2Io*) {});
}

class V4l2DeviceTest : public ::testing::Test {
 protected:
  // Builds a device on /dev/video0 whose home is the temporary folder and whose warnings land in
  // `warnings`, with a 320 x 240 frame size, the size levelOf assumes unless a test passes
  // another.
  std::unique_ptr<V4l2Device> make(FakeCard& c, V4l2Settings s = {}) {
    DeviceEnvironment env;
    env.home = home.path();
    env.warn = [this](const std::string& w) { warnings.push_back(w); };
    auto d = std::make_unique<V4l2Device>("/dev/video0", env, s, borrow(c));
    d->setFrameSize(320, 240);
    return d;
  }
  // The grey level of the middle of a JPEG file; -1 when it is not a whole JPEG.
  double levelOf(const std::filesystem::path& p, int width = 320, int height = 240) {
    auto j = capture::testing::decodeJpeg(p);
    if (!j) return -1;
    EXPECT_EQ(j->width, width);
    EXPECT_EQ(j->height, height);
    // Averages the middle half of the picture, x from width/4 to 3*width/4 and y likewise; for 320
    // x 240 that is the box from (80, 60) to (240, 180), so borders are not counted.
    return j->mean(1, width / 4, height / 4, width * 3 / 4, height * 3 / 4);
  }
  // The level a grey frame of `frame` shows after YUV (limited range) or JPEG (full range).
  static double expected(uint64_t frame, uint32_t format) {
    const double y = FakeCard::levelOf(frame);
    // YUYV is stretched from the limited range 16 to 235 to 0 to 255: 16 gives 0, 235 gives 255
    // and 125.5 gives (125.5 - 16) * 255 / 219 = 127.5; an MJPEG level is compared as it is.
    return format == V4L2_PIX_FMT_YUYV ? (y - 16) * 255.0 / 219.0 : y;
  }
  std::filesystem::path file(const char* name) { return home.path() / name; }

  // The temporary home: the device environment and every file a test writes live under it.
  TempHomeForTest home;
  // The default card, which the device list shows with a tuner input and three others; tests that
  // need a different card build their own.
  FakeCard card;
  // Every warning the device reported, in the order reported.
  std::vector<std::string> warnings;
};

// The cases expect codes 1 to 3 to take the first, second and third input that is neither the
// tuner nor S-Video, in index order, so on the bttv list code 2 is input 3 and code 3 has none;
// code 4 finds S-Video and code 0 the input flagged as tuner.
TEST(V4l2Mapping, VideoSourceToInput) {
  const std::vector<VideoInput> bttv = {
      {0, "Television", true}, {1, "Composite1", false}, {2, "S-Video", false}, {3, "Composite3", false}};
  const std::vector<VideoInput> webcam = {{0, "Camera 1", false}};
  const std::vector<VideoInput> noNames = {{0, "Input 1", false}, {1, "Input 2", false}};
  struct Case {
    const std::vector<VideoInput>* inputs;
    int32_t code;
    std::optional<uint32_t> input;
  };
  const Case cases[] = {
      {&bttv, 0, 0},   {&bttv, 1, 1}, {&bttv, 2, 3}, {&bttv, 3, std::nullopt}, {&bttv, 4, 2},
      {&bttv, 5, std::nullopt},  // FM: a radio is a device of its own
      {&bttv, -1, std::nullopt},
      {&webcam, 1, 0}, {&webcam, 0, std::nullopt}, {&webcam, 2, std::nullopt}, {&webcam, 4, std::nullopt},
      {&noNames, 2, 1},
  };
  // Streaming the code makes a failure name its case.
  for (const auto& c : cases)
    EXPECT_EQ(inputForSource(*c.inputs, c.code), c.input) << c.code;
}

TEST(V4l2Mapping, VideoFormatToStandardAndChannelPlans) {
  // Each VideoFormat bit maps to its own V4L2 standard set; a sum of bits gives the union (1 | 8
  // below), while 0 and an unknown bit such as 512 give no standard.
  EXPECT_EQ(standardOfFormat(1), V4L2_STD_NTSC_M);
  EXPECT_EQ(standardOfFormat(2), V4L2_STD_PAL_BG | V4L2_STD_PAL_H | V4L2_STD_PAL_I | V4L2_STD_PAL_DK);
  EXPECT_EQ(standardOfFormat(4), V4L2_STD_SECAM);
  EXPECT_EQ(standardOfFormat(8), V4L2_STD_PAL_M);
  EXPECT_EQ(standardOfFormat(16), V4L2_STD_PAL_N);
  EXPECT_EQ(standardOfFormat(32), V4L2_STD_NTSC_443);
  EXPECT_EQ(standardOfFormat(64), V4L2_STD_PAL_Nc);
  EXPECT_EQ(standardOfFormat(128), V4L2_STD_NTSC_M_JP);
  EXPECT_EQ(standardOfFormat(256), V4L2_STD_PAL_DK);
  EXPECT_EQ(standardOfFormat(1 | 8), V4L2_STD_NTSC_M | V4L2_STD_PAL_M);
  EXPECT_EQ(standardOfFormat(0), 0u);
  EXPECT_EQ(standardOfFormat(512), 0u);

  struct Case {
    const char* table;
    int32_t channel;
    std::optional<int64_t> khz;
  };
  // Channel numbers are not in frequency order (us-cable 4 is below 1, and 95 below 14); the table
  // name matches without regard to case, and a channel the plan lacks, such as us-cable 126 or
  // europe-west 13, or an unknown plan gives no frequency.
  const Case cases[] = {
      {"us-cable", 1, 73250},    {"us-cable", 4, 67250},    {"us-cable", 7, 175250},
      {"us-cable", 14, 121250},  {"us-cable", 23, 217250},  {"us-cable", 95, 91250},
      {"us-cable", 125, 799250}, {"us-cable", 126, std::nullopt},
      {"US-BCAST", 2, 55250},    {"us-bcast", 14, 471250},  {"us-bcast", 1, std::nullopt},
      {"europe-west", 2, 48250}, {"europe-west", 5, 175250}, {"europe-west", 21, 471250},
      {"europe-west", 69, 855250}, {"europe-west", 13, std::nullopt},
      {"japan-bcast", 1, 91250}, {"japan-bcast", 8, 193250}, {"japan-bcast", 62, 765250},
      {"mars", 4, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(channelFrequencyKHz(c.table, c.channel), c.khz) << c.table << " " << c.channel;
}

TEST_F(V4l2DeviceTest, SettingsReachTheCard) {
  auto d = make(card);
  d->set(VideoSetting::Source, 0);        // the tuner
  d->set(VideoSetting::Format, 2);        // PAL B/G/H/I/D/K
  d->set(VideoSetting::Channel, 7);       // us-cable: 175.25 MHz
  d->set(VideoSetting::FineTune, 8);      // + 0.5 MHz
  d->set(VideoSetting::Brightness, 40000);
  d->set(VideoSetting::Contrast, 70000);  // above the card's range
  d->set(VideoSetting::Hue, -5);          // below it
  d->set(VideoSetting::Saturation, 128);
  // Every set before this was only stored; connect sends them to the card, clamping each control
  // to the card's range and warning once for each clamped value.
  d->connect();
  EXPECT_EQ(card.currentInput, 0);
  EXPECT_EQ(card.standard, standardOfFormat(2));
  // The card is tuned in units of 62.5 kHz: 175.25 MHz plus eight fine-tune steps of 62.5 kHz is
  // 175.75 MHz, and 175750000 / 62500 = 2812.
  EXPECT_EQ(card.frequency, (175250000u + 500000u) / 62500u);
  EXPECT_EQ(card.control(V4L2_CID_BRIGHTNESS), 40000);
  EXPECT_EQ(card.control(V4L2_CID_CONTRAST), 65535);
  EXPECT_EQ(card.control(V4L2_CID_HUE), 0);
  EXPECT_EQ(card.control(V4L2_CID_SATURATION), 128);
  EXPECT_THAT(warnings, ::testing::ElementsAre(
                            "v4l2:/dev/video0: Contrast 70000 is outside the card's range 0 to "
                            "65535: set to 65535",
                            "v4l2:/dev/video0: Hue -5 is outside the card's range 0 to 65535: set to 0"));

  // While connected a setting goes to the card at once; the fine tune is bounded.
  d->set(VideoSetting::Channel, 4);
  d->set(VideoSetting::FineTune, -100);
  // FineTune -100 is clamped to -48, and 48 steps of 62.5 kHz are 3 MHz, so channel 4 at 67.25 MHz
  // becomes 64.25 MHz, 1028 units.
  EXPECT_EQ(card.frequency, (67250000u - 3000000u) / 62500u);
  EXPECT_THAT(warnings.back(), HasSubstr("FineTune -100 is outside -48 to 48"));
  d->set(VideoSetting::Brightness, 1000);
  EXPECT_EQ(card.control(V4L2_CID_BRIGHTNESS), 1000);

  // A composite input: the tuner is left alone.
  const uint32_t tuned = card.frequency;
  // Source changes while disconnected and the next connect selects its input; the channel change
  // is kept, yet the card's frequency must not move because the new input is not a tuner.
  d->disconnect();
  d->set(VideoSetting::Source, 4);
  d->set(VideoSetting::Channel, 9);
  d->connect();
  EXPECT_EQ(card.currentInput, 2);  // S-Video
  EXPECT_EQ(card.frequency, tuned);
}

TEST_F(V4l2DeviceTest, WhatAWebcamLacksIsAWarningOnce) {
  FakeCard cam = FakeCard::webcam();
  V4l2Settings s;
  s.channelTable = "mars";
  auto d = make(cam, s);
  d->set(VideoSetting::Source, 0);  // a tuner it does not have
  d->connect();
  d->disconnect();
  d->connect();  // the same warnings are not repeated
  EXPECT_TRUE(d->connected());
  EXPECT_EQ(d->signalStatus(), kSignalGood);
  // UnorderedElementsAre asks for exactly these three, so the second connect, which meets the same
  // gaps, must add nothing.
  EXPECT_THAT(warnings,
              ::testing::UnorderedElementsAre(
                  "v4l2:/dev/video0: no input serves video source 0 (Tuner); the card stays on "
                  "its current input",
                  "v4l2:/dev/video0: the input has no analogue video standard; VideoFormat is "
                  "not used",
                  "v4l2:/dev/video0: the card has no Hue control; Hue is not used"));
  // Brightness was never set on this device, and after two connects the card's control still reads
  // 128.
  EXPECT_EQ(cam.control(V4L2_CID_BRIGHTNESS), 128);
}

TEST_F(V4l2DeviceTest, CaptureWritesTheNewestFrameAtTheSizeAsked) {
  struct Case {
    uint32_t format;
    int32_t width, height;  // asked; the card gives at most 720 x 576
  };
  // Each case uses a new card offering a single layout, so pixelFormat must pick it; 800 x 600 is
  // more than the card's 720 x 576 and checks that the still is scaled to the size asked.
  const Case cases[] = {
      {V4L2_PIX_FMT_YUYV, 320, 240},
      {V4L2_PIX_FMT_MJPEG, 320, 240},  // without Huffman tables, as webcams send
      {V4L2_PIX_FMT_YUYV, 800, 600},   // scaled up from the card's 720 x 576
      {V4L2_PIX_FMT_MJPEG, 640, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    FakeCard k;
    k.formats = {c.format};
    auto d = make(k);
    d->setFrameSize(c.width, c.height);
    d->connect();
    EXPECT_EQ(d->pixelFormat(), c.format);
    k.tick(2);  // two frames waiting: the second is the newest
    d->captureStill(file("a.jpg"), 90);
    // The still must show frame 2, within 3 levels for conversion and JPEG loss.
    EXPECT_NEAR(levelOf(file("a.jpg"), c.width, c.height), expected(2, c.format), 3);
  }
}

TEST_F(V4l2DeviceTest, AfterAPauseTheCaptureWaitsForAFrameTakenNow) {
  auto d = make(card);
  d->connect();
  card.tick(1);
  d->captureStill(file("a.jpg"), 90);
  EXPECT_NEAR(levelOf(file("a.jpg")), expected(1, V4L2_PIX_FMT_YUYV), 3);
  // Idle: the card fills its three free buffers and then drops frames 5 to 10.
  card.tick(10);
  d->captureStill(file("b.jpg"), 90);
  // One frame from the first tick, ten from the second, and a twelfth made while captureStill
  // waits: the still must be that twelfth, not one left queued from the idle time.
  EXPECT_EQ(card.framesMade, 12u);
  EXPECT_NEAR(levelOf(file("b.jpg")), expected(12, V4L2_PIX_FMT_YUYV), 3);
  // The live picture: the newest frame once, then nothing new until the card fills another.
  VideoFrame live;
  // latestFrame gives true only when there is a frame newer than the last one it returned.
  EXPECT_TRUE(d->latestFrame(live));
  EXPECT_EQ(live.width, 320);
  EXPECT_FALSE(d->latestFrame(live));
  card.tick();
  EXPECT_TRUE(d->latestFrame(live));
  // Byte 0 of the pixel at row 120, column 160, the centre of 320 x 240, at three bytes a pixel:
  // (120 * 320 + 160) * 3 = 115680.
  EXPECT_NEAR(live.bgr[(120 * 320 + 160) * 3], expected(13, V4L2_PIX_FMT_YUYV), 3);
}

TEST_F(V4l2DeviceTest, SignalStatus) {
  struct Case {
    const char* what;
    uint32_t status;
    bool framesFlow;
    bool noColourIsPoor;
    int32_t signal;
  };
  // No signal, no horizontal lock and no power each make the signal poor; no colour does so only
  // when noColourIsPoor is set; frames that stop flowing make it poor even with a clean status.
  const Case cases[] = {
      {"a picture", 0, true, true, kSignalGood},
      {"no signal", V4L2_IN_ST_NO_SIGNAL, true, true, kSignalPoor},
      {"no horizontal lock", V4L2_IN_ST_NO_H_LOCK, true, true, kSignalPoor},
      {"no power", V4L2_IN_ST_NO_POWER, true, true, kSignalPoor},
      {"no colour", V4L2_IN_ST_NO_COLOR, true, true, kSignalPoor},
      {"no colour, black and white allowed", V4L2_IN_ST_NO_COLOR, true, false, kSignalGood},
      {"no frame within the bound", 0, false, true, kSignalPoor},
  };
  for (const auto& c : cases) {
    FakeCard k;
    k.inputs[1].status = c.status;
    k.framesFlow = c.framesFlow;
    V4l2Settings s;
    s.noColourIsPoor = c.noColourIsPoor;
    auto d = make(k, s);
    // Before connect the status is poor whatever the card reports.
    EXPECT_EQ(d->signalStatus(), kSignalPoor) << "not connected";
    d->connect();
    EXPECT_EQ(d->signalStatus(), c.signal) << c.what;
  }
}

TEST_F(V4l2DeviceTest, ADeviceThatCannotServeIsAClearErrorAndLeftFree) {
  struct Case {
    const char* what;
    void (*spoil)(FakeCard&);
    const char* message;
  };
  const Case cases[] = {
      {"missing", [](FakeCard& k) { k.present = false; },
       "v4l2:/dev/video0: cannot open: no such device (is it plugged in?)"},
      {"busy at the format", [](FakeCard& k) { k.busyAt = VIDIOC_S_FMT; },
       "v4l2:/dev/video0: cannot set the frame format: the device is busy: another program is "
       "using it"},
      {"busy at the buffers", [](FakeCard& k) { k.busyAt = VIDIOC_REQBUFS; },
       "v4l2:/dev/video0: cannot get frame buffers: the device is busy: another program is using "
       "it"},
      {"busy at the stream", [](FakeCard& k) { k.busyAt = VIDIOC_STREAMON; },
       "v4l2:/dev/video0: cannot start streaming: the device is busy: another program is using "
       "it"},
      {"a metadata node", [](FakeCard& k) { k.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING; },
       "v4l2:/dev/video0 (BT878 video (Hauppauge WinTV)) captures no video: it is another node "
       "of the device (metadata, output or radio); see the device list"},
      {"no layout it reads", [](FakeCard& k) { k.formats = {V4L2_PIX_FMT_SBGGR8}; },
       "v4l2:/dev/video0: the card offers no frame layout this program reads (BA81)"},
  };
  for (const auto& c : cases) {
    FakeCard k;
    c.spoil(k);
    auto d = make(k);
    // connect raises the whole message; afterwards the device is not connected, has closed every
    // descriptor it opened (openCount 0), reports a poor signal and refuses a still.
    EXPECT_EQ(errorOf([&] { d->connect(); }), c.message) << c.what;
    EXPECT_FALSE(d->connected());
    EXPECT_EQ(k.openCount, 0) << c.what;
    EXPECT_EQ(d->signalStatus(), kSignalPoor);
    EXPECT_THAT(errorOf([&] { d->captureStill(file("x.jpg"), 90); }),
                HasSubstr("not connected"));
  }
  // None of the refused stills created the file.
  EXPECT_FALSE(std::filesystem::exists(file("x.jpg")));
}

TEST_F(V4l2DeviceTest, ADeviceUnpluggedAndBackIsCapturedAgain) {
  auto d = make(card);
  d->connect();
  card.tick();
  ASSERT_EQ(d->signalStatus(), kSignalGood);
  // From here the card fails as an unplugged node would; the next status check must see it.
  card.gone = true;
  EXPECT_EQ(d->signalStatus(), kSignalPoor);
  EXPECT_EQ(errorOf([&] { d->captureStill(file("a.jpg"), 90); }),
            "v4l2:/dev/video0: the device is gone");
  EXPECT_FALSE(std::filesystem::exists(file("a.jpg")));
  card.gone = false;
  card.streaming = false;  // the node of the new device knows nothing of the old stream
  d->connect();            // the reconnect of the poor-signal path
  EXPECT_EQ(d->signalStatus(), kSignalGood);
  d->captureStill(file("a.jpg"), 90);
  EXPECT_GT(levelOf(file("a.jpg")), 0);
  d->disconnect();
  // disconnect must close the node and stop the stream it started after the reconnect.
  EXPECT_EQ(card.openCount, 0);
  EXPECT_FALSE(card.streaming);
}

// Several cards at their paths, for the device list.
class Machine final : public V4l2Io {
 public:
  // Cards by the path they answer at; the map does not own them.
  std::map<std::string, FakeCard*> cards;
  int open(const std::string& path, int flags) override {
    auto it = cards.find(path);
    // A path with no card fails with EACCES, which the list reports as permission denied; the
    // video10 entry depends on this.
    if (it == cards.end()) {
      errno = EACCES;
      return -1;
    }
    // The card opens under its own path, and the descriptor is remembered so later calls on it
    // reach the same card.
    const int fd = it->second->open(it->second->path, flags);
    byFd_[fd] = it->second;
    return fd;
  }
  int close(int fd) override { return byFd_.at(fd)->close(fd); }
  int ioctl(int fd, unsigned long r, void* a) override { return byFd_.at(fd)->ioctl(fd, r, a); }
  void* mmap(size_t, int, int64_t) override { return nullptr; }
  int munmap(void*, size_t) override { return 0; }
  int waitFrame(int, int) override { return 0; }

 private:
  // The card behind each descriptor opened here; at() throws on any other descriptor.
  std::map<int, FakeCard*> byFd_;
};

TEST_F(V4l2DeviceTest, TheDeviceListNamesNodesInputsAndSources) {
  const auto dev = home.path() / "dev";
  std::filesystem::create_directories(dev);
  // vbi0 and videoX are not video<N> names and are skipped; the files stay empty because the list
  // reaches the cards through `machine`, not through the files.
  for (const char* n : {"video10", "video0", "video1", "vbi0", "videoX", "video2"})
    std::ofstream(dev / n) << "";
  FakeCard cam = FakeCard::webcam();
  FakeCard meta = FakeCard::webcam();
  meta.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  Machine machine;
  machine.cards = {{(dev / "video0").string(), &card},
                   {(dev / "video1").string(), &cam},
                   {(dev / "video2").string(), &meta}};
  const auto list = listVideoDevices(machine, dev);
  ASSERT_EQ(list.size(), 4u);
  // Sorted by number, video10 comes last; sorted by name it would come before video2.
  EXPECT_EQ(list[3].path, (dev / "video10").string());
  EXPECT_TRUE(list[0].capture);
  EXPECT_EQ(list[0].inputs.size(), 4u);
  // video2 answers as a metadata node: it is listed, but not as a capture node.
  EXPECT_FALSE(list[2].capture);
  // Every node opened to build the list is closed again.
  EXPECT_EQ(card.openCount + cam.openCount + meta.openCount, 0);
  const std::string d = dev.string();
  EXPECT_EQ(formatVideoDeviceList(list),
            d + "/video0  \"BT878 video (Hauppauge WinTV)\" (bttv, PCI:0000:03:00.0)  device string v4l2:" + d + "/video0\n"
            "    input 0: Television  (VideoSource 0, Tuner)\n"
            "    input 1: Composite1  (VideoSource 1, Composite 1)\n"
            "    input 2: S-Video  (VideoSource 4, Svideo)\n"
            "    input 3: Composite3  (VideoSource 2, Composite 2)\n" +
            d + "/video1  \"USB2.0 HD UVC WebCam\" (uvcvideo, PCI:0000:03:00.0)  device string v4l2:" + d + "/video1\n"
            "    input 0: Camera 1  (VideoSource 1, Composite 1)\n" +
            d + "/video2  \"USB2.0 HD UVC WebCam\" (uvcvideo, PCI:0000:03:00.0)  not a capture node\n" +
            d + "/video10: permission denied (the user needs to be in the video group)\n");
  EXPECT_EQ(formatVideoDeviceList({}), "No video devices (/dev/video*) on this machine.\n");
}

// The real thing: the first capture node of this machine (or SNAPWATCH_V4L2_DEVICE), opened
// through libv4l2, one picture taken.
TEST(V4l2RealDevice, SmokeTest) {
  std::string path;
  // A non-empty SNAPWATCH_V4L2_DEVICE picks the node; otherwise the first capture node in number
  // order is used.
  if (const char* chosen = std::getenv("SNAPWATCH_V4L2_DEVICE"); chosen && *chosen) {
    path = chosen;
  } else {
    for (const auto& d : listVideoDevices(*libv4l2Io()))
      if (d.capture && path.empty()) path = d.path;
  }
  if (path.empty())
    GTEST_SKIP() << "SKIPPED: this machine has no V4L2 capture device (/dev/video*); the real-device smoke test did not run";
  TempHomeForTest home;
  DeviceEnvironment env;
  env.home = home.path();
  env.warn = [](const std::string& w) { std::printf("warning: %s\n", w.c_str()); };
  V4l2Device d(path, env, {}, libv4l2Io());
  d.setFrameSize(640, 480);
  d.connect();
  const uint32_t layout = d.pixelFormat();
  // The pixel format is a four-character code, printed as its four bytes.
  std::printf("%s: %s, frames %s %d x %d, signal %d\n", path.c_str(), d.version().c_str(),
              std::string(reinterpret_cast<const char*>(&layout), 4).c_str(), d.cardWidth(),
              d.cardHeight(), d.signalStatus());
  d.captureStill(home.path() / "smoke.jpg", 90);
  auto j = capture::testing::decodeJpeg(home.path() / "smoke.jpg");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->width, 640);
  EXPECT_EQ(j->height, 480);
  d.disconnect();
}

}  // namespace
}  // namespace sw::capture
