// The Annotex program in its own process, registered with --regserver, created by ProgID through
// the broker and calling back into a host object and a shared state of this process; its Image
// object is the real libpixmill.so, loaded in its process through the class-registration file.
#include <dlfcn.h>
#include <fnmatch.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/automation_date.h"
#include "common/class_registry.h"
#include "common/hc_data.h"
#include "image_library/test_images.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"
#include "platform/broker/inproc_server.h"
#include "platform/host/host_object.h"
#include "platform/host/temp_home_for_test.h"

extern char** environ;

namespace sw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr auto kBound = 20s;  // reached only when something is broken

// Starts `program` with one argument and waits, bounded, for its exit status.
int runToEnd(broker::EventLoop& loop, const char* program, const char* argument) {
  std::string arg0 = program, arg1 = argument;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = -1;
  bool ended = false;
  loop.watchChild(pid, [&](int s) {
    status = s;
    ended = true;
  });
  if (!loop.runUntil([&] { return ended; }, kBound)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A home whose class file names the programs as snapwatch-host registers them: Annotex by its
// own --regserver, libpixmill.so by its DllRegisterServer.
struct AnnotexHome {
  explicit AnnotexHome(broker::EventLoop& loop) {
    fs::create_directories(home.path() / "config");
    fs::create_directories(captures);
    ::setenv("SNAPWATCH_HOME", home.path().c_str(), 1);
    ::setenv("SNAPWATCH_CLASSES", classes().c_str(), 1);
    EXPECT_EQ(runToEnd(loop, ANNOTEX_PROGRAM, "--regserver"), 0);
    void* library = ::dlopen(PIXMILL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << ::dlerror();
    if (library) {
      auto registerServer =
          reinterpret_cast<broker::DllRegisterServerFn>(::dlsym(library, "DllRegisterServer"));
      EXPECT_EQ(registerServer(), kInprocOk);
    }
    HostOptions options;
    options.logOutput = [this](std::string_view line) { log.emplace_back(line); };
    host = createHost(home.path(), clock, std::move(options));
    state->gnMsgLevel = 0;
    state->gsTextColor = "black";
    state->gnTextOpacity = 100;
    state->gsBGColor = "white";
    state->gnBGOpacity = 60;
    state->gnNameLoc = 0;
    state->gnDateLoc = -1;
    state->gnTimeLoc = 8;
    state->gnFontSize = 12;
    state->gsCameraName = "Porch";
    state->gnJPGQuality = 90;
  }

  fs::path classes() const { return home.path() / "config" / "classes.reg"; }
  bool logged(const std::string& text) const {
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // The files of the capture folder that the retention step counts as images of "Porch".
  std::vector<std::string> porchImages() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(captures)) {
      const std::string name = e.path().filename().string();
      if (::fnmatch("Porch_*.jpg", name.c_str(), 0) == 0) names.push_back(name);
    }
    return names;
  }

  TempHomeForTest home;
  fs::path captures = home.path() / "html" / "Capture";
  ManualClock clock;
  std::vector<std::string> log;
  std::shared_ptr<HostObject> host;
  std::shared_ptr<hcData> state = std::make_shared<hcData>();
};

// The image as the image library reads it back, through its Image object in this process.
struct ReadBack {
  explicit ReadBack(const fs::path& file) : image(broker::createObject("Pixmill.Image")) {
    callMethod(image, "OpenImageFile", {file.string()});
    width = getProperty(image, "Width").toLong();
    height = getProperty(image, "Height").toLong();
  }
  // 0xRRGGBB; the first read decodes the whole file.
  int32_t pel(int32_t x, int32_t y) { return callMethod(image, "GetPel", {x, y}).toLong(); }
  std::string lastError() { return getProperty(image, "LastError").toText(); }

  ObjectRef image;
  int32_t width = 0, height = 0;
};

// How far apart two colours are, the largest difference of one component.
int distance(int32_t a, int32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16})
    most = std::max(most, std::abs(((a >> shift) & 0xFF) - ((b >> shift) & 0xFF)));
  return most;
}

TEST(AnnotexProcess, RegistersItselfAndEndsWhenItsObjectIsReleased) {
  broker::EventLoop loop;
  AnnotexHome h(loop);
  const auto entry = ClassRegistry(h.classes()).resolve("Annotex.ImageUtil");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->kind, ClassEntry::Kind::LocalServer);
  EXPECT_TRUE(fs::equivalent(entry->server, ANNOTEX_PROGRAM));

  ObjectRef util = broker::createObject("Annotex.ImageUtil");
  const pid_t pid = broker::serverProcessId("Annotex.ImageUtil");
  EXPECT_NE(pid, 0);
  EXPECT_NE(pid, ::getpid());
  // Released and made again at once, as the plug-in replaces a server that has done its work:
  // the new object answers, from a new process.
  util.reset();
  util = broker::createObject("Annotex.ImageUtil");
  EXPECT_NE(broker::serverProcessId("Annotex.ImageUtil"), pid);
  // No such picture: the image library's message is in the log and no thumbnail is written.
  const fs::path missing = h.captures / "Porch_2026-12-13_08-05-09.jpg";
  EXPECT_EQ(callMethod(util, "MakeThumb",
                       {h.host, h.state, missing.string(), (h.captures / "t.jpg").string(),
                        int16_t{200}, int16_t{200}, int16_t{75}, int16_t{9}})
                .toLong(),
            0);
  EXPECT_TRUE(
      h.logged("[Annotex Error] An unexpected error occured in the Grabworks_MakeThumb() "
               "function/subroutine:  [440 - Image library: <File not found, Image File "
               "Open failed> (OpenImageFile " +
               missing.string() + ")]"));
  EXPECT_FALSE(fs::exists(h.captures / "t.jpg"));
  util.reset();
  EXPECT_TRUE(
      loop.runUntil([] { return broker::serverProcessId("Annotex.ImageUtil") == 0; }, kBound));
}

TEST(AnnotexProcess, CaptionsARealCaptureInPlaceAndMakesARealThumbnail) {
  broker::EventLoop loop;
  AnnotexHome h(loop);
  const fs::path capture = h.captures / "Porch_2026-12-13_08-05-09.jpg";
  testing::writeFlatJpeg(capture, 640, 480, 40, 90, 160);
  int32_t flat = 0;
  {
    ReadBack raw(capture);
    flat = raw.pel(320, 240);
  }

  ObjectRef util = broker::createObject("Annotex.ImageUtil");
  EXPECT_TRUE(callMethod(util, "AddOverlay",
                         {h.host, h.state, capture.string(), makeDate({2026, 12, 13, 8, 5, 9})})
                  .isEmpty());
  EXPECT_TRUE(h.logged("[Annotex Debug] Entered AddOverlay"));
  EXPECT_FALSE(h.logged("[Annotex Error]"));
  {
    ReadBack captioned(capture);
    EXPECT_EQ(captioned.width, 640);
    EXPECT_EQ(captioned.height, 480);
    // The name's box in the top-left corner and the time's in the bottom-right one are white
    // at 60 % over the picture; the middle is the picture as it was.
    EXPECT_GT(distance(captioned.pel(4, 4), flat), 60);
    EXPECT_GT(distance(captioned.pel(635, 475), flat), 60);
    EXPECT_LE(distance(captioned.pel(320, 240), flat), 4);
    EXPECT_LE(distance(captioned.pel(320, 4), flat), 4);  // no date caption at the top middle
    EXPECT_EQ(captioned.lastError(), "");                 // a whole, valid JPEG
  }
  EXPECT_THAT(h.porchImages(), ElementsAre(capture.filename().string()));
  EXPECT_EQ(std::distance(fs::directory_iterator(h.captures), fs::directory_iterator()), 1);

  const fs::path thumb = h.home.path() / "html" / "thumbs" / "Porch.jpg";
  EXPECT_EQ(callMethod(util, "MakeThumb",
                       {h.host, h.state, capture.string(), thumb.string(), int16_t{200},
                        int16_t{200}, int16_t{75}, int16_t{9}})
                .toLong(),
            6400480);
  {
    ReadBack small(thumb);
    // ChangeSize(213, 160) keeps the aspect: 480 / (640 / 213) is 159.75, cut to 159.
    EXPECT_EQ(small.width, 213);
    EXPECT_EQ(small.height, 159);
    EXPECT_GT(distance(small.pel(3, 3), flat), 60);  // its name caption
    EXPECT_EQ(small.lastError(), "");
  }
  EXPECT_FALSE(h.logged("[Annotex Error]"));
}

// A writer that stops half way: the file-size limit makes the captioned file's write fail, as
// a full disk does, or, with its signal left at the default, kills the server in the middle of
// the write. Either way the capture stays the raw one, whole.
TEST(AnnotexProcess, ASaveThatStopsHalfWayLeavesTheRawCapture) {
  struct Case {
    const char* what;
    void (*fileTooLarge)(int);
  } cases[] = {
      {"the disk is full", SIG_IGN},
      {"the server is killed", SIG_DFL},
  };
  for (const auto& c : cases) {
    broker::EventLoop loop;
    AnnotexHome h(loop);
    const fs::path capture = h.captures / "Porch_2026-12-13_08-05-09.jpg";
    std::mt19937 noise(7);  // noise compresses badly: the new file is far above the limit
    testing::writeTestJpeg(capture, 640, 480, 3, JCS_RGB, [&](int, int) {
      return std::vector<uint8_t>{static_cast<uint8_t>(noise()), static_cast<uint8_t>(noise()),
                                  static_cast<uint8_t>(noise())};
    });
    const auto raw = readWholeFile(capture);
    ASSERT_TRUE(raw && raw->size() > 64 * 1024) << c.what;

    // The server inherits the limits and the signal's disposition when it starts.
    rlimit fileSize{}, core{};
    ::getrlimit(RLIMIT_FSIZE, &fileSize);
    ::getrlimit(RLIMIT_CORE, &core);
    const rlimit smallFiles{16 * 1024, fileSize.rlim_max}, noCore{0, core.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &smallFiles);
    ::setrlimit(RLIMIT_CORE, &noCore);
    auto* before = ::signal(SIGXFSZ, c.fileTooLarge);
    ObjectRef util = broker::createObject("Annotex.ImageUtil");
    ::signal(SIGXFSZ, before);
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
    ::setrlimit(RLIMIT_CORE, &core);

    std::optional<AutomationError> failure;
    try {
      callMethod(util, "AddOverlay",
                 {h.host, h.state, capture.string(), makeDate({2026, 12, 13, 8, 5, 9})});
    } catch (const AutomationError& e) {
      failure = e;  // the killed server's call fails, and so does the caption not saved
    }
    ASSERT_TRUE(failure) << c.what;
    EXPECT_TRUE(readWholeFile(capture) == raw) << c.what << ": the capture changed";
    EXPECT_THAT(h.porchImages(), ElementsAre(capture.filename().string())) << c.what;
    if (c.fileTooLarge == SIG_IGN) {
      EXPECT_EQ(std::distance(fs::directory_iterator(h.captures), fs::directory_iterator()), 1)
          << c.what;
      EXPECT_TRUE(h.logged("[Annotex Debug] Entered AddOverlay")) << c.what;
      // The caller and the log learn why, in the image library's words.
      EXPECT_EQ(failure->number(), 440) << c.what;
      EXPECT_THAT(failure->description(),
                  AllOf(HasSubstr("Jpeg File Save failed"), HasSubstr(capture.string())))
          << c.what;
      EXPECT_TRUE(h.logged("in the AddOverlay() function/subroutine:  [440 - " +
                           failure->description() + "]"))
          << c.what;
    }
    util.reset();
    EXPECT_TRUE(
        loop.runUntil([] { return broker::serverProcessId("Annotex.ImageUtil") == 0; }, kBound))
        << c.what;
  }
}

// Objects made at once are served by one process, and the end of one leaves the others
// working: the process ends with its last object.
TEST(AnnotexProcess, OneProcessServesEveryObjectUntilTheLastIsReleased) {
  broker::EventLoop loop;
  AnnotexHome h(loop);
  const fs::path capture = h.captures / "Porch_2026-12-13_08-05-09.jpg";
  testing::writeFlatJpeg(capture, 320, 240, 40, 90, 160);

  // Creations that overlap: each is asked for while the others wait on the server's start.
  constexpr int kObjects = 6;
  std::vector<ObjectRef> utils(kObjects);
  int made = 0;
  for (auto& util : utils) {
    loop.post([&util, &made] {
      util = broker::createObject("Annotex.ImageUtil");
      ++made;
    });
  }
  ASSERT_TRUE(loop.runUntil([&] { return made == kObjects; }, kBound));
  const pid_t pid = broker::serverProcessId("Annotex.ImageUtil");
  ASSERT_NE(pid, 0);

  auto thumb = [&](const ObjectRef& util) {
    return callMethod(util, "MakeThumb",
                      {h.host, h.state, capture.string(), (h.captures / "t.jpg").string(),
                       int16_t{200}, int16_t{200}, int16_t{75}, int16_t{9}})
        .toLong();
  };
  for (int i = 0; i < kObjects - 1; ++i) {
    utils[static_cast<size_t>(i)].reset();
    // Each release is served before the next call; the others still answer, from that process.
    EXPECT_EQ(thumb(utils.back()), 3200240) << i;
    EXPECT_EQ(broker::serverProcessId("Annotex.ImageUtil"), pid) << i;
  }
  EXPECT_FALSE(h.logged("[Annotex Error]"));
  // The last release ends the process, and it ends well (the broker logs any other end).
  std::vector<std::string> brokerLines;
  broker::setLogSink([&](std::string_view line) { brokerLines.emplace_back(line); });
  utils.back().reset();
  EXPECT_TRUE(
      loop.runUntil([] { return broker::serverProcessId("Annotex.ImageUtil") == 0; }, kBound));
  broker::setLogSink(nullptr);
  EXPECT_THAT(brokerLines, ::testing::IsEmpty());
}

// Calls that arrive together: each waits on this process (the log, the shared state) and the
// server serves the others meanwhile. Every capture is captioned with its own pixels, every
// thumbnail is made of its own picture.
TEST(AnnotexProcess, CallsThatOverlapKeepToTheirOwnPictures) {
  broker::EventLoop loop;
  AnnotexHome h(loop);
  struct Pair {
    fs::path capture, source, thumb;
    int32_t width, height;
    uint8_t r, g, b;
  };
  constexpr int kPairs = 6;
  std::vector<Pair> pictures;
  for (int i = 0; i < kPairs; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-12-13_08-05-%02d", i);
    const auto shade = static_cast<uint8_t>(20 + 35 * i);
    Pair p{h.captures / ("Porch_" + std::string(stamp) + ".jpg"),
           h.captures / ("Gate_" + std::string(stamp) + ".jpg"),
           h.home.path() / ("thumb" + std::to_string(i) + ".jpg"),
           // Sizes and colours differ from picture to picture.
           320 + 40 * i, 240, shade, static_cast<uint8_t>(255 - shade),
           static_cast<uint8_t>(60 + 20 * i)};
    testing::writeFlatJpeg(p.capture, p.width, p.height, p.r, p.g, p.b);
    testing::writeFlatJpeg(p.source, p.width * 2, p.height * 2, p.b, p.r, p.g);
    pictures.push_back(p);
  }

  ObjectRef util = broker::createObject("Annotex.ImageUtil");
  int answered = 0;
  std::vector<int32_t> thumbResults(kPairs, -1);
  std::vector<std::string> failures;
  for (int i = 0; i < kPairs; ++i) {
    const Pair& p = pictures[static_cast<size_t>(i)];
    loop.post([&, i, p] {
      try {
        callMethod(util, "AddOverlay",
                   {h.host, h.state, p.capture.string(), makeDate({2026, 12, 13, 8, 5, i})});
      } catch (const AutomationError& e) {
        failures.push_back(e.description());
      }
      ++answered;
    });
    loop.post([&, i, p] {
      thumbResults[static_cast<size_t>(i)] =
          callMethod(util, "MakeThumb",
                     {h.host, h.state, p.source.string(), p.thumb.string(), int16_t{100},
                      int16_t{100}, int16_t{75}, int16_t{9}})
              .toLong();
      ++answered;
    });
  }
  ASSERT_TRUE(loop.runUntil([&] { return answered == 2 * kPairs; }, kBound));
  EXPECT_THAT(failures, ::testing::IsEmpty());
  EXPECT_FALSE(h.logged("[Annotex Error]"));

  for (int i = 0; i < kPairs; ++i) {
    SCOPED_TRACE(i);
    const Pair& p = pictures[static_cast<size_t>(i)];
    const int32_t own = (p.r << 16) | (p.g << 8) | p.b;
    {
      ReadBack captioned(p.capture);
      EXPECT_EQ(captioned.width, p.width);
      EXPECT_EQ(captioned.height, p.height);
      EXPECT_LE(distance(captioned.pel(p.width / 2, p.height / 2), own), 4);
      EXPECT_GT(distance(captioned.pel(4, 4), own), 60);  // its name's box
      EXPECT_EQ(captioned.lastError(), "");
    }
    EXPECT_EQ(thumbResults[static_cast<size_t>(i)], p.width * 2 * 10000 + p.height * 2);
    {
      ReadBack small(p.thumb);
      const int32_t source = (p.b << 16) | (p.r << 8) | p.g;
      // The factor is the larger side ratio rounded: the width decides.
      const int32_t factor = static_cast<int32_t>(std::nearbyint(p.width * 2 / 100.0));
      EXPECT_EQ(small.width, p.width * 2 / factor);
      // Its captions are on the left (positions 0 and 6): the right edge shows its picture.
      EXPECT_LE(distance(small.pel(small.width - 3, small.height / 2), source), 4);
    }
  }
}

}  // namespace
}  // namespace sw
