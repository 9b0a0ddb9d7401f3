/*
 * Tests AlwaysOnCameras on cameras.ini texts written into a temporary home, and firstPictureMoment
 * on a table of cases. The fixture writes the text and then builds the reader, because the reader
 * takes in the file only when it is constructed.
 */
#include "platform/capture/always_on_cameras.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/host/temp_home_for_test.h"

namespace sw::capture {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class AlwaysOnCamerasTest : public ::testing::Test {
 protected:
  // Creates config first, since the temporary home starts without it.
  AlwaysOnCameras read(const std::string& text) {
    std::filesystem::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config" / "cameras.ini") << text;
    return AlwaysOnCameras(home.path());
  }
  std::vector<std::string> names(const AlwaysOnCameras& cameras) {
    std::vector<std::string> out;
    for (const auto& c : cameras.cameras())
      out.push_back(c.camera);
    return out;
  }
  TempHomeForTest home;
};

TEST_F(AlwaysOnCamerasTest, NoFileNoAlwaysOnCamera) {
  const AlwaysOnCameras cameras(home.path());
  EXPECT_TRUE(cameras.cameras().empty());
  EXPECT_TRUE(cameras.refusals().empty());
  EXPECT_EQ(cameras.find("Porch"), nullptr);
  EXPECT_EQ(cameras.preTrigger("Porch"), std::nullopt);
}

TEST_F(AlwaysOnCamerasTest, NetworkCamerasByDefaultOthersWhenAsked) {
  const auto cameras = read(
      "[Devices]\n"
      "Porch=url:rtsp://admin:pw@cam/live\n"  // default on
      "Clip=url:file:/srv/clip.mkv\n"         // default on: a url: too
      "Drive=url:http://cam2/video.mjpg\n"    // turned off below
      "Hall=v4l2:/dev/video0\n"               // default off
      "Garage=v4l2:/dev/video1\n"             // asked for below
      "Attic=synthetic\n"                     // default off
      "[AlwaysOn]\n"
      "drive=0\n"
      "Garage=1\n"
      "Loft=1\n"  // no [Devices] entry: the synthetic picture
      "[Network]\nFrameTimeoutMs=1500\n"
      "[V4L2]\nFrameTimeoutMs=2500\n");
  // Loft comes last because only [AlwaysOn] names it. "drive=0" turns Drive off despite its case
  // and its url: device.
  EXPECT_THAT(names(cameras), ElementsAre("Porch", "Clip", "Garage", "Loft"));
  ASSERT_NE(cameras.find("PORCH"), nullptr);
  EXPECT_EQ(*cameras.find("porch"),
            (AlwaysOnCamera{"Porch", "url:rtsp://admin:pw@cam/live", 1500}));
  EXPECT_EQ(*cameras.find("garage"), (AlwaysOnCamera{"Garage", "v4l2:/dev/video1", 2500}));
  // Loft has no [Devices] entry, so it gets the synthetic device and, not being v4l2, the
  // [Network] timeout.
  EXPECT_EQ(*cameras.find("Loft"), (AlwaysOnCamera{"Loft", "synthetic", 1500}));
  EXPECT_EQ(cameras.find("Hall"), nullptr);
  // A url: camera with an explicit 0 is not always-on.
  EXPECT_EQ(cameras.find("Drive"), nullptr);
  EXPECT_TRUE(cameras.refusals().empty());
}

TEST_F(AlwaysOnCamerasTest, ACardSharedWithAnotherCameraIsRefused) {
  // A plain file and a symbolic link to it give two device strings that resolve to one node.
  std::filesystem::create_directories(home.path() / "dev");
  const auto node = home.path() / "dev" / "video0";
  std::ofstream(node) << "";
  std::filesystem::create_symlink(node, home.path() / "dev" / "by-id-cam");
  const auto cameras = read(
      "[Devices]\n"
      "Porch=v4l2:" +
      node.string() +
      "\n"
      "Hall=v4l2:" +
      (home.path() / "dev" / "by-id-cam").string() +
      "\n"
      "Yard=v4l2:/dev/video5\n"
      "[AlwaysOn]\nPorch=1\nYard=1\n");
  // The link names the same node as Porch's: Porch cannot have it to itself.
  EXPECT_THAT(names(cameras), ElementsAre("Yard"));
  // Only Porch is refused. Hall shares the node but was not asked for, and Yard's node is named by
  // no one else.
  ASSERT_EQ(cameras.refusals().size(), 1u);
  EXPECT_THAT(cameras.refusals()[0], HasSubstr("Camera \"Porch\" cannot be always-on"));
  EXPECT_THAT(cameras.refusals()[0], HasSubstr("also the device of \"Hall\""));
}

TEST_F(AlwaysOnCamerasTest, PreTriggerEntries) {
  // Entries cover a value in range, a negative, one too large, an empty one and one that is not a
  // number.
  const auto cameras = read("[PreTrigger]\nPorch=500\nHall=-20\nYard=99999\nGarage=\nAttic=abc\n");
  struct Case {
    const char* camera;
    std::optional<int32_t> ms;
  };
  // "abc" reads as 0 yet still counts as given, while the empty Garage and the absent Drive give
  // no value. "porch" matches without regard to case.
  const Case cases[] = {
      {"porch", 500},
      {"Hall", 0},
      {"Yard", kMaxPreTriggerMs},
      {"Garage", std::nullopt},  // empty: not given
      {"Attic", 0},              // not a number
      {"Drive", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cameras.preTrigger(c.camera), c.ms) << c.camera;
}

TEST(FirstPictureMoment, TheTriggerLessThePreTriggerUnlessAnActionComesFirst) {
  const SteadyTime t(std::chrono::seconds(100));
  using std::chrono::milliseconds;
  struct Case {
    std::optional<int32_t> preTrigger;
    bool action;
    std::optional<SteadyTime> moment;
  };
  // Without an action the pre-trigger defaults to 0; with one, only a given pre-trigger yields a
  // moment.
  const Case cases[] = {
      {std::nullopt, false, t},
      {500, false, t - milliseconds(500)},
      {0, false, t},
      // The picture after the action (a light switched on) unless the pre-trigger is given.
      {std::nullopt, true, std::nullopt},
      {0, true, t},
      {300, true, t - milliseconds(300)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(firstPictureMoment(t, c.preTrigger, c.action), c.moment)
        << c.preTrigger.value_or(-1) << " " << c.action;
}

}  // namespace
}  // namespace sw::capture
