// Retention, the last-image record, the capture actions, the camera configuration and the
// preview window's controls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture_server/testing/grabworks_harness.h"
#include "platform/capture/testing/decoded_jpeg.h"
#include "platform/ui/testing/fake_desk.h"

namespace sw::grabworks {
namespace {

using ::testing::ElementsAre;
using testing::GrabworksHarness;
using ::testing::IsEmpty;

// Twelve files "Frame_2026-12-13_08-05-00.jpg" .. "-11.jpg", made in shuffled order.
std::vector<std::string> twelve() {
  std::vector<std::string> names;
  // Each second from 00 to 11 appears once, in an order unlike the names' order, so the
  // expectations below tell a purge by the stamp in the name apart from a purge by the order the
  // files were made in. With keep 10, creation order would purge 07 and 02, but the cases expect
  // 00 and 01.
  for (int s : {7, 2, 11, 0, 5, 9, 1, 3, 10, 4, 8, 6}) {
    char name[64];
    // The prefix "Frame_2026-12-13_08-05-" is 23 characters long, so the two-digit seconds sit at
    // offset 23; the case loop reads them back with substr(23, 2).
    std::snprintf(name, sizeof name, "Frame_2026-12-13_08-05-%02d.jpg", s);
    names.push_back(name);
  }
  return names;
}

TEST(Retention, TheNewestAreKept) {
  struct Case {
    const char* what;
    int16_t keep;
    size_t files;
    std::vector<std::string> purged;  // seconds of the purged files, in order
  };
  // Each case purges the files count minus keep, oldest stamp first. For example, 12 files with
  // keep 10 purge 00 and 01, keep 0 purges all 3, and a negative keep purges none.
  const Case cases[] = {
      {"twelve, keep ten", 10, 12, {"00", "01"}},
      {"exactly ten", 10, 10, {}},
      {"none at all", 10, 0, {}},
      {"keep none", 0, 3, {"00", "01", "02"}},
      {"a negative count keeps all", -1, 3, {}},
  };
  for (const auto& c : cases) {
    GrabworksHarness h;
    h.module->holdObjects(h.host, h.state, h.annotation);
    auto names = twelve();
    // Only the first `files` of 00..11, in shuffled order of creation.
    std::vector<std::string> made;
    for (const auto& n : names)
      if (std::stoi(n.substr(23, 2)) < static_cast<int>(c.files)) made.push_back(n);
    h.makeFiles(made);
    // This adds another camera's picture and a non-JPEG file under the same prefix. Neither may be
    // purged, and both stay in the count checked below as the "+ 2".
    h.makeFiles({"Garage_2026-12-13_08-00-00.jpg", "Frame_notes.txt"});
    h.gb().gnNumberOfImagesToKeep = c.keep;
    h.module->TrimFiles();

    std::vector<std::string> purged;
    for (const auto& m : h.messages("Grabworks Debug"))
      if (m.rfind("Purging file ", 0) == 0) purged.push_back(m.substr(36, 2));
    EXPECT_EQ(purged, c.purged) << c.what;
    EXPECT_EQ(h.files().size(), made.size() - c.purged.size() + 2) << c.what;
    EXPECT_TRUE(std::filesystem::exists(h.captureFolder() / "Garage_2026-12-13_08-00-00.jpg"));

    const bool sorted = !c.purged.empty();
    // The sort message is expected only in cases that purge something. "exactly ten" and "keep
    // none of zero" log no sort.
    EXPECT_EQ(h.logged("Grabworks Debug", "Start Sort ..."), sorted) << c.what;
    EXPECT_EQ(h.loggedStartingWith("Checking image files "), 1u);
    EXPECT_EQ(h.loggedStartingWith("Searching for "), 1u);
    // With no Frame pictures, the two extra files do not count, so the done message is not logged.
    EXPECT_EQ(h.loggedStartingWith("Done Checking image files "), c.files ? 1u : 0u) << c.what;
    std::vector<int> expected = {9};
    // The traced status writes are 9 alone, or 9, 10, 11 when the trim sorts.
    if (sorted) expected = {9, 10, 11};
    EXPECT_EQ(std::vector<int>(h.state->statuses.begin(), h.state->statuses.end()), expected);
  }
}

// Only the camera's own pictures count and are purged: its capture name, "_", a stamp with its
// suffix and letter. Never another camera's whose name starts the same, a user's file, a
// picture still being written; "*" and "?" in a capture name are characters like any other.
TEST(Retention, CountsOnlyTheCamerasOwnPictures) {
  const std::vector<std::string> folder = {
      "Porch_2026-12-13_08-05-00.jpg",     // Porch, the oldest
      "Porch_2026-12-13_08-05-00a.jpg",    //
      "Porch_2026-12-13_08-05-00~01.jpg",  // a second set in that second
      "Porch_2026-12-13_08-05-00~01z00028.jpg",
      "Porch_2026-12-13_08-06-00.jpg",          // Porch, the newest
      "Porch_Back_2026-12-13_08-00-00.jpg",     // camera "Porch_Back"
      "Porch_East_2026-12-13_08-00-00.jpg",     // camera "Porch_East"
      "Porch_backup.jpg",                       // the user's
      "Porch_2026-12-13.jpg",                   //
      "porch_2026-12-13_08-00-00.jpg",          // another letter case
      ".Porch_2026-12-13_08-07-00.jpg.Ab12Cd",  // being written
      "*_2026-12-13_08-00-00.jpg",              // camera "*"
      "Cam?_2026-12-13_08-00-00.jpg",           // camera "Cam?"
      "Cam1_2026-12-13_08-00-00.jpg",           // camera "Cam1"
  };
  // Keep 1 for Porch leaves only its 08-06-00 picture. The four from 08-05-00 are purged in name
  // order, including the suffixed sets. Keep 5 is more than Porch's five pictures, so nothing
  // goes.
  const struct {
    const char* captureName;
    int16_t keep;
    std::vector<std::string> purged;
  } cases[] = {
      {"Porch",
       1,
       {"Porch_2026-12-13_08-05-00.jpg", "Porch_2026-12-13_08-05-00a.jpg",
        "Porch_2026-12-13_08-05-00~01.jpg", "Porch_2026-12-13_08-05-00~01z00028.jpg"}},
      {"Porch", 5, {}},
      {"Porch_Back", 0, {"Porch_Back_2026-12-13_08-00-00.jpg"}},
      {"*", 0, {"*_2026-12-13_08-00-00.jpg"}},
      {"Cam?", 0, {"Cam?_2026-12-13_08-00-00.jpg"}},
      {"Porch_*", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.captureName);
    GrabworksHarness h;
    h.module->holdObjects(h.host, h.state, h.annotation);
    h.makeFiles(folder);
    h.gb().gsCaptureFileName = c.captureName;
    h.gb().gnNumberOfImagesToKeep = c.keep;
    h.module->TrimFiles();
    std::vector<std::string> purged;
    for (const auto& m : h.messages("Grabworks Debug"))
      if (m.rfind("Purging file ", 0) == 0) purged.push_back(m.substr(13));
    EXPECT_EQ(purged, c.purged);
    EXPECT_EQ(h.files().size(), folder.size() - c.purged.size());
    for (const auto& name : c.purged)
      EXPECT_FALSE(std::filesystem::exists(h.captureFolder() / name)) << name;
    // The search message shows the pattern as the folder, a slash, the capture name and "_*.jpg",
    // written literally even when the name holds wildcards.
    EXPECT_TRUE(h.logged("Grabworks Debug", std::string("Searching for ") +
                                                h.captureFolder().string() + "/" + c.captureName +
                                                "_*.jpg"));
  }
}

// A capture name that leads out of the capture folder purges nothing, with its report.
TEST(Retention, ACaptureNameOutsideTheFolderPurgesNothing) {
  // The capture folder is html/Capture, so "../Porch" would reach the picture made in html. ".."
  // and "a/b" also name something outside the folder.
  for (const char* name : {"../Porch", "..", "a/b"}) {
    SCOPED_TRACE(name);
    GrabworksHarness h;
    h.module->holdObjects(h.host, h.state, h.annotation);
    std::filesystem::create_directories(h.home.path() / "html" / "elsewhere");
    std::ofstream(h.home.path() / "html" / "Porch_2026-12-13_08-00-00.jpg") << "x";
    h.gb().gsCaptureFileName = name;
    h.gb().gnNumberOfImagesToKeep = 0;
    h.module->TrimFiles();
    EXPECT_TRUE(std::filesystem::exists(h.home.path() / "html" / "Porch_2026-12-13_08-00-00.jpg"));
    EXPECT_EQ(h.loggedStartingWith("Purging file "), 0u);
    // Exactly one error report is expected for each refused name.
    EXPECT_EQ(h.messages("Grabworks Error").size(), 1u);
  }
}

TEST(Retention, KeepNoneDeletesTheImagesJustTaken) {
  GrabworksHarness h;
  h.gb().gnNumberOfImagesToKeep = 0;
  // The harness sets three images per set, so with keep 0 all three pictures just taken are
  // purged.
  h.runSet();
  EXPECT_THAT(h.files(), IsEmpty());
  EXPECT_EQ(h.loggedStartingWith("Purging file "), 3u);
}

TEST(LastImage, RecordedWithTheProcessReport) {
  for (int32_t level : {0, 1, 2}) {
    GrabworksHarness h;
    h.gb().gnMsgLevel = level;
    // Sizes are in bytes and the report shows KiB. 6 MiB + 512 bytes prints as 6144.5, 3 MiB as
    // 3072 and 1 KiB as 1, and bash is left out of the report.
    h.processes = {{"bash", 4096},
                   {"Grabworks", 6 * 1024 * 1024 + 512},
                   {"Annotex", 3072 * 1024},
                   {"hspi_Snapwatch", 1024}};
    h.module->holdObjects(h.host, h.state, h.annotation);
    h.module->gsLastImageFile = "/home/cap/Frame_2026-12-13_08-05-09b.jpg";
    h.module->UpdateLastImageTaken();
    // The full path of the last image is stored in the ini under Thumbs/LastImageName at every
    // message level.
    EXPECT_EQ(h.ini("Thumbs", "LastImageName"), "/home/cap/Frame_2026-12-13_08-05-09b.jpg");
    const auto report = h.messages("Process info");
    // The process report appears at message levels 0 and 1 and is absent at level 2.
    if (level <= 1) {
      EXPECT_THAT(report,
                  ElementsAre("Grabworks - 6144.5 | Annotex - 3072 | hspi_Snapwatch - 1 | "));
    } else {
      EXPECT_THAT(report, IsEmpty());
    }
  }
  // The real process list has this process under its own name.
  bool self = false;
  for (const auto& p : readProcessList())
    self |= p.name.rfind("capture_server", 0) == 0 && p.residentBytes > 0;
  EXPECT_TRUE(self);
}

TEST(CaptureActions, PreAndPostCapture) {
  struct Case {
    const char* what;
    bool cameraProvided;
    const char* preType;
    const char* postType;
    // Each list holds the first argument of every Run or TriggerEvent call, in order.
    std::vector<std::string> run, triggered;
    bool status4;
  };
  // "S" runs the pre-capture name through Run and the post-capture one through the host event. "E"
  // triggers both names as events. Lower-case types match neither, and without a camera nothing
  // runs and status 4 is never written.
  const Case cases[] = {
      {"scripts", true, "S", "S", {"pre.sh"}, {"Snapwatch_PostEvent"}, true},
      {"events", true, "E", "E", {}, {"pre.sh", "post.sh"}, true},
      {"lower case runs nothing", true, "s", "e", {}, {}, true},
      {"no camera provided", false, "S", "S", {}, {}, false},
  };
  for (const auto& c : cases) {
    GrabworksHarness h;
    h.gb().gnNumberOfImagesToTake = 1;
    h.gb().gbCameraProvided = c.cameraProvided;
    h.gb().gsPreCaptureName = "pre.sh";
    h.gb().gsPreCaptureType = c.preType;
    h.gb().gsPostCaptureName = "post.sh";
    h.gb().gsPostCaptureType = c.postType;
    h.runSet();
    EXPECT_EQ(h.host->members("Run"), c.run) << c.what;
    EXPECT_EQ(h.host->members("TriggerEvent"), c.triggered) << c.what;
    const auto& s = h.state->statuses;
    EXPECT_EQ(std::count(s.begin(), s.end(), 4), c.status4 ? 1 : 0) << c.what;
    EXPECT_EQ(s.back(), 0);
  }
  {
    // The post-capture script runs through the host event, set up on every run.
    GrabworksHarness h;
    h.gb().gnNumberOfImagesToTake = 1;
    h.gb().gbCameraProvided = true;
    h.gb().gsPostCaptureName = "post.sh";
    h.gb().gsPostCaptureType = "S";
    h.runSet();
    // The post-capture event is created once per run, named "Snapwatch_PostEvent", with the script
    // name stored on the record.
    EXPECT_EQ(h.host->members("NewEvent"), std::vector<std::string>{"Snapwatch_PostEvent"});
    ASSERT_EQ(h.realHost->store().events().size(), 1u);
    const EventRecord& e = h.realHost->store().events()[0];
    EXPECT_EQ(e.name, "Snapwatch_PostEvent");
    EXPECT_EQ(e.misc, 16);
    EXPECT_EQ(e.misc2, 8);
    EXPECT_EQ(e.scripts, "post.sh");
  }
  {
    // A failing post-capture action is reported; the set still ends with status 0.
    GrabworksHarness h;
    h.gb().gnNumberOfImagesToTake = 1;
    h.gb().gbCameraProvided = true;
    h.gb().gsPostCaptureName = "post.sh";
    h.gb().gsPostCaptureType = "S";
    // Creating the event raises error 5 from the spy, so the set must log the error and still end
    // with status 0.
    h.host->failing = {"NewEvent"};
    h.runSet();
    EXPECT_TRUE(h.logged("Grabworks Error",
                         "An unexpected error occured in the CheckPostProcess() "
                         "function/subroutine:  [5 - Invalid procedure call or argument]"));
    EXPECT_EQ(h.state->statuses.back(), 0);
  }
}

TEST(CameraConfiguration, SettingsReachTheControlAndThePreview) {
  GrabworksHarness h;
  h.gb().gnVideoFormat = 3;
  h.gb().gnTunerFormat = 0;
  h.gb().gnVideoSource = 5;
  h.gb().gnChannel = 12;
  h.gb().glFineTune = -3;
  h.gb().gnMsgLevel = 1;
  // One picture request applies the configured format, source and fine tune to the control. The
  // channel goes to the device, and the request locks the format and applies the settings.
  h.takePicture();
  auto& control = *h.window()->oWinTv;
  using capture::VideoSetting;
  EXPECT_EQ(control.setting(VideoSetting::Format), 3);
  EXPECT_EQ(control.setting(VideoSetting::Source), 5);
  EXPECT_EQ(control.setting(VideoSetting::FineTune), -3);
  EXPECT_EQ(control.device().get(VideoSetting::Channel), 12);
  EXPECT_EQ(control.FormatLock, 1);
  EXPECT_EQ(control.ApplySettings, 1);
  // This message carries the "Debug Level 2" type yet is logged at message level 1. The
  // brightness, contrast and saturation come from the harness defaults.
  EXPECT_TRUE(h.logged("Grabworks Debug Level 2",
                       "Camera Settings: Brightness-160  Contrast-110  Saturation-128  "
                       "Video Source-5  Channel-12"));
  // Mode 0: the display boxes are left alone.
  EXPECT_EQ(h.window()->txtVFormat.text(), "");

  h.gb().gnMode = 1;
  h.gb().gnMsgLevel = 2;
  // Mode 1 fills the display boxes: tuner format 0 shows "NONE", source 5 shows "FM", and the
  // camera name and image count come from the harness.
  h.window()->ResetCameraConfig();
  EXPECT_EQ(h.window()->txtVFormat.text(), "");  // two bits: no name
  EXPECT_EQ(h.window()->txtTFormat.text(), "NONE");
  EXPECT_EQ(h.window()->txtVSource.text(), "FM");
  EXPECT_EQ(h.window()->txtChannel.text(), "12");
  EXPECT_EQ(h.window()->txtFineTune.text(), "-3");
  EXPECT_EQ(h.window()->txtCamerName.text(), "Porch");
  EXPECT_EQ(h.window()->txtNbrToTake.text(), "3");
  // The count stays at 1 from the earlier request, so the reset at level 2 logs no settings line.
  EXPECT_EQ(h.loggedStartingWith("Camera Settings: "), 1u);  // not at level 2
}

TEST(PreviewWindow, OpensWithTheCamerasAndLaysOutTheControls) {
  GrabworksHarness h;
  h.gb().gnMode = 1;
  h.gb().gnWidth = 320;
  h.gb().gnHeight = 240;
  // The empty first entry becomes the prompt at the top of the camera list.
  h.capture->ShowCapPreview(h.host, h.state, h.annotation,
                            std::vector<std::string>{"", "Porch", "Garage"});
  auto w = h.window();
  ASSERT_NE(w, nullptr);
  std::vector<std::string> cameras;
  for (const auto& item : w->cboCameras.items())
    cameras.push_back(item.text);
  EXPECT_THAT(cameras, ElementsAre("Select Camera to Switch to", "Porch", "Garage"));
  EXPECT_EQ(w->cboCameras.listIndex(), 0);
  EXPECT_TRUE(w->visible());
  EXPECT_TRUE(h.gb().gbCapPreviewLoaded);
  // The got-focus handling configured and connected the camera.
  EXPECT_TRUE(h.logged("Grabworks Debug Level 2", "WinTV got Focus - Setting Camera parameters"));
  EXPECT_TRUE(w->oWinTv->device().connected());
  // The picture site is 320 pixels at 15 units each, which gives 4800. The same scale turns 160 x
  // 120 into 2400 x 1800 in the next test.
  EXPECT_EQ(w->oWinTv->site().Width, 4800);
  // The width is the buttons frame's 8700, which is wider than the 4800 picture site. The height
  // is 1320 above the picture, plus 240 x 15 = 3600, plus 480 below, giving 5400.
  EXPECT_EQ(w->form().width(), 8700);
  EXPECT_EQ(w->form().height(), 5400);
  EXPECT_EQ(w->frameButtons.left(), 0);
  EXPECT_TRUE(h.logged("Grabworks Debug", "CapPreview Form Loaded"));
  EXPECT_TRUE(h.logged("Grabworks Debug", "WinTV OCX version scripted 1"));
}

// The window as the host's pages show it: its controls where the window has them, the live
// picture as JPEG, its events.
TEST(PreviewWindow, OnTheHostsPages) {
  GrabworksHarness h;
  ui::testing::FakeDesk desk;
  ui::testing::DeskWindows windows(desk);
  // The windows are attached to the host so the shown window and its events go through the fake
  // desk.
  h.realHost->setWindows(&windows);
  h.gb().gnMode = 1;
  h.capture->ShowCapPreview(h.host, h.state, h.annotation, {"", "Porch", "Garage"});
  auto shown = desk.window("Snapwatch CapPreview");
  ASSERT_NE(shown, nullptr);
  const struct {
    const char* name;
    int left, top, width, height;
  } places[] = {
      {"frameButtons", 0, 120, 8700, 1200},  // the window's least width: the frame's
      {"txtCamerName", 720, 480, 3135, 285}, {"btnCapture", 7560, 360, 1095, 375},
      {"btnOk", 7560, 800, 1095, 375},       {"oWinTv", 120, 1320, 2400, 1800},  // 160 x 120 pixels
  };
  for (const auto& p : places) {
    const auto& c = shown->control(p.name);
    EXPECT_EQ(c["left"], p.left) << p.name;
    EXPECT_EQ(c["top"], p.top) << p.name;
    EXPECT_EQ(c["width"], p.width) << p.name;
    EXPECT_EQ(c["height"], p.height) << p.name;
  }
  EXPECT_EQ(shown->state["width"], 8700);
  // With 160 x 120 this is 1320 + 1800 + 480 = 3600 units high. The width stays the frame's 8700.
  EXPECT_EQ(shown->state["height"], 3600);
  EXPECT_EQ(shown->control("btnOk")["container"], "frameButtons");
  EXPECT_EQ(shown->control("lblStatus")["visible"], false);
  EXPECT_EQ(shown->control("txtCamerName")["text"], "Porch");
  EXPECT_EQ(shown->control("cboCameras")["items"][2]["text"], "Garage");

  // The live picture: each one newer, at the capture size.
  auto w = h.window();
  std::vector<std::string> frames;
  uint64_t after = 0;
  for (int i = 0; i < 2; ++i) {
    // VideoFrame takes the control name and the last stamp seen, and answers the newer stamp and
    // the picture as JPEG bytes.
    auto frame = callMethod(w->formObject(), "VideoFrame", {"oWinTv", static_cast<double>(after)})
                     .toTextArray();
    ASSERT_EQ(frame.size(), 2u);
    EXPECT_GT(std::stoull(frame[0]), after);
    after = std::stoull(frame[0]);
    auto picture = capture::testing::decodeJpegBytes(frame[1]);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 160);
    EXPECT_EQ(picture->height, 120);
    frames.push_back(frame[1]);
  }
  // Two calls in a row must give different pictures.
  EXPECT_NE(frames[0], frames[1]);

  // The close box: the message over the window, which stays.
  desk.send("Snapwatch CapPreview", {ui::UiEvent::Type::Close});
  EXPECT_THAT(desk.boxTexts(), ElementsAre("Please click the OK button"));
  EXPECT_NE(desk.window("Snapwatch CapPreview"), nullptr);
  // Another camera chosen in the list.
  desk.send("Snapwatch CapPreview", {ui::UiEvent::Type::Select, "cboCameras", -1, "", 2});
  EXPECT_EQ(h.sink->count("CapCameraSwitch"), 1u);
  // Ok: the window goes from the pages.
  desk.send("Snapwatch CapPreview", {ui::UiEvent::Type::Click, "btnOk"});
  EXPECT_EQ(desk.window("Snapwatch CapPreview"), nullptr);
  EXPECT_EQ(h.sink->count("CapPreviewDone"), 1u);
  // The desk and its windows are destroyed before the harness, so the host must drop the pointer
  // to them here.
  h.realHost->setWindows(nullptr);
}

TEST(PreviewWindow, OnlyInPreviewMode) {
  GrabworksHarness h;
  // The harness leaves the mode at 0, so no preview window is made.
  h.capture->ShowCapPreview(h.host, h.state, h.annotation, {"", "Porch"});
  EXPECT_EQ(h.window(), nullptr);
}

TEST(PreviewWindow, TheButtons) {
  GrabworksHarness h;
  h.gb().gnMode = 1;
  h.capture->ShowCapPreview(h.host, h.state, h.annotation, {"", "Porch", "Garage"});
  auto w = h.window();

  // Capture while busy: refused with the status and its time.
  h.gb().gnStatus = 5;
  // The refusal message gives the busy status together with the time it was set.
  h.gb().gdtLastStatus = makeDate({2026, 12, 13, 8, 0, 0});
  w->btnCapture_Click();
  EXPECT_TRUE(h.logged("Grabworks Info",
                       "Camera image taking process is still busy (Status 5 set at 2026-12-13 "
                       "08:00:00).  Snap request for camera Ignored"));
  EXPECT_TRUE(h.device.captures.empty());

  // "3 cats" takes three; the driver is not connected again, no pre-capture action.
  h.gb().gnStatus = 0;
  h.gb().gbCameraProvided = true;
  h.gb().gsPreCaptureName = "pre.sh";
  h.gb().gsPreCaptureType = "S";
  // The leading number of "3 cats" is taken as the count. The pre-capture action is set up here
  // only to show that a preview capture does not run it.
  w->txtNbrToTake.setText("3 cats");
  const int connects = h.device.connects;
  h.state->statuses.clear();
  w->btnCapture_Click();
  EXPECT_FALSE(w->btnOk.enabled());
  EXPECT_EQ(w->lblStatus.text(), "Capturing Image 1");
  // This advances the virtual timers by 2 seconds in 100 ms steps so the whole set of three can
  // finish.
  for (int i = 0; i < 20; ++i)
    h.advance(100);
  EXPECT_EQ(h.device.captures.size(), 3u);
  EXPECT_EQ(h.device.connects, connects);
  EXPECT_THAT(h.host->members("Run"), IsEmpty());
  // Taking a count from the box sets the override flag, and the trace starts at status 1 and ends
  // at 0.
  EXPECT_TRUE(h.gb().gbOverRideNbrImages);
  EXPECT_EQ(h.state->statuses.front(), 1);
  EXPECT_EQ(h.state->statuses.back(), 0);
  EXPECT_TRUE(w->btnOk.enabled());
  EXPECT_FALSE(w->lblStatus.visible());
  EXPECT_TRUE(w->oWinTv->device().connected());  // a preview set leaves the driver connected

  // An empty box takes one.
  w->txtNbrToTake.setText("");
  w->btnCapture_Click();
  for (int i = 0; i < 20; ++i)
    h.advance(100);
  // An empty count box takes a single image, bringing the total from 3 to 4.
  EXPECT_EQ(h.device.captures.size(), 4u);

  // The camera list: the first entry does nothing, another asks for the switch.
  w->cboCameras.setListIndex(0);
  EXPECT_TRUE(h.sink->calls.empty());
  w->cboCameras.setListIndex(2);
  EXPECT_TRUE(h.logged("Grabworks Debug Level 2", "Request to switch to camera Garage"));
  ASSERT_EQ(h.sink->count("CapCameraSwitch"), 1u);
  EXPECT_EQ(h.sink->calls.back().args.at(0).toText(), "Garage");
  // The switch request disconnects the camera.
  EXPECT_FALSE(w->oWinTv->device().connected());

  // Reset Camera writes status 0; Connect connects again; the close box is refused.
  h.gb().gnStatus = 9;
  w->btnReset_Click();
  EXPECT_EQ(h.gb().gnStatus, 0);
  w->btnConnect_Click();
  EXPECT_TRUE(w->oWinTv->device().connected());
  w->closeRequested();
  // No windows are attached to the host, so the refusal box is answered OK and logged as a
  // warning, and the window stays visible.
  EXPECT_TRUE(h.logged("Host Warning",
                       "Message box \"Snapwatch CapPreview\": Please click the OK button (answered "
                       "OK: no one can see it)"));
  EXPECT_TRUE(w->visible());
  w->btnDisconnect_Click();
  EXPECT_FALSE(w->oWinTv->device().connected());

  // Ok: disconnected, status 0, hidden, CapDone.
  w->btnConnect_Click();
  h.gb().gnStatus = 3;
  // Ok disconnects, writes status 0 over the 3 set above, hides the window and tells the sink
  // once.
  w->btnOk_Click();
  EXPECT_FALSE(w->oWinTv->device().connected());
  EXPECT_EQ(h.gb().gnStatus, 0);
  EXPECT_FALSE(w->visible());
  EXPECT_EQ(h.sink->count("CapPreviewDone"), 1u);
}

TEST(PreviewWindow, FocusWithoutAValidCameraStillConnects) {
  GrabworksHarness h;
  h.gb().gnMode = 1;
  h.gb().gsCameraName = "Undefined";
  h.capture->ShowCapPreview(h.host, h.state, h.annotation, {"", "Porch"});
  // An "Undefined" camera name logs an error, but the focus handling connects the device anyway.
  EXPECT_TRUE(h.logged("Grabworks Error", "Camera not selected properly - Undefined"));
  EXPECT_TRUE(h.window()->oWinTv->device().connected());
}

}  // namespace
}  // namespace sw::grabworks
