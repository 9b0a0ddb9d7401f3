// A motion report through the real processes: the plug-in, the capture server and the
// annotation server, with the image library loaded in the annotation server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "platform/capture/testing/decoded_jpeg.h"
#include "tests/system_for_test.h"

namespace sw::testing {
namespace {

using capture::testing::decodeJpeg;

// The captions are drawn at the top right, over the green colour bar of the synthetic
// picture, so a captioned image shows light pixels where the raw one has none.
void captionTopRight(const std::filesystem::path& home) {
  ProfileFile ini(home / "config" / "hspi_Snapwatch.ini");
  ini.write("Settings", "NameLoc", "2");
  ini.write("Settings", "DateLoc", "5");
  ini.write("Settings", "TimeLoc", "8");
}

bool captioned(const capture::testing::DecodedJpeg& image) {
  // Red in the green bar's corner: the white box blended over it.
  return image.mean(2, image.width - 60, 2, image.width - 2, 20) > 40;
}

// The set's names: "Porch_" and the stamp, then no letter, "a", "b".
void expectOneSet(const std::vector<std::string>& names) {
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  const std::regex form(R"(Porch_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(~\d\d)?([ab]?)\.jpg)");
  std::string letters;
  for (const auto& n : names) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(n, m, form)) << n;
    letters += m[2].str().empty() ? "-" : m[2].str();
  }
  EXPECT_EQ(letters, "-ab");
}

TEST(CaptureChain, AMotionReportGivesASetOfCaptionedImages) {
  DemoHomeSettings settings;
  settings.delayAfterConnectMs = 50;
  settings.msBetweenImages = 100;
  std::filesystem::path home;
  {
    RunningSystem system(settings, captionTopRight);
    home = system.home.path();
    ASSERT_TRUE(system.motionAndWait("Outside Porch Motion"));
    const auto names = system.captures();
    expectOneSet(names);
    for (const auto& n : names) {
      auto image = decodeJpeg(system.captureFolder() / n);
      ASSERT_TRUE(image) << n << " is not a whole JPEG";
      EXPECT_EQ(image->width, 640);
      EXPECT_EQ(image->height, 480);
      EXPECT_TRUE(captioned(*image)) << n;
    }
    EXPECT_EQ(system.lastImage(), (system.captureFolder() / names.back()).string());
    EXPECT_EQ(system.captureStatus(), 0);
    EXPECT_FALSE(system.logged("An unexpected error occured"));
    EXPECT_EQ(system.host->deviceByName("Outside Porch Cam")->status, kDeviceStatusOn);
  }
  // Releasing the plug-in ends it and the servers it started.
  EXPECT_THAT(systemProcesses(home), ::testing::IsEmpty());
}

// The process of `name` among the system's.
pid_t processNamed(const std::filesystem::path& home, const std::string& name) {
  auto pids = processesOfHome(home, {name});
  return pids.empty() ? 0 : pids.front();
}

TEST(CaptureChain, TheCaptureServerKilledInASetIsReplaced) {
  DemoHomeSettings settings;
  settings.delayAfterConnectMs = 50;
  settings.msBetweenImages = 100;
  RunningSystem system(settings, [](const std::filesystem::path& home) {
    ProfileFile(home / "config" / "hspi_Snapwatch.ini").write("Settings", "StatusFailSafe", "1");
    // The first capture hangs long enough to be killed in it.
    ProfileFile(home / "config" / "cameras.ini").write("Synthetic", "CaptureDelayMs", "20000");
  });
  callMethod(system.plugin, "MotionDetected", {"Outside Porch Motion"});
  ASSERT_TRUE(system.waitFor([&] { return system.captureStatus() == 6; }));
  const pid_t grabworks = processNamed(system.home.path(), "Grabworks");
  ASSERT_NE(grabworks, 0);
  ProfileFile(system.home.path() / "config" / "cameras.ini").write("Synthetic", "CaptureDelayMs", "0");
  ::kill(grabworks, SIGKILL);
  ASSERT_TRUE(system.waitFor([&] { return processNamed(system.home.path(), "Grabworks") == 0; }));

  // Requests are refused while the status stays busy, until the fail-safe resets it; the
  // next request gets a new capture server and a whole set.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  const std::string reset = "Camera image taking process has been stuck at busy Status 6";
  while (!system.logged(reset) && std::chrono::steady_clock::now() < deadline) {
    callMethod(system.plugin, "MotionDetected", {"Outside Porch Motion"});
    system.waitFor([&] { return system.logged(reset); }, 300ms);
  }
  ASSERT_TRUE(system.logged(reset));
  ASSERT_TRUE(system.motionAndWait("Outside Porch Motion"));
  EXPECT_TRUE(system.logged("Grabworks is no longer running - a new one is started"));
  expectOneSet(system.captures());
  for (const auto& n : system.captures())
    EXPECT_TRUE(decodeJpeg(system.captureFolder() / n)) << n;
  const pid_t replacement = processNamed(system.home.path(), "Grabworks");
  EXPECT_NE(replacement, 0);
  EXPECT_NE(replacement, grabworks);
}

TEST(CaptureChain, TheAnnotationServerKilledInASaveLeavesNoBrokenImage) {
  DemoHomeSettings settings;
  settings.delayAfterConnectMs = 50;
  settings.imagesToTake = 1;
  settings.width = 4096;  // a large picture: its save takes long enough to be cut
  settings.height = 3072;
  RunningSystem system(settings);
  callMethod(system.plugin, "MotionDetected", {"Outside Porch Motion"});
  // Kill the annotation server as soon as its save has begun writing beside the capture.
  auto saving = [&] {
    for (const auto& n : system.captures())
      if (n.rfind("Porch_", 0) != 0 && n.find("Porch_") != std::string::npos) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!saving() && std::chrono::steady_clock::now() < deadline)
    system.waitFor([] { return false; }, 1ms);
  ASSERT_TRUE(saving()) << ::testing::PrintToString(system.captures());
  const pid_t annotex = processNamed(system.home.path(), "Annotex");
  ASSERT_NE(annotex, 0);
  ::kill(annotex, SIGKILL);
  ASSERT_TRUE(system.waitFor([&] { return system.captureStatus() == 0; }));

  // The capture is there, whole: the raw picture, not a cut one.
  std::vector<std::string> images;
  for (const auto& n : system.captures())
    if (n.rfind("Porch_", 0) == 0) images.push_back(n);
  ASSERT_EQ(images.size(), 1u) << ::testing::PrintToString(system.captures());
  auto image = decodeJpeg(system.captureFolder() / images[0]);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 4096);
}

}  // namespace
}  // namespace sw::testing
