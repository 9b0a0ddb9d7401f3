/*
 * Tests the watchdog in name(), the capture server's event handlers, the start of a new server
 * when the old one's process has ended, and the release members. Each test builds a Supervised
 * fixture, which starts the plug-in, takes one picture so that both servers exist, and sets
 * gnStatus back to 0 so the watchdog sees the plug-in as idle. Events reach the plug-in through
 * FakeServer::raise, which calls the plug-in's sink the way the capture server would. The checks
 * then read the shared state, the servers' call counts and the host log parsed into type and
 * message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "plugin/hspi.h"
#include "plugin/testing/harness.h"

namespace sw::testing {
namespace {

using ::testing::ElementsAre;

// A started plug-in with one camera that is on, and both servers running.
struct Supervised : Harness {
  // The settings text goes after the [Settings] keys, so a bare line such as
  // "CapUtilResetCount=20" falls in [Settings], while a caller can open another section first, as
  // "[Options]\nMsgLevel=0\n" does.
  explicit Supervised(const std::string& settings = {}) {
    writeIni("[Settings]\nBaseCode=C\nCameraDeviceType=Camera\n" + settings);
    addDevice("Snapwatch", "Main Alarm", "C", "1", "Snapwatch");
    addDevice("Yard", "Porch", "A", "1", "", "Camera", kDeviceStatusOn);
    start();
    // This picture makes the plug-in create both the capture and the annotation server, so
    // capture() and annotation() are set in every test; gnStatus is then cleared because name()
    // resets nothing while it is nonzero.
    plugin->TakePicture();
    gb().gnStatus(0);
  }
};

// With the limit this test relies on, 50 MakeThumb calls leave the Annotex count at 50, which does
// not exceed it, and the 51st call crosses it; the reset then waits for a poll that finds gnStatus
// at 0.
TEST(Watchdog, TheAnnotationServerIsReplacedOnTheNextIdlePollAfterItsLimit) {
  Supervised s("[Options]\nMsgLevel=0\n");
  auto first = s.annotation();
  for (int i = 0; i < 50; ++i)
    s.plugin->MakeThumb("/c/P_d_t.jpg", "/t.jpg", 0, 0, 0, 10);
  s.plugin->name();
  EXPECT_EQ(s.plugin->annotationServer(), first);  // 50 calls: not above the limit

  s.plugin->MakeThumb("/c/P_d_t.jpg", "/t.jpg", 0, 0, 0, 10);
  // Both reset branches in name() require gnStatus() == 0, so a busy status holds the server even
  // though it is over its limit.
  s.gb().gnStatus(4);
  s.plugin->name();
  EXPECT_EQ(s.plugin->annotationServer(), first);  // busy: nothing is replaced
  EXPECT_EQ(s.capture()->count("ReleaseAnnotex"), 0u);

  s.gb().gnStatus(0);
  // The "Reset Annotex" line is written before the counts are cleared, so it still shows 51
  // thumbs, while the fields read 0 afterwards.
  EXPECT_EQ(s.plugin->name(), "Snapwatch");
  EXPECT_EQ(s.plugin->annotationServer(), nullptr);
  EXPECT_EQ(s.capture()->count("ReleaseAnnotex"), 1u);
  EXPECT_EQ(s.last("Snapwatch Info"),
            "Reset Annotex -- PluginInActivity Count:2  Annotex Activity Count:51");
  EXPECT_EQ(s.gb().gnImageUtilCount(), 0);
  EXPECT_EQ(s.gb().gnPluginInActivityCount(), 0);
  EXPECT_TRUE(
      s.logged("Entered name() function -- PluginInActivity Count:2  Grabworks Activity "
               "Count:0  Annotex Activity Count:51  Grabworks active:True/Status:0"));

  // A dropped server is only started again when a request needs one, which makes the count of
  // created annotation servers 2.
  s.plugin->TakePicture();  // the next request starts a new one
  EXPECT_NE(s.plugin->annotationServer(), nullptr);
  EXPECT_EQ(s.servers.created(kAnnotationProgId), 2u);
}

// Traced through name(): with limit 20, a count of 20 is not above it and the server is kept,
// while 21 is above it and the server is replaced. Limit 0 fails the gnCapUtilResetCount() > 0
// test, so even 30000 keeps the server. With no server held, the branch still clears the count and
// logs, but it makes no ReleaseWinTV call.
TEST(Watchdog, TheCaptureServerIsReplacedAboveItsLimitUnlessTheLimitIsZero) {
  const struct {
    const char* limit;
    int16_t count;
    bool held;  // false: a CaptureError event dropped the server before the poll
    bool replaced;
  } cases[] = {
      {"20", 20, true, false},
      {"20", 21, true, true},
      {"0", 30000, true, false},
      {"20", 21, false, true},  // nothing to release: the count is still reset, with no error
  };
  for (const auto& c : cases) {
    Supervised s(std::string("CapUtilResetCount=") + c.limit + "\n");
    auto capture = s.capture();
    if (!c.held) capture->raise("CaptureError");
    // The baseline takes in the ReleaseWinTV call that the CaptureError handler made, so the
    // difference counts only the calls made by name().
    const size_t releases = capture->count("ReleaseWinTV");
    s.gb().gnCapUtilCount(c.count);
    // The flag is cleared so that a true value afterwards can only come from the replacement
    // branch.
    s.gb().gbSizeForm(false);
    s.plugin->name();
    EXPECT_EQ(s.plugin->captureServer() == nullptr, c.replaced || !c.held)
        << c.limit << " " << c.count;
    EXPECT_EQ(capture->count("ReleaseWinTV") - releases, c.replaced && c.held ? 1u : 0u);
    EXPECT_TRUE(s.messages("Snapwatch Error").empty()) << c.limit << " " << c.count;
    if (c.replaced) {
      EXPECT_TRUE(s.gb().gbSizeForm());
      EXPECT_EQ(s.gb().gnCapUtilCount(), 0);
      // The idle count reads 0 because name() clears it before writing this line, while the
      // Grabworks count of 21 is logged before gnCapUtilCount(0) runs.
      EXPECT_EQ(s.last("Snapwatch Info"),
                "Reset Grabworks -- PluginInActivity Count:0  Grabworks Activity Count:21");
    }
  }
}

// The increment happens only below numeric_limits<int16_t>::max(): 0 becomes 1, 32766 becomes
// 32767, and 32767 stays at 32767.
TEST(Watchdog, TheIdlePollCountHoldsAtItsCeilingAndThePollGoesOn) {
  const struct {
    int16_t before, counted;
  } cases[] = {
      {0, 1},
      {32766, 32767},
      // About 18 hours of idle polls at a two-second poll: held, not overflowed.
      {32767, 32767},
  };
  for (const auto& c : cases) {
    Supervised s;
    s.gb().gnPluginInActivityCount(c.before);
    // 51 is above the Annotex limit, so the poll goes on to the reset, and its log line shows the
    // idle count after this poll's increment.
    s.gb().gnImageUtilCount(51);
    EXPECT_EQ(s.plugin->name(), "Snapwatch");
    EXPECT_TRUE(s.messages("Snapwatch Error").empty()) << c.before;
    // The replacement steps after the count still run.
    EXPECT_EQ(s.plugin->annotationServer(), nullptr) << c.before;
    EXPECT_EQ(s.last("Snapwatch Info"),
              "Reset Annotex -- PluginInActivity Count:" + std::to_string(c.counted) +
                  "  Annotex Activity Count:51");
  }
}

// Each round stores the failure number as the retry count before the event is raised. The handler
// ends the object only when the count is above 3, so only the fourth round waits one second,
// clears the count and ends the process.
TEST(CaptureErrors, TheFourthFailureEndsThePlugin) {
  Supervised s;
  ObjectRef state = s.gb().object();
  for (int failure = 1; failure <= 4; ++failure) {
    // The handler dropped both servers in the round before, so a new request is needed to create
    // them again.
    if (failure > 1) s.plugin->TakePicture();
    auto capture = s.capture();
    auto annotation = s.annotation();
    ASSERT_NE(s.plugin->captureServer(), nullptr);
    // The capture server counts the first image not written, then raises its event.
    putProperty(state, "gnCaptureRetryCount", int16_t(failure));
    putProperty(state, "gnStatus", int16_t{5});
    capture->raise("CaptureError");
    EXPECT_EQ(getProperty(state, "gnStatus").toInteger(), 0);
    EXPECT_EQ(s.last("Snapwatch Info"),
              "oCapture_CaptureError - shuting down utilities - Retry Count is " +
                  std::to_string(failure));
    EXPECT_EQ(capture->count("ReleaseAnnotex"), 1u);
    EXPECT_EQ(capture->count("ReleaseWinTV"), 1u);
    EXPECT_EQ(s.plugin->captureServer(), nullptr);
    EXPECT_EQ(s.plugin->annotationServer(), nullptr);
    EXPECT_EQ(s.exit.ended, failure == 4 ? 1 : 0);
  }
  EXPECT_EQ(s.last("Snapwatch Error"),
            "Three failed attempts to recover from not properly creating file - Restarting Plugin");
  EXPECT_THAT(s.waits, ElementsAre(1));
  EXPECT_EQ(getProperty(state, "gnCaptureRetryCount").toInteger(), 0);
}

// A retry count below 4 is kept by the handler, and a later picture that succeeds does not clear
// it either.
TEST(CaptureErrors, ASuccessDoesNotClearTheRetryCount) {
  Supervised s;
  s.gb().gnCaptureRetryCount(2);
  s.capture()->raise("CaptureError");
  s.plugin->TakePicture();
  s.gb().gnStatus(0);  // the set was taken
  EXPECT_EQ(s.plugin->CaptureRetryCount(), 2);
  EXPECT_EQ(s.exit.ended, 0);
}

TEST(Preview, ClosingThePreviewDropsBothServersAndTheNextRequestStartsNewOnes) {
  Supervised s;
  auto capture = s.capture();
  s.gb().gbCapPreviewLoaded(true);
  s.gb().gbSizeForm(false);
  capture->raise("CapPreviewDone");
  EXPECT_EQ(capture->count("ReleaseWinTV"), 1u);
  EXPECT_EQ(capture->count("ReleaseAnnotex"), 1u);
  EXPECT_EQ(s.plugin->captureServer(), nullptr);
  EXPECT_EQ(s.plugin->annotationServer(), nullptr);
  EXPECT_FALSE(s.gb().gbCapPreviewLoaded());
  s.gb().gbSizeForm(false);
  s.plugin->TakePicture();
  EXPECT_EQ(s.servers.created(kCaptureProgId), 2u);
  EXPECT_TRUE(s.gb().gbSizeForm());
}

// The camera count is set to 0 and GetCameraInfo is called again, so the new camera A5 is known
// before the event. The handler clears the status of 7, switches the cameras on and off, and opens
// the preview again through the menu selection.
TEST(Preview, ACameraChosenInThePreviewIsSwitchedAndThePreviewReopened) {
  Supervised s;
  s.addDevice("Yard", "Gate", "A", "5", "", "Camera");
  s.plugin->setCameraCount(0);
  s.plugin->GetCameraInfo();
  s.gb().gnStatus(7);
  s.capture()->raise("CapCameraSwitch", {Variant("Yard Gate")});
  EXPECT_EQ(s.gb().gsCameraName(), "Yard Gate");
  EXPECT_EQ(s.device("A5").status, kDeviceStatusOn);
  EXPECT_EQ(s.device("A1").status, kDeviceStatusOff);
  EXPECT_EQ(s.gb().gnStatus(), 0);
  EXPECT_EQ(s.gb().gnMode(), 1);
  EXPECT_EQ(s.capture()->count("ShowCapPreview"), 1u);
}

// A server whose process has gone (killed, crashed) is not called again: the next request that
// needs it starts a new one.
TEST(EndedServers, ARequestStartsAServerWhoseProcessHasEnded) {
  // Which server's process has ended, the request that needs it, and how many capture and
  // annotation servers should have been created by the end.
  struct Case {
    const char* ended;
    std::function<void(Supervised&)> request;
    size_t captureServers, annotationServers;
  };
  const Case cases[] = {
      {kCaptureProgId, [](Supervised& s) { s.plugin->TakePicture("Yard Porch"); }, 2, 1},
      {kAnnotationProgId, [](Supervised& s) { s.plugin->TakePicture("Yard Porch"); }, 1, 2},
      {kAnnotationProgId,
       [](Supervised& s) { s.plugin->MakeThumb("/c/P_d_t.jpg", "/t.jpg", 0, 0, 0, 10); }, 1, 2},
      {kCaptureProgId, [](Supervised& s) { s.plugin->SnapImage(); }, 2, 1},
  };
  for (const auto& c : cases) {
    Supervised s("[Options]\nMsgLevel=0\n");
    auto before = s.servers.last(c.ended);
    // Putting the prog id into servers.ended marks that server's process as ended before the
    // request is made.
    s.servers.ended.insert(c.ended);
    c.request(s);
    EXPECT_EQ(s.servers.created(kCaptureProgId), c.captureServers) << c.ended;
    EXPECT_EQ(s.servers.created(kAnnotationProgId), c.annotationServers) << c.ended;
    // The count covers only the calls made during setup: the capture server got the fixture's one
    // TakePicture and the annotation server got none, so the request adds nothing to the ended
    // server.
    EXPECT_EQ(before->count("TakePicture") + before->count("MakeThumb"),
              c.ended == std::string(kCaptureProgId) ? 1u : 0u)
        << "the ended server was called again";
    const std::string name = c.ended == std::string(kCaptureProgId) ? "Grabworks" : "Annotex";
    EXPECT_TRUE(s.logged(name + " is no longer running - a new one is started"));
  }
}

// ReleaseWinTV releases the capture server but keeps holding it. TerminateUtilities drops both
// servers and clears the status and all three counters. Run again with no server held, every step
// is passed over and the process is not ended.
TEST(Release, TheReleaseMembers) {
  Supervised s;
  auto capture = s.capture();
  s.gb().gbSizeForm(false);
  s.plugin->ReleaseWinTV();
  EXPECT_EQ(capture->count("ReleaseWinTV"), 1u);
  EXPECT_EQ(s.plugin->captureServer(), capture);  // still held
  EXPECT_TRUE(s.gb().gbSizeForm());

  s.gb().gnStatus(3);
  s.gb().gnCapUtilCount(4);
  s.gb().gnImageUtilCount(5);
  s.gb().gnPluginInActivityCount(6);
  // The member is called by its name, the way the host calls it.
  callMethod(s.plugin, "TerminateUtilities");
  EXPECT_EQ(capture->count("ReleaseWinTV"), 2u);
  EXPECT_EQ(s.plugin->captureServer(), nullptr);
  EXPECT_EQ(s.plugin->annotationServer(), nullptr);
  EXPECT_EQ(s.gb().gnStatus(), 0);
  EXPECT_EQ(s.gb().gnCapUtilCount(), 0);
  EXPECT_EQ(s.gb().gnImageUtilCount(), 0);
  EXPECT_EQ(s.gb().gnPluginInActivityCount(), 0);
  // Without servers: each step is passed over.
  callMethod(s.plugin, "TerminateUtilities");
  s.plugin->ReleaseWinTV();
  EXPECT_EQ(s.exit.ended, 0);
}

}  // namespace
}  // namespace sw::testing
