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
struct Picture {
  explicit Picture(const fs::path& file) : image(broker::createObject("Pixmill.Image")) {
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
  EXPECT_EQ(callMethod(util, "MakeThumb",
                       {h.host, h.state, (h.captures / "Porch_d_t.jpg").string(),
                        (h.captures / "t.jpg").string(), int16_t{200}, int16_t{200}, int16_t{75},
                        int16_t{9}})
                .toLong(),
            0);  // no such file: the image object reports it in its LastError only
  EXPECT_FALSE(h.logged("[Annotex Error]"));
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
    Picture raw(capture);
    flat = raw.pel(320, 240);
  }

  ObjectRef util = broker::createObject("Annotex.ImageUtil");
  EXPECT_TRUE(callMethod(util, "AddOverlay",
                         {h.host, h.state, capture.string(), makeDate({2026, 12, 13, 8, 5, 9})})
                  .isEmpty());
  EXPECT_TRUE(h.logged("[Annotex Debug] Entered AddOverlay"));
  EXPECT_FALSE(h.logged("[Annotex Error]"));
  {
    Picture captioned(capture);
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
    Picture small(thumb);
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

    try {
      callMethod(util, "AddOverlay",
                 {h.host, h.state, capture.string(), makeDate({2026, 12, 13, 8, 5, 9})});
    } catch (const AutomationError&) {
      // The killed server's call fails; the full disk's call returns.
    }
    EXPECT_TRUE(readWholeFile(capture) == raw) << c.what << ": the capture changed";
    EXPECT_THAT(h.porchImages(), ElementsAre(capture.filename().string())) << c.what;
    if (c.fileTooLarge == SIG_IGN) {
      EXPECT_EQ(std::distance(fs::directory_iterator(h.captures), fs::directory_iterator()), 1)
          << c.what;
      EXPECT_TRUE(h.logged("[Annotex Debug] Entered AddOverlay")) << c.what;
    }
    util.reset();
    EXPECT_TRUE(
        loop.runUntil([] { return broker::serverProcessId("Annotex.ImageUtil") == 0; }, kBound))
        << c.what;
  }
}

}  // namespace
}  // namespace sw
