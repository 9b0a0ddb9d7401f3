/*
 * Tests isPictureName against a table of names. The fixture builds a temporary home whose settings
 * file names one porch camera, plus a device list of two cameras and a motion sensor, and uses it
 * to check camera lookup, paging, serving of pictures and thumbnail pruning through
 * PictureLibrary. Each fixture test writes its files into the porch folder with place before
 * creating the library.
 */
#include "platform/host/web/pictures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "common/profile_file.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::web {
namespace {

using ::testing::ElementsAre;

TEST(Pictures, NamesOfACamerasPictures) {
  const struct {
    const char* name;
    bool picture;
  } cases[] = {
      {"Porch_2026-01-02_12-00-00.jpg", true},
      {"Porch_2026-01-02_12-00-00a.jpg", true},
      {"Porch_2026-01-02_12-00-00ab.jpg", true},
      {"Porch_2026-01-02_12-00-00A.jpg", false},
      {"Porch_2026-01-02_12-00-00.jpeg", false},
      {"Porch_2026-01-02_12-00.jpg", false},
      {"Porch_2026-01-02-12-00-00.jpg", false},
      {"Porches_2026-01-02_12-00-00.jpg", false},
      {"Hall_2026-01-02_12-00-00.jpg", false},
      {".Porch_2026-01-02_12-00-00.jpg.tmp", false},
      {"Porch_2026-01-02_12-00-00.jpg/x", false},
      // A second set within the same second, and the images after the 26th.
      {"Porch_2026-01-02_12-00-00~01.jpg", true},
      {"Porch_2026-01-02_12-00-00~12b.jpg", true},
      {"Porch_2026-01-02_12-00-00z00028.jpg", true},
      {"Porch_2026-01-02_12-00-00~01z00031.jpg", true},
      {"Porch_2026-01-02_12-00-00~1.jpg", false},
      {"Porch_2026-01-02_12-00-00~.jpg", false},
      {"Porch_2026-01-02_12-00-00a00028.jpg", false},
  };
  // Every name is checked against "Porch". Uppercase letters, other extensions, a longer prefix, a
  // one-digit set number and a letter followed by digits are all refused.
  for (const auto& c : cases)
    EXPECT_EQ(isPictureName("Porch", c.name), c.picture) << c.name;
}

class PicturesTest : public ::testing::Test {
 protected:
  PicturesTest() {
    std::filesystem::create_directories(home.path() / "config");
    std::filesystem::create_directories(porch);
    ProfileFile ini(home.path() / "config" / "hspi_Snapwatch.ini");
    ini.write("Settings", "CameraDeviceType", "Camera");
    // The entry has the 13 "~"-separated fields that cameras expects, with the porch folder (with
    // a trailing "/") in the 7th and "Porch" in the 8th.
    ini.write("CameraSettings", "Outside Porch Cam",
              "1~4~160~110~128~128~" + porch.string() + "/~Porch~0~50~1~8~0");
    devices.push_back(camera("Outside", "Porch Cam"));
    devices.push_back(camera("Inside", "Hall Cam"));  // no settings: the plug-in's defaults
    // The sensor shares the "Outside" location but has another type, so it never becomes a camera.
    DeviceRecord sensor;
    sensor.location = "Outside";
    sensor.name = "Porch Motion";
    sensor.devTypeString = "Motion Sensor";
    devices.push_back(sensor);
  }
  static DeviceRecord camera(const char* location, const char* name) {
    DeviceRecord d;
    d.location = location;
    d.name = name;
    d.devTypeString = "Camera";
    return d;
  }
  void place(const std::string& name, const std::string& content = "jpeg") {
    std::ofstream(porch / name) << content;
  }

  TempHomeForTest home;
  // Declared after home, so it is initialised from an existing home path; the constructor body
  // then creates the folder.
  std::filesystem::path porch = home.path() / "pics" / "porch";
  std::vector<DeviceRecord> devices;
};

TEST_F(PicturesTest, CamerasTakeTheirFolderAndNameFromThePluginsSettings) {
  PictureLibrary library(home.path());
  const auto cameras = library.cameras(devices);
  ASSERT_EQ(cameras.size(), 2u);
  // The folder keeps the trailing "/" from the settings, so the expected path is built the same
  // way for the comparison.
  EXPECT_EQ(cameras[0], (PictureCamera{"Outside Porch Cam", porch.string() + "/", "Porch"}));
  // The hall camera has no settings entry, so it takes html/Capture under the home and "Frame".
  EXPECT_EQ(cameras[1],
            (PictureCamera{"Inside Hall Cam", home.path() / "html" / "Capture", "Frame"}));
  // The sensor's full name exists among the devices, but its type is not the camera type.
  EXPECT_FALSE(library.camera(devices, "Outside Porch Motion").has_value());
}

TEST_F(PicturesTest, PagesAreNewestFirstAndOnlyPicturesOfTheCamera) {
  // The content "123" gives the 3 bytes checked below. The hall picture and notes.txt are not
  // porch pictures, so the total is 4.
  place("Porch_2026-01-02_12-00-00.jpg", "123");
  place("Porch_2026-01-02_12-00-00a.jpg");
  place("Porch_2026-01-03_08-00-00.jpg");
  place("Porch_2026-01-01_23-59-59.jpg");
  place("Hall_2026-01-04_00-00-00.jpg");
  place("notes.txt");
  PictureLibrary library(home.path());
  const auto camera = *library.camera(devices, "Outside Porch Cam");
  auto first = library.page(camera, 0, 3);
  EXPECT_EQ(first.total, 4u);
  std::vector<std::string> names;
  for (const auto& p : first.pictures)
    names.push_back(p.name);
  // Within the same second the "a" image lists before the plain one, since descending order puts
  // 'a' above '.'.
  EXPECT_THAT(names, ElementsAre("Porch_2026-01-03_08-00-00.jpg", "Porch_2026-01-02_12-00-00a.jpg",
                                 "Porch_2026-01-02_12-00-00.jpg"));
  EXPECT_EQ(first.pictures[2].taken, "2026-01-02 12:00:00");
  EXPECT_EQ(first.pictures[2].bytes, 3u);
  const auto second = library.page(camera, 1, 3);
  ASSERT_EQ(second.pictures.size(), 1u);
  EXPECT_EQ(second.pictures[0].name, "Porch_2026-01-01_23-59-59.jpg");
  // Page 7 of size 3 starts past the four pictures and is empty.
  EXPECT_TRUE(library.page(camera, 7, 3).pictures.empty());

  // A new picture shows at once.
  place("Porch_2026-01-05_00-00-00.jpg");
  // Relies on the folder's time change, or on the 100 ms rule for recent changes, to make names
  // read the folder again after the earlier page calls.
  EXPECT_EQ(library.page(camera, 0, 1).pictures[0].name, "Porch_2026-01-05_00-00-00.jpg");
}

TEST_F(PicturesTest, OnlyThePicturesThemselvesAreServedAndThumbnailsFollowThem) {
  place("Porch_2026-01-02_12-00-00.jpg");
  // Named .jpg but not in the picture pattern, so picture refuses it.
  std::ofstream(porch / "secret.jpg") << "x";
  PictureLibrary library(home.path());
  const auto camera = *library.camera(devices, "Outside Porch Cam");
  EXPECT_TRUE(library.picture(camera, "Porch_2026-01-02_12-00-00.jpg").has_value());
  // A path through "..", a well-formed name with no file behind it, and an empty name are all
  // refused along with the stray file.
  for (const char* name : {"secret.jpg", "../porch/Porch_2026-01-02_12-00-00.jpg",
                           "Porch_2026-01-02_12-00-01.jpg", ""})
    EXPECT_FALSE(library.picture(camera, name).has_value()) << name;

  // Each camera keeps its thumbnails in a folder of its own in the home; those of pictures
  // that are gone are removed when the listing is read again.
  const auto thumb = library.thumbnailPath(camera, "Porch_2026-01-02_12-00-00.jpg");
  // The thumbnail sits two levels below data/thumbs: first the camera's key folder, then the
  // picture name.
  EXPECT_EQ(thumb.parent_path().parent_path(), home.path() / "data" / "thumbs");
  EXPECT_NE(thumb.parent_path(),
            library.thumbnailFolder(*library.camera(devices, "Inside Hall Cam")));
  std::filesystem::create_directories(thumb.parent_path());
  std::ofstream(thumb) << "t";
  // A thumbnail whose picture never existed. This names call is the first read, so the listing
  // differs from the empty kept one and pruning removes it.
  std::ofstream(library.thumbnailPath(camera, "Porch_2026-01-01_00-00-00.jpg")) << "old";
  library.names(camera);
  EXPECT_TRUE(std::filesystem::exists(thumb));
  EXPECT_FALSE(
      std::filesystem::exists(library.thumbnailPath(camera, "Porch_2026-01-01_00-00-00.jpg")));
}

}  // namespace
}  // namespace sw::web
