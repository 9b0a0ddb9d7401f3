// The capture sequence on virtual time: the capture request, the three timer steps, the
// finishing of a set, the failures the steps handle, and the preview window's controls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture_server/testing/grabworks_harness.h"
#include "platform/capture/testing/decoded_jpeg.h"

namespace sw::grabworks {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::GrabworksHarness;

// Copies every status value recorded in the shared state, in order, for matching.
std::vector<int> statuses(const GrabworksHarness& h) {
  return {h.state->statuses.begin(), h.state->statuses.end()};
}

TEST(CaptureSequence, ASetOfThreeCaptionedImages) {
  GrabworksHarness h;
  // The set writes three files, so TrimFiles must remove the oldest one.
  h.gb().gnNumberOfImagesToKeep = 2;  // more files than that: the set prunes
  EXPECT_EQ(h.takePicture(), 0);
  EXPECT_EQ(h.window()->tmFormTimer.Interval, 100);
  h.advance(100);  // form timer: connect
  h.advance(200);  // after gnDelayAfterConnect: the first image
  h.advance(500);  // gnMsBetweenImages: the second
  h.advance(500);  // the third, and the end of the set
  // 3 is the request, 5 the connect, 6 the first snap and 7 its annotation. 8 starts the extras,
  // 102/302 are the second image with more to follow, and 103 is the last. The values from 9 to 12
  // appear during finishSet's module calls, before its final 0.
  EXPECT_THAT(statuses(h), ElementsAre(3, 5, 6, 7, 8, 102, 302, 103, 9, 10, 11, 12, 0));

  // Three names: no letter, "a", "b", each with its own capture time.
  const std::string folder = h.captureFolder().string() + "/";
  // The letter follows the image's index within the set. The third image, 1300 ms after the
  // request, falls in the next second, so its stamp moves while its letter stays "b".
  const std::vector<std::string> names = {"Frame_2026-12-13_08-05-09.jpg",
                                          "Frame_2026-12-13_08-05-09a.jpg",
                                          "Frame_2026-12-13_08-05-10b.jpg"};
  ASSERT_EQ(h.device.captures.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(h.device.captures[i].first, folder + names[i]);
    // Captions are on, so captureQuality asks the device for quality 100.
    EXPECT_EQ(h.device.captures[i].second, 100);  // whole, before the caption
  }
  // Each image goes to the annotation server with its own time.
  ASSERT_EQ(h.annotation->count("AddOverlay"), 3u);
  const Date times[] = {makeDate({2026, 12, 13, 8, 5, 9}), makeDate({2026, 12, 13, 8, 5, 9}),
                        makeDate({2026, 12, 13, 8, 5, 10})};
  for (size_t i = 0; i < 3; ++i) {
    const Args& a = h.annotation->calls[i].args;
    EXPECT_EQ(a[2].toText(), folder + names[i]);
    // Each image is annotated with the time taken just before its capture, compared to within 0.6
    // / 86400 of the serial.
    EXPECT_NEAR(a[3].toDate().serial, times[i].serial, 0.6 / 86400);
    // The second AddOverlay argument is the shared-state object.
    EXPECT_EQ(a[1].toObject(), h.state);
  }
  // Pruned to the two newest; the last image recorded; counters moved.
  EXPECT_THAT(h.files(), ElementsAre(names[1], names[2]));
  EXPECT_THAT(h.messages("Grabworks Debug"),
              ::testing::Contains("Purging file " + names[0]));
  EXPECT_EQ(h.ini("Thumbs", "LastImageName"), folder + names[2]);
  // gnCapUtilCount counts sets, and gnImageUtilCount counts annotations, one per image.
  EXPECT_EQ(h.gb().gnCapUtilCount, 1);
  EXPECT_EQ(h.gb().gnImageUtilCount, 3);
  EXPECT_TRUE(h.logged("Grabworks Info", "Snapping Image set 1 for Porch " + folder + names[0]));
  EXPECT_TRUE(h.sink->calls.empty());
  EXPECT_TRUE(h.logged("Grabworks Debug Level 2", "TakePicture Hauppauge - Starting Initial Timer -100"));
  EXPECT_TRUE(h.logged("Grabworks Debug Level 2", "Timer fired for Form Timer - Interval was:100"));
  EXPECT_TRUE(h.logged("Grabworks Debug Level 2",
                       "Timer fired for CaptureImageTimer - Interval was:200"));
  EXPECT_TRUE(h.logged("Grabworks Debug Level 2",
                       "Timer fired for CaptureExtraImageTimer - Interval was:500"));
}

TEST(CaptureSequence, ImagesOfASet) {
  struct Case {
    int16_t toTake, current;
    bool overRide;
    size_t images;
  };
  // The first case sets zero configured images: the set still takes its first image, then finishes
  // because the count is not above 1.
  const Case cases[] = {
      {0, 5, false, 1},  // the configured count replaces the current one
      {1, 5, false, 1},
      {4, 0, false, 4},
      {1, 2, true, 2},   // an override keeps the requested count
  };
  for (const auto& c : cases) {
    GrabworksHarness h;
    h.gb().gnNumberOfImagesToTake = c.toTake;
    h.gb().gnCurrentNumberOfImagesToTake = c.current;
    h.gb().gbOverRideNbrImages = c.overRide;
    h.runSet();
    EXPECT_EQ(h.device.captures.size(), c.images) << c.toTake << " " << c.current;
    EXPECT_EQ(h.files().size(), c.images);
    // Every case ends with finishSet setting status 0.
    EXPECT_EQ(h.gb().gnStatus, 0);
  }
}

TEST(CaptureSequence, WithoutCaptionsTheConfiguredQualityAndNoAnnotation) {
  GrabworksHarness h;
  // Every caption location at -1 makes annotationWanted false.
  h.gb().gnNameLoc = h.gb().gnDateLoc = h.gb().gnTimeLoc = -1;
  h.gb().gnNumberOfImagesToTake = 2;
  h.runSet();
  ASSERT_EQ(h.device.captures.size(), 2u);
  // Without captions, the configured quality goes to the device, here 75.
  EXPECT_EQ(h.device.captures[0].second, 75);
  EXPECT_EQ(h.device.captures[1].second, 75);
  EXPECT_EQ(h.annotation->count("AddOverlay"), 0u);
  // Status 7 is set only before an annotation.
  EXPECT_THAT(statuses(h), ::testing::Not(::testing::Contains(7)));
  // The files are whole JPEGs of the configured size.
  auto decoded = capture::testing::decodeJpeg(h.captureFolder() / h.files()[0]);
  ASSERT_TRUE(decoded);
  // The decoded size checks that the whole picture was written, not only that the file exists.
  EXPECT_EQ(decoded->width, 160);
  EXPECT_EQ(decoded->height, 120);
}

TEST(CaptureSequence, AFirstImageWrittenOnlyOnTheSecondTryIsASuccess) {
  GrabworksHarness h;
  h.gb().gnNumberOfImagesToTake = 1;
  // The device writes nothing on its first capture call only.
  h.device.missing = {1};
  h.runSet();
  EXPECT_EQ(h.device.captures.size(), 2u);
  EXPECT_EQ(h.device.captures[0], h.device.captures[1]);  // the same arguments again
  EXPECT_EQ(h.files().size(), 1u);
  // A retry that succeeds leaves the retry counter unchanged.
  EXPECT_EQ(h.gb().gnCaptureRetryCount, 0);
  EXPECT_TRUE(h.sink->calls.empty());
  EXPECT_EQ(h.gb().gnStatus, 0);
}

TEST(CaptureSequence, AFirstImageNotWrittenRaisesCaptureError) {
  GrabworksHarness h;
  // The counter starts at 2, so a double failure takes it to 3.
  h.gb().gnCaptureRetryCount = 2;
  h.device.missing = {1, 2};
  h.runSet();
  const std::string path = h.captureFolder().string() + "/Frame_2026-12-13_08-05-09.jpg";
  EXPECT_EQ(h.gb().gnCaptureRetryCount, 3);
  EXPECT_TRUE(h.logged("Grabworks Error", "Initial image not properly created " + path +
                                              " - Image status Good - Retry Count 3"));
  EXPECT_EQ(h.sink->count("CaptureError"), 1u);
  EXPECT_EQ(h.gb().gnStatus, 6);  // the plug-in resets it when it handles the event
  EXPECT_THAT(h.files(), IsEmpty());
  EXPECT_EQ(h.annotation->count("AddOverlay"), 0u);
  EXPECT_EQ(h.device.captures.size(), 2u);
  // The failure returns before tmCaptureExtra is armed.
  EXPECT_FALSE(h.window()->tmCaptureExtra.Enabled());
}

TEST(CaptureSequence, ALaterImageNotWrittenOnlyLogs) {
  GrabworksHarness h;
  // The second capture call is the first extra image, the one with the "a" suffix.
  h.device.missing = {2};
  h.runSet();
  const std::string path = h.captureFolder().string() + "/Frame_2026-12-13_08-05-09a.jpg";
  EXPECT_TRUE(h.logged("Grabworks Error",
                       "File not properly created " + path + " - Image status Good"));
  EXPECT_EQ(h.files().size(), 2u);
  // Only the two written images are annotated.
  EXPECT_EQ(h.annotation->count("AddOverlay"), 2u);
  EXPECT_TRUE(h.sink->calls.empty());
  EXPECT_EQ(statuses(h).back(), 0);
  EXPECT_THAT(statuses(h), ::testing::Contains(103));
}

TEST(CaptureSequence, APoorPictureReconnectsThreeTimesThenGivesUp) {
  GrabworksHarness h;
  h.gb().gbCameraProvided = true;
  h.gb().gsPreCaptureName = "lights-on";
  h.gb().gsPreCaptureType = "S";
  // Four poor reads: three reconnects, and the fourth read gives up.
  h.device.poorReads = 4;
  h.runSet();
  EXPECT_EQ(h.loggedStartingWith("Trying reconnect - Poor picture signal: "), 3u);
  EXPECT_TRUE(h.logged("Grabworks Error",
                       "Trying reconnect - Poor picture signal: Video Source(1) Format(1) Channel(4)"));
  EXPECT_TRUE(h.logged("Grabworks Error",
                       "Tried to connect to drivers 3 times with no success - still bad picture"));
  // The pre-capture action runs on each of the four connects through tmFormTimer.
  EXPECT_EQ(h.host->members("Run"), std::vector<std::string>(4, "lights-on"));  // every connect
  EXPECT_EQ(h.device.connects, 4);
  EXPECT_EQ(h.sink->count("CaptureError"), 1u);
  EXPECT_EQ(h.gb().gnStatus, 0);
  // The 4 before each 5 appears during the pre-capture step that every connect runs.
  EXPECT_THAT(statuses(h), ElementsAre(3, 4, 5, 4, 5, 4, 5, 4, 5, 0));
  EXPECT_THAT(h.files(), IsEmpty());
  // The reconnects are spent for the life of the window.
  h.device.poorReads = 1;
  h.runSet();
  EXPECT_EQ(h.sink->count("CaptureError"), 2u);
}

TEST(CaptureSequence, TakePictureRequests) {
  {
    GrabworksHarness h;
    h.gb().gnMode = 2;
    // A mode above 1 returns before setStatus, so no value is recorded even with a busy status
    // already set.
    h.gb().gnStatus = 7;
    EXPECT_EQ(h.takePicture(), 0);
    EXPECT_EQ(h.window(), nullptr);
    EXPECT_THAT(statuses(h), IsEmpty());
  }
  {
    GrabworksHarness h;
    h.gb().gsCameraName = "Multiple";
    // The window is still created, loaded and given its interval before the name is refused.
    EXPECT_EQ(h.takePicture(), -1);
    ASSERT_NE(h.window(), nullptr);
    EXPECT_TRUE(h.window()->loaded());
    EXPECT_EQ(h.window()->tmFormTimer.Interval, 100);
    EXPECT_FALSE(h.window()->tmFormTimer.Enabled());
    EXPECT_THAT(statuses(h), ElementsAre(0));
    EXPECT_TRUE(h.logged("Grabworks Error", "Invalid Camera Name"));
  }
  struct Interval {
    int16_t delay;
    int32_t interval;
  };
  // A delay below 100 gives 100 ms; anything else is used as it is.
  for (auto [delay, interval] : {Interval{40, 100}, Interval{100, 100}, Interval{250, 250}}) {
    GrabworksHarness h;
    h.gb().gnDelay = delay;
    EXPECT_EQ(h.takePicture(), 0);
    EXPECT_EQ(h.window()->tmFormTimer.Interval, interval) << delay;
    EXPECT_TRUE(h.window()->tmFormTimer.Enabled());
    // One millisecond short of the interval the timer must not have fired.
    h.advance(interval - 1);
    EXPECT_THAT(statuses(h), ElementsAre(3)) << "fired early";
    h.advance(1);
    EXPECT_THAT(statuses(h), ElementsAre(3, 5));
  }
  {
    // A second request during a set is not refused: status 3 again and the timer re-armed.
    GrabworksHarness h;
    h.takePicture();
    h.advance(100);
    // TakePicture never checks the status, so a request mid-set sets 3 and re-arms tmFormTimer.
    EXPECT_EQ(h.takePicture(), 0);
    EXPECT_THAT(statuses(h), ElementsAre(3, 5, 3));
  }
}

TEST(CaptureSequence, TwoSetsInOneSecondKeepEveryImage) {
  GrabworksHarness h;
  h.gb().gnNumberOfImagesToTake = 2;
  // With both delays at 0, both sets fall within the same second.
  h.gb().gnDelayAfterConnect = 0;
  h.gb().gnMsBetweenImages = 0;
  h.takePicture();
  h.advance(100);
  // Each advance(0) fires the step armed with a zero interval.
  h.advance(0);
  h.advance(0);
  ASSERT_EQ(h.gb().gnStatus, 0);
  h.takePicture();
  h.advance(100);
  h.advance(0);
  h.advance(0);
  // Both sets within 08:05:09; the later one is named after the earlier, in order.
  EXPECT_THAT(h.files(), ElementsAre("Frame_2026-12-13_08-05-09.jpg", "Frame_2026-12-13_08-05-09a.jpg",
                                     "Frame_2026-12-13_08-05-09~01.jpg",
                                     "Frame_2026-12-13_08-05-09~01a.jpg"));
  // Another camera's first set of that second needs no suffix.
  h.gb().gsCaptureFileName = "Garage";
  h.takePicture();
  h.advance(100);
  h.advance(0);
  h.advance(0);
  // Sorted order puts the Frame files before the Garage one.
  EXPECT_EQ(h.files().front(), "Frame_2026-12-13_08-05-09.jpg");
  EXPECT_THAT(h.files(), ::testing::Contains("Garage_2026-12-13_08-05-09.jpg"));
}

TEST(CaptureSequence, ReleasingTheWindowDuringAnAnnotationEndsTheChain) {
  GrabworksHarness h;
  h.annotation->answer = [&](std::string_view member, Args&) {
    // Re-entrant release during the first image's annotation sets unloaded_, so tmCaptureImage
    // returns before arming the extras.
    if (member == "AddOverlay") h.capture->ReleaseWinTV();
    return Variant();
  };
  h.takePicture();
  // The test keeps its own reference, so the unloaded window can still be inspected.
  auto window = h.window();
  h.advance(100);
  h.advance(200);
  EXPECT_EQ(h.window(), nullptr);
  EXPECT_TRUE(window->unloaded());
  EXPECT_FALSE(window->tmCaptureExtra.Enabled());
  h.advance(1000);
  // Later time brings no further capture because no timer is armed.
  EXPECT_EQ(h.device.captures.size(), 1u);
}

TEST(CaptureSequence, AStepThatFailsReportsAndEndsTheChain) {
  GrabworksHarness h;
  // The throw lands in tmCaptureImage_Timer's catch, which calls stepFailed.
  h.annotation->answer = [](std::string_view, Args&) -> Variant { raiseError(kErrOverflow); };
  h.runSet();
  EXPECT_TRUE(h.logged("Grabworks Error",
                       "An unexpected error occured in the tmCaptureImage_Timer() "
                       "function/subroutine:  [6 - Overflow]"));
  EXPECT_EQ(h.gb().gnStatus, 0);
  EXPECT_FALSE(h.window()->tmCaptureExtra.Enabled());
  EXPECT_TRUE(h.sink->calls.empty());
}

TEST(CaptureSequence, NoAnnotationObjectEndsTheSetWithoutAnEvent) {
  GrabworksHarness h;
  // A null annotation object with captions on ends the set at status 7's check.
  h.capture->TakePicture(h.host, h.state, nullptr);
  for (int i = 0; i < 20; ++i)
    h.advance(100);
  EXPECT_TRUE(h.logged("Grabworks Error", "oImage object not defined"));
  EXPECT_EQ(h.gb().gnStatus, 0);
  EXPECT_EQ(h.files().size(), 1u);
  EXPECT_TRUE(h.sink->calls.empty());
}

TEST(CaptureSequence, DestroyingTheObjectEndsTheProcess) {
  GrabworksHarness h;
  h.runSet();
  // Destroying the CaptureUtil runs its destructor, which calls endProcess exactly once.
  h.capture.reset();
  EXPECT_EQ(h.ended, 1);
  EXPECT_TRUE(h.logged("Grabworks Debug Level 2", "Entered Class terminate"));
}

}  // namespace
}  // namespace sw::grabworks
