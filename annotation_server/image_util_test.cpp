#include "annotation_server/image_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/automation_date.h"
#include "common/testing/recording_object.h"
#include "platform/host/host_object.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// What the stand-in image object writes to the file SaveJpgFile names.
constexpr const char* kWholeJpeg = "\xFF\xD8 captioned \xFF\xD9";
constexpr const char* kRawCapture = "\xFF\xD8 raw capture \xFF\xD9";

// A picture name as the capture server writes it.
constexpr const char* kPicture = "/c/Porch_2026-12-13_08-05-09.jpg";

// An ImageUtil with a real host (its own home) and a real shared state in this process, and
// stand-in image objects that record the members called on them. Every image made answers the
// same way; `image` is the last one made (the first before any call).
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
    answerAsAnImage(*image);
    AnnotationServices services;
    services.createImage = [this] {
      ++imagesMade;
      if (imageFails) raiseError(kErrCantCreateObject);
      if (imagesMade > 1) {
        image = std::make_shared<RecordingObject>();
        answerAsAnImage(*image);
      }
      images.push_back(image);
      return ObjectRef(image);
    };
    util = std::make_shared<ImageUtil>(std::move(services));
  }

  // Width and Height as set; SaveJpgFile writes a whole JPEG; a member named in `failing`
  // leaves its message in LastError, as the image library reports a failure.
  void answerAsAnImage(RecordingObject& object) {
    object.answer = [this, &object](const RecordedCall& c) -> Variant {
      if (equalsIgnoreCase(c.member, "LastError")) return Variant(lastError[&object]);
      if (equalsIgnoreCase(c.member, failing)) lastError[&object] = failure;
      if (equalsIgnoreCase(c.member, "Width")) return Variant(width);
      if (equalsIgnoreCase(c.member, "Height")) return Variant(height);
      if (equalsIgnoreCase(c.member, "SaveJpgFile") && failing != "SaveJpgFile")
        std::ofstream(c.args.at(0).toText(), std::ios::binary) << kWholeJpeg;
      return Variant();
    };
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
  // "Name = value" for a put; the reads of LastError after each are left out.
  static std::vector<std::string> traceOf(const RecordingObject& object) {
    std::vector<std::string> out;
    for (const auto& c : object.calls) {
      if (equalsIgnoreCase(c.member, "LastError")) continue;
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
  std::vector<std::string> trace() const { return traceOf(*image); }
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
  std::vector<std::shared_ptr<RecordingObject>> images;  // in the order made
  int32_t width = 640, height = 480;
  bool imageFails = false;
  int imagesMade = 0;
  std::string failing;  // the member whose call fails in the image library
  std::string failure = "<File not found, Image File Open failed>";
  std::map<const RecordingObject*, std::string> lastError;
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
      {0, 0, 200, "ChangeSize(0, 0)", 0},                // an image of no pixels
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

TEST(MakeThumb, TakesTheCaptionTextsFromThePicturesOwnName) {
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
      // "_" in the capture name, the suffix of a second set in a second, image 28 and on.
      {"/c/Back_Yard_2026-12-13_08-05-09.jpg", "Back_Yard", "2026-12-13", "08:05:09"},
      {"/c/Porch_2026-12-13_08-05-09~01z00028.jpg", "Porch", "2026-12-13", "08:05:09"},
      // "_" in the folders: a home such as /var/lib/snap_watch.
      {"/var/lib/snap_watch/html/Capture/Porch_2026-12-13_08-05-09a.jpg", "Porch", "2026-12-13",
       "08:05:09"},
      {"/srv/my_cams/back_yard/Gate_2027-01-02_10-11-12.jpg", "Gate", "2027-01-02", "10:11:12"},
  };
  for (const auto& c : cases) {
    Annotation a;
    EXPECT_EQ(a.makeThumb(c.source), 6400480) << c.source;
    const std::string prefix = "<font face='Comic Sans MS' size=9>";
    EXPECT_THAT(a.textBoxes(),
                ElementsAre("0 " + prefix + c.name, "3 " + prefix + c.date, "6 " + prefix + c.time))
        << c.source;
    EXPECT_FALSE(a.logged("[Annotex Error]")) << c.source;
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
      {"no picture", "/c/Porch_d_1-2.jpg", 200, 200, "", 9, "Subscript out of range", false},
      {"no extension", "/c/Porch_2026-12-13_08-05-09", 200, 200, "", 9, "Subscript out of range",
       false},
      {"after the stamp", "/c/Porch_2026-12-13_08-05-09_x.jpg", 200, 200, "", 9,
       "Subscript out of range", false},
      {"a folder's name", "/c/Porch_2026-12-13_08-05-09/x.jpg", 200, 200, "", 9,
       "Subscript out of range", false},
      {"width 0", kPicture, 0, 200, "", 11, "Division by zero", true},
      {"height 0", kPicture, 200, 0, "", 11, "Division by zero", true},
      {"not a number", kPicture, 200, 200, "[Thumbs]\nDateLoc=top\n", 13, "Type mismatch", false},
  };
  for (const auto& c : cases) {
    Annotation a;
    a.writeSettings(c.settings);
    EXPECT_EQ(a.makeThumb(c.source, c.width, c.height), 0) << c.what;
    EXPECT_TRUE(a.logged(report("Grabworks_MakeThumb()", c.number, c.text))) << c.what;
    EXPECT_EQ(a.image->callsOf("OpenImageFile").size(), c.opened ? 1u : 0u) << c.what;
    EXPECT_THAT(a.image->callsOf("SaveJpgFile"), IsEmpty()) << c.what;
    // The next call works as ever.
    a.writeSettings("");
    EXPECT_EQ(a.makeThumb(kPicture), 6400480) << c.what;
  }
  Annotation zero;
  zero.width = zero.height = 0;  // an image of no pixels: 0 / 0
  EXPECT_EQ(zero.makeThumb(kPicture, 0, 200), 0);
  EXPECT_TRUE(zero.logged(report("Grabworks_MakeThumb()", 6, "Overflow")));
}

// The image library answers every member with success and leaves a failure in LastError: it is
// read after each member, so a thumbnail that was not written answers 0 with the library's
// message, and a caption that could not be made fails the call with it.
TEST(ImageLibraryFailures, EndTheCallWithTheLibrarysMessage) {
  struct Case {
    const char* member;
    const char* message;
    const char* thumbFailure;    // what the thumbnail's report says after "Image library: "
    const char* captionFailure;  // and the caption's
  } cases[] = {
      {"OpenImageFile", "<File not found, Image File Open failed>",
       "<File not found, Image File Open failed> (OpenImageFile /c/Porch_2026-12-13_08-05-09.jpg)",
       "<File not found, Image File Open failed> (OpenImageFile /c/cap.jpg)"},
      {"TextBox", "<Font not found, Image TextBox failed>",
       "<Font not found, Image TextBox failed> (TextBox)",
       "<Font not found, Image TextBox failed> (TextBox)"},
      {"SaveJpgFile", "<Could not create file, Jpeg File Save failed>",
       "<Could not create file, Jpeg File Save failed> (SaveJpgFile /thumbs/t.jpg)",
       "<Could not create file, Jpeg File Save failed> (SaveJpgFile /c/cap.jpg)"},
      {"Width", "<Image not loaded>", "<Image not loaded> (Width)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    Annotation a;
    a.failing = c.member;
    a.failure = c.message;
    EXPECT_EQ(a.makeThumb(kPicture), 0);
    EXPECT_TRUE(a.logged(
        report("Grabworks_MakeThumb()", 440, std::string("Image library: ") + c.thumbFailure)));
    if (!c.captionFailure) continue;

    Annotation b;
    b.failing = c.member;
    b.failure = c.message;
    const std::string description = std::string("Image library: ") + c.captionFailure;
    try {
      b.addOverlay("/c/cap.jpg", makeDate({2026, 12, 13, 8, 5, 9}));
      ADD_FAILURE() << "answered as captioned";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), 440);
      EXPECT_EQ(e.description(), description);
    }
    EXPECT_TRUE(b.logged(report("AddOverlay()", 440, description)));
    // Nothing after the failing member is asked of the image.
    const auto trace = b.trace();
    EXPECT_EQ(trace.back().rfind(c.member, 0), 0u) << trace.back();
  }
}

TEST(MakeThumb, ASizeBeyondTheResultOverflows) {
  Annotation a;
  a.width = 214749;  // × 10000 is past 2^31 - 1
  a.height = 10;
  EXPECT_EQ(a.makeThumb(kPicture), 0);
  EXPECT_TRUE(a.logged(report("Grabworks_MakeThumb()", 6, "Overflow")));
}

TEST(MakeThumb, ArgumentsThatAreNoNumbersFailTheCallItself) {
  Annotation a;
  EXPECT_THROW(callMethod(a.util, "MakeThumb",
                          {a.host, a.state, kPicture, "/t.jpg", "wide", int16_t{200}, int16_t{75},
                           int16_t{9}}),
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

TEST(AddOverlay, AnImageObjectThatCannotBeMadeIsReportedAndRaised) {
  Annotation a;
  a.imageFails = true;
  try {
    a.addOverlay("/c/P_d_t.jpg", makeDate({2026, 12, 13, 8, 5, 9}));
    ADD_FAILURE() << "answered as captioned";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), 429);
  }
  EXPECT_TRUE(a.logged(report("AddOverlay()", 429, "ActiveX component can't create object")));
  // The next call tries again.
  a.imageFails = false;
  EXPECT_EQ(a.makeThumb(kPicture), 6400480);
  EXPECT_EQ(a.imagesMade, 2);
}

TEST(AddOverlay, AFailureOfTheLogItselfIsPassedOver) {
  Annotation a;
  a.addOverlay("/c/P_d_t.jpg", makeDate({2026, 12, 13, 8, 5, 9}));
  // A host object without writelog: the entry line is lost, the overlay is still made.
  auto mute = std::make_shared<RecordingObject>();
  mute->answer = [](const RecordedCall& c) -> Variant {
    if (equalsIgnoreCase(c.member, "writelog")) raiseError(kErrNotSupported);
    return Variant();
  };
  callMethod(a.util, "AddOverlay", {mute, a.state, "/c/P_d_t.jpg", Date{46000.5}});
  ASSERT_EQ(a.images.size(), 2u);
  EXPECT_EQ(Annotation::traceOf(*a.images[1]).size(), Annotation::traceOf(*a.images[0]).size());
  EXPECT_EQ(a.images[1]->callsOf("SaveJpgFile").size(), 1u);
}

// ---- Calls that overlap

// While a call waits on the plug-in (here: its shared state), the broker serves the next call
// that comes in, on the same object. Each call keeps to its own image: the capture is saved
// with its own pixels and the thumbnail is made of its own source.
TEST(OverlappingCalls, EachWorksOnAnImageOfItsOwn) {
  const struct {
    const char* what;
    const char* waitsOn;  // the shared-state read during which the other call comes in
  } cases[] = {
      {"before the open", "gnMsgLevel"},
      {"after the open", "gsTextColor"},
      {"while captioning", "gnFontSize"},
      {"before the save", "gnJPGQuality"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Annotation a;
    auto state = std::make_shared<RecordingObject>();
    bool entered = false;
    const std::string capture = "/c/Gate_2026-12-13_08-05-09.jpg";
    state->answer = [&](const RecordedCall& call) -> Variant {
      if (!entered && equalsIgnoreCase(call.member, c.waitsOn)) {
        entered = true;
        EXPECT_EQ(a.makeThumb("/c/Hall_2026-12-13_09-00-00a.jpg"), 6400480);
      }
      Args args = call.args;
      return a.state->invoke(call.member, call.kind, args);
    };
    callMethod(a.util, "AddOverlay", {a.host, state, capture, makeDate({2026, 12, 13, 8, 5, 9})});
    ASSERT_TRUE(entered);
    ASSERT_EQ(a.images.size(), 2u);
    // Each image, whichever was made first, serves one call from its open to its close.
    std::vector<std::string> overlay, thumb;
    for (const auto& image : a.images) {
      const auto trace = Annotation::traceOf(*image);
      (trace.front().find("Gate") != std::string::npos ? overlay : thumb) = trace;
    }
    EXPECT_EQ(overlay.front(), "OpenImageFile(" + capture + ")");
    EXPECT_THAT(overlay, Contains("SaveJpgFile(" + capture + ", 85)"));
    EXPECT_EQ(overlay.back(), "Close");
    EXPECT_THAT(overlay, Not(Contains(HasSubstr("Hall"))));
    EXPECT_EQ(thumb.front(), "OpenImageFile(/c/Hall_2026-12-13_09-00-00a.jpg)");
    EXPECT_THAT(thumb, Contains("SaveJpgFile(/thumbs/t.jpg, 75)"));
    EXPECT_EQ(thumb.back(), "Close");
    EXPECT_THAT(thumb, Not(Contains(HasSubstr("Gate"))));
    EXPECT_FALSE(a.logged("[Annotex Error]"));
  }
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
  // Every call has an image of its own.
  EXPECT_EQ(a.imagesMade, 2);

  // The first host is no longer held.
  a.host.reset();
  EXPECT_TRUE(first.expired());
}

TEST(ImageUtilObjects, AnImageLivesForItsCallAndTheObjectDropsSharedStateThenHost) {
  Annotation a;
  std::vector<std::string> events;
  auto host = std::make_shared<RecordingObject>(a.host);
  auto state = std::make_shared<RecordingObject>(a.state);
  host->onDestroy = [&] { events.push_back("host dropped"); };
  state->onDestroy = [&] { events.push_back("shared state dropped"); };
  a.image->onDestroy = [&] { events.push_back("image dropped"); };
  callMethod(a.util, "AddOverlay", {host, state, "/c/P_d_t.jpg", Date{46000.5}});
  EXPECT_EQ(host->callsOf("writelog").size(), 1u);
  EXPECT_EQ(state->callsOf("gnMsgLevel").size(), 1u);
  host.reset();
  state.reset();
  a.image.reset();
  a.images.clear();
  EXPECT_THAT(events, ElementsAre("image dropped"));

  a.util.reset();
  EXPECT_THAT(events, ElementsAre("image dropped", "shared state dropped", "host dropped"));
}

}  // namespace
}  // namespace sw::testing
