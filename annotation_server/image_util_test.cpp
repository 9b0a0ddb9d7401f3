#include "annotation_server/image_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/automation_date.h"
#include "common/testing/recording_object.h"
#include "platform/host/host_object.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What the stand-in image object writes to the file SaveJpgFile names.
constexpr const char* kWholeJpeg = "\xFF\xD8 captioned \xFF\xD9";
constexpr const char* kRawCapture = "\xFF\xD8 raw capture \xFF\xD9";

// An ImageUtil with a real host (its own home) and a real shared state in this process, and a
// stand-in image object that records the members called on it.
struct Annotation {
  Annotation() {
    HostOptions options;
    options.logOutput = [this](std::string_view line) { log.emplace_back(line); };
    host = createHost(home.path(), clock, std::move(options));
    state->gnMsgLevel = 0;
    state->gsTextColor = "yellow";
    state->gnTextOpacity = 100;
    state->gsBGColor = "black";
    state->gnBGOpacity = 60;
    state->gnNameLoc = 0;
    state->gnDateLoc = 3;
    state->gnTimeLoc = 8;
    state->gnFontSize = 10;
    state->gsCameraName = "Porch";
    state->gnJPGQuality = 85;
    image->answer = [this](const RecordedCall& c) -> Variant {
      if (equalsIgnoreCase(c.member, "Width")) return Variant(width);
      if (equalsIgnoreCase(c.member, "Height")) return Variant(height);
      if (equalsIgnoreCase(c.member, "SaveJpgFile"))
        std::ofstream(c.args.at(0).toText(), std::ios::binary) << kWholeJpeg;
      return Variant();
    };
    AnnotationServices services;
    services.createImage = [this] {
      ++imagesMade;
      if (imageFails) raiseError(kErrCantCreateObject);
      return ObjectRef(image);
    };
    services.endProcess = [this] { events.push_back("process ended"); };
    util = std::make_shared<ImageUtil>(std::move(services));
  }

  std::filesystem::path settingsPath() const {
    return home.path() / "config" / "hspi_Snapwatch.ini";
  }
  void writeSettings(const std::string& text) const { std::ofstream(settingsPath()) << text; }

  int32_t makeThumb(const std::string& source, int16_t width = 200, int16_t height = 200) {
    return callMethod(
               util, "MakeThumb",
               {host, state, source, "/thumbs/t.jpg", width, height, int16_t{75}, int16_t{9}})
        .toLong();
  }
  Variant addOverlay(const std::string& capture, Date now) {
    return callMethod(util, "AddOverlay", {host, state, capture, now});
  }

  // The members called on the image object, one line each: "Name(arg, arg)" for a call,
  // "Name = value" for a put.
  std::vector<std::string> trace() const {
    std::vector<std::string> out;
    for (const auto& c : image->calls) {
      std::string line = c.member;
      if (c.kind == InvokeKind::Put) {
        line += " = " + c.args.back().toText();
      } else if (!c.args.empty()) {
        line += "(";
        for (size_t i = 0; i < c.args.size(); ++i)
          line += (i ? ", " : "") + c.args[i].toText();
        line += ")";
      }
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> textBoxes() const {
    std::vector<std::string> out;
    for (const auto& c : image->callsOf("TextBox"))
      out.push_back(c.args.at(0).toText() + " " + c.args.at(1).toText());
    return out;
  }
  bool logged(const std::string& text) const {
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  TempHomeForTest home;
  ManualClock clock;
  std::vector<std::string> log;
  std::shared_ptr<HostObject> host;
  std::shared_ptr<hcData> state = std::make_shared<hcData>();
  std::shared_ptr<RecordingObject> image = std::make_shared<RecordingObject>();
  int32_t width = 640, height = 480;
  bool imageFails = false;
  int imagesMade = 0;
  std::vector<std::string> events;
  std::shared_ptr<ImageUtil> util;
};

std::string report(const std::string& routine, int number, const std::string& text) {
  return "[Annotex Error] An unexpected error occured in the " + routine +
         " function/subroutine:  [" + std::to_string(number) + " - " + text + "]";
}

// ---- MakeThumb

TEST(MakeThumb, CaptionsAThumbnailWithTheNameDateAndTimeOfItsSource) {
  Annotation a;
  EXPECT_EQ(a.makeThumb("/home/html/Capture/Porch_2026-12-13_08-05-09b.jpg"), 6400480);
  EXPECT_THAT(a.trace(),
              ElementsAre("OpenImageFile(/home/html/Capture/Porch_2026-12-13_08-05-09b.jpg)",
                          "KeepAspect = True", "Width", "Height", "ChangeSize(213, 160)",
                          "SetTextColor(yellow, 100)", "SetBoxColor(black, 60)", "BoxMargin = 3",
                          // No "Thumbs" positions in the settings file: 0, 3 and 6. The seconds are
                          // 09 and the image letter "b" is cut off.
                          "TextBox(0, <font face='Comic Sans MS' size=9>Porch)",
                          "TextBox(3, <font face='Comic Sans MS' size=9>2026-12-13)",
                          "TextBox(6, <font face='Comic Sans MS' size=9>08:05:09)",
                          "SaveJpgFile(/thumbs/t.jpg, 75)", "Close"));
  EXPECT_FALSE(a.logged("[Annotex"));  // no entry line, no report
  EXPECT_EQ(a.util->settingsFile(), "hspi_Snapwatch.ini");
}

TEST(MakeThumb, ReducesByOneWholeFactorRoundedHalvesToEven) {
  struct Case {
    int32_t width, height;
    int16_t into;
    const char* changeSize;
    int32_t result;
  } cases[] = {
      {640, 480, 200, "ChangeSize(213, 160)", 6400480},  // 3.2 and 2.4: 3
      {480, 640, 200, "ChangeSize(160, 213)", 4800640},  // the height decides
      {500, 100, 200, "ChangeSize(250, 50)", 5000100},   // 2.5 rounds to 2
      {700, 100, 200, "ChangeSize(175, 25)", 7000100},   // 3.5 rounds to 4
      {300, 200, 400, "ChangeSize(300, 200)", 3000200},  // never enlarged: at least 1
      {0, 0, 200, "ChangeSize(0, 0)", 0},                // an open that failed goes on
  };
  for (const auto& c : cases) {
    Annotation a;
    a.width = c.width;
    a.height = c.height;
    EXPECT_EQ(a.makeThumb("/c/Porch_2026-12-13_08-05-09.jpg", c.into, c.into), c.result)
        << c.width << "x" << c.height;
    const auto calls = a.image->callsOf("ChangeSize");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ("ChangeSize(" + calls[0].args[0].toText() + ", " + calls[0].args[1].toText() + ")",
              c.changeSize)
        << c.width << "x" << c.height;
    EXPECT_EQ(a.image->callsOf("SaveJpgFile").size(), 1u);
  }
}

TEST(MakeThumb, TakesTheCaptionTextsFromTheSourceName) {
  struct Case {
    const char* source;
    const char* name;
    const char* date;
    const char* time;
  } cases[] = {
      {"/c/Porch_2026-12-13_08-05-09b.jpg", "Porch", "2026-12-13", "08:05:09"},
      {"/c/Porch_2026-12-13_23-59-59.jpg", "Porch", "2026-12-13", "23:59:59"},
      {"Porch_2026-12-13_08-05-09.jpg", "Porch", "2026-12-13", "08:05:09"},  // no folder
      {"/a b/Back Yard_2026-01-02_00-00-00z.jpg", "Back Yard", "2026-01-02", "00:00:00"},
      {"/c/Porch_2026-12-13_08-05-09", "Porch", "2026-12-13", ""},        // no dot, no time
      {"/c/Porch_d_1-2.jpg", "Porch", "d", "1:2."},                       // short: the dot stays
      {"/c/Porch_2026-12-13_08-05-09_x.jpg", "Porch", "2026-12-13", ""},  // a third "_"
  };
  for (const auto& c : cases) {
    Annotation a;
    a.makeThumb(c.source);
    const std::string prefix = "<font face='Comic Sans MS' size=9>";
    EXPECT_THAT(a.textBoxes(),
                ElementsAre("0 " + prefix + c.name, "3 " + prefix + c.date, "6 " + prefix + c.time))
        << c.source;
  }
}

TEST(MakeThumb, PlacesCaptionsFromTheThumbsSectionAndDrawsThemAsTheMainCaptionsAre) {
  Annotation a;
  a.writeSettings("[Thumbs]\nNameLoc=2\nDateLoc=5\nTimeLoc= 7 \n");
  a.state->gnDateLoc = -1;  // the main date caption is off: so is the thumbnail's
  a.state->gnNameLoc = 4;   // on: its place comes from the Thumbs section
  a.makeThumb("/c/Porch_2026-12-13_08-05-09.jpg");
  const std::string prefix = "<font face='Comic Sans MS' size=9>";
  EXPECT_THAT(a.textBoxes(), ElementsAre("2 " + prefix + "Porch", "7 " + prefix + "08:05:09"));
}

TEST(MakeThumb, AnswersZeroWithItsErrorReport) {
  struct Case {
    const char* what;
    std::string source;
    int16_t width, height;
    std::string settings;
    int number;
    const char* text;
    bool opened;  // the image was opened before the failure
  } cases[] = {
      {"one _", "/c/Porch_2026-12-13.jpg", 200, 200, "", 9, "Subscript out of range", false},
      {"no _", "/c/Porch.jpg", 200, 200, "", 9, "Subscript out of range", false},
      {"width 0", "/c/P_d_t.jpg", 0, 200, "", 11, "Division by zero", true},
      {"height 0", "/c/P_d_t.jpg", 200, 0, "", 11, "Division by zero", true},
      {"not a number", "/c/P_d_t.jpg", 200, 200, "[Thumbs]\nDateLoc=top\n", 13, "Type mismatch",
       false},
  };
  for (const auto& c : cases) {
    Annotation a;
    a.writeSettings(c.settings);
    EXPECT_EQ(a.makeThumb(c.source, c.width, c.height), 0) << c.what;
    EXPECT_TRUE(a.logged(report("Grabworks_MakeThumb()", c.number, c.text))) << c.what;
    EXPECT_EQ(a.image->callsOf("OpenImageFile").size(), c.opened ? 1u : 0u) << c.what;
    // Nothing is saved, and what was opened stays open until the next call opens a file.
    EXPECT_THAT(a.image->callsOf("SaveJpgFile"), IsEmpty()) << c.what;
    EXPECT_THAT(a.image->callsOf("Close"), IsEmpty()) << c.what;
    // The next call works as ever.
    a.writeSettings("");
    EXPECT_EQ(a.makeThumb("/c/P_d_t.jpg"), 6400480) << c.what;
  }
  Annotation zero;
  zero.width = zero.height = 0;  // a failed open: 0 / 0
  EXPECT_EQ(zero.makeThumb("/c/P_d_t.jpg", 0, 200), 0);
  EXPECT_TRUE(zero.logged(report("Grabworks_MakeThumb()", 6, "Overflow")));
}

TEST(MakeThumb, ASizeBeyondTheResultOverflows) {
  Annotation a;
  a.width = 214749;  // × 10000 is past 2^31 - 1
  a.height = 10;
  EXPECT_EQ(a.makeThumb("/c/P_d_t.jpg"), 0);
  EXPECT_TRUE(a.logged(report("Grabworks_MakeThumb()", 6, "Overflow")));
}

TEST(MakeThumb, ArgumentsThatAreNoNumbersFailTheCallItself) {
  Annotation a;
  EXPECT_THROW(callMethod(a.util, "MakeThumb",
                          {a.host, a.state, "/c/P_d_t.jpg", "/t.jpg", "wide", int16_t{200},
                           int16_t{75}, int16_t{9}}),
               AutomationError);
  EXPECT_THAT(a.image->calls, IsEmpty());
}

// ---- AddOverlay

TEST(AddOverlay, WithEveryCaptionOffOnlyOpensResavesAtTheConfiguredQualityAndCloses) {
  Annotation a;
  a.state->gnNameLoc = a.state->gnDateLoc = a.state->gnTimeLoc = -1;
  const auto capture = a.home.path() / "Porch_2026-12-13_08-05-09.jpg";
  std::ofstream(capture) << kRawCapture;
  EXPECT_TRUE(a.addOverlay(capture, makeDate({2026, 12, 13, 8, 5, 9})).isEmpty());
  EXPECT_THAT(a.trace(),
              ElementsAre("OpenImageFile(" + capture.string() + ")", "SetTextColor(yellow, 100)",
                          "SetBoxColor(black, 60)", "BoxMargin = 3",
                          "SaveJpgFile(" + capture.string() + ", 85)", "Close"));
  EXPECT_EQ(readWholeFile(capture), kWholeJpeg);
  EXPECT_TRUE(a.logged("[Annotex Debug] Entered AddOverlay"));
  EXPECT_FALSE(a.logged("[Annotex Error]"));
}

TEST(AddOverlay, StampsNameDateAndTimeOfTheCaptureTime) {
  struct Case {
    DateFields now;
    const char* date;
    const char* time;
  } cases[] = {
      {{2026, 12, 13, 8, 5, 9}, "2026-12-13", "08:05:09"},
      {{2027, 1, 2, 23, 59, 59}, "2027-01-02", "23:59:59"},
      {{2026, 3, 4, 0, 0, 0}, "2026-03-04", "00:00:00"},
  };
  for (const auto& c : cases) {
    Annotation a;
    a.addOverlay((a.home.path() / "P_d_t.jpg").string(), makeDate(c.now));
    EXPECT_THAT(a.textBoxes(),
                ElementsAre("0 <font size=10>Porch", std::string("3 <font size=10>") + c.date,
                            std::string("8 <font size=10>") + c.time));
  }
}

TEST(AddOverlay, EachCaptionFollowsItsOwnPosition) {
  Annotation a;
  a.state->gnNameLoc = -1;
  a.state->gnDateLoc = 0;
  a.state->gnTimeLoc = -2;
  a.state->gnFontSize = 14;
  a.addOverlay("/c/P_d_t.jpg", makeDate({2026, 12, 13, 8, 5, 9}));
  EXPECT_THAT(a.textBoxes(), ElementsAre("0 <font size=14>2026-12-13"));
}

TEST(AddOverlay, LogsItsEntryOnlyAtTheDebugLevel) {
  Annotation a;
  a.state->gnMsgLevel = 1;
  a.addOverlay("/c/P_d_t.jpg", makeDate({2026, 12, 13, 8, 5, 9}));
  EXPECT_FALSE(a.logged("Entered AddOverlay"));
  EXPECT_EQ(a.image->callsOf("TextBox").size(), 3u);
}

TEST(AddOverlay, AnImageObjectThatCannotBeMadeIsReported) {
  Annotation a;
  a.imageFails = true;
  EXPECT_TRUE(a.addOverlay("/c/P_d_t.jpg", makeDate({2026, 12, 13, 8, 5, 9})).isEmpty());
  EXPECT_TRUE(a.logged(report("AddOverlay()", 429, "ActiveX component can't create object")));
  // The next call tries again.
  a.imageFails = false;
  EXPECT_EQ(a.makeThumb("/c/P_d_t.jpg"), 6400480);
  EXPECT_EQ(a.imagesMade, 2);
}

TEST(AddOverlay, AFailureOfTheLogItselfIsPassedOver) {
  Annotation a;
  a.addOverlay("/c/P_d_t.jpg", makeDate({2026, 12, 13, 8, 5, 9}));
  const auto before = a.image->calls.size();
  // A host object without writelog: the entry line is lost, the overlay is still made.
  auto mute = std::make_shared<RecordingObject>();
  mute->answer = [](const RecordedCall& c) -> Variant {
    if (equalsIgnoreCase(c.member, "writelog")) raiseError(kErrNotSupported);
    return Variant();
  };
  callMethod(a.util, "AddOverlay", {mute, a.state, "/c/P_d_t.jpg", Date{46000.5}});
  EXPECT_EQ(a.image->calls.size(), before * 2);
}

// ---- The objects an ImageUtil holds

TEST(ImageUtilObjects, EachCallHoldsTheHostAndSharedStateItWasGiven) {
  ManualClock clock;
  std::vector<std::string> secondLog;
  TempHomeForTest secondHome;
  Annotation a;  // ends first: it may still hold the second host
  HostOptions options;
  options.logOutput = [&](std::string_view line) { secondLog.emplace_back(line); };
  auto second = createHost(secondHome.path(), clock, std::move(options));
  std::weak_ptr<HostObject> first = a.host;

  a.addOverlay("/c/P_d_t.jpg", makeDate({2026, 12, 13, 8, 5, 9}));
  callMethod(a.util, "AddOverlay", {second, a.state, "/c/P_d_t.jpg", Date{46000.5}});
  ASSERT_EQ(secondLog.size(), 1u);
  EXPECT_THAT(secondLog[0], HasSubstr("[Annotex Debug] Entered AddOverlay"));

  // The first host is no longer held.
  a.host.reset();
  EXPECT_TRUE(first.expired());
  // One image object serves every call.
  a.makeThumb("/c/P_d_t.jpg");
  EXPECT_EQ(a.imagesMade, 1);
}

TEST(ImageUtilObjects, DestroyingItDropsImageSharedStateAndHostThenEndsTheProcess) {
  Annotation a;
  auto host = std::make_shared<RecordingObject>(a.host);
  auto state = std::make_shared<RecordingObject>(a.state);
  host->onDestroy = [&a] { a.events.push_back("host dropped"); };
  state->onDestroy = [&a] { a.events.push_back("shared state dropped"); };
  a.image->onDestroy = [&a] { a.events.push_back("image dropped"); };
  callMethod(a.util, "AddOverlay", {host, state, "/c/P_d_t.jpg", Date{46000.5}});
  EXPECT_EQ(host->callsOf("writelog").size(), 1u);
  EXPECT_EQ(state->callsOf("gnMsgLevel").size(), 1u);
  host.reset();
  state.reset();
  a.image.reset();
  EXPECT_THAT(a.events, IsEmpty());

  a.util.reset();
  EXPECT_THAT(a.events, ElementsAre("image dropped", "shared state dropped", "host dropped",
                                    "process ended"));
}

}  // namespace
}  // namespace sw::testing
