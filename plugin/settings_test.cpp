/*
 * Tests of how the plug-in reads and writes its settings file, each with a fresh Harness. A test
 * either writes an INI text with writeIni and calls start, which loads it into the shared state
 * (gb) and the plug-in, or calls create and then reads and writes single keys through
 * GetHSPISetting and SaveHSPISetting. Load failures are checked through the messages the harness
 * collects under "Snapwatch Error" and "Snapwatch Warning".
 */
#include <gtest/gtest.h>

#include "plugin/hspi.h"
#include "plugin/testing/harness.h"

namespace sw::testing {
namespace {

// No INI is written before start, so every value checked here comes from the loader's own
// fallback, including gbSizeForm being true.
TEST(Settings, AnEmptyFileGivesEveryDefault) {
  Harness h;
  h.start();
  const SharedState& gb = h.gb();
  EXPECT_EQ(h.plugin->failSafeSeconds(), 60);
  EXPECT_EQ(gb.gnNameLoc(), 0);
  EXPECT_EQ(gb.gnDateLoc(), 2);
  EXPECT_EQ(gb.gnTimeLoc(), 8);
  EXPECT_EQ(gb.gsTextColor(), "blue");
  EXPECT_EQ(gb.gsBGColor(), "white");
  EXPECT_EQ(gb.gnTextOpacity(), 50);
  EXPECT_EQ(gb.gnBGOpacity(), 30);
  EXPECT_EQ(gb.gnFontSize(), 10);
  EXPECT_EQ(gb.gnNumberOfImagesToTake(), 1);
  EXPECT_EQ(gb.gnMsBetweenImages(), 1000);
  EXPECT_EQ(gb.gnJPGQuality(), 80);
  EXPECT_EQ(h.plugin->cameraDeviceType(), "");
  EXPECT_EQ(h.plugin->motionSensorDeviceType(), "");
  EXPECT_EQ(gb.gsPreCaptureName(), "");
  EXPECT_EQ(gb.gsPostCaptureType(), "");
  EXPECT_EQ(gb.gnWidth(), 640);
  EXPECT_EQ(gb.gnHeight(), 480);
  EXPECT_EQ(gb.gnCapUtilResetCount(), 20);
  EXPECT_EQ(gb.gnImageUtilResetCount(), 50);
  EXPECT_EQ(gb.gnDelayAfterConnect(), 300);
  EXPECT_EQ(gb.gnVideoFormat(), 1);
  EXPECT_EQ(gb.gnTunerFormat(), 8);
  EXPECT_EQ(gb.gnVideoSource(), 1);
  EXPECT_EQ(gb.gnChannel(), 4);
  EXPECT_EQ(gb.glFineTune(), 0);
  EXPECT_EQ(gb.gnBrightness(), 160);
  EXPECT_EQ(gb.gnContrast(), 110);
  EXPECT_EQ(gb.gnSaturation(), 128);
  EXPECT_EQ(gb.gnHue(), 128);
  EXPECT_EQ(gb.gsCaptureFileName(), "Frame");
  EXPECT_EQ(gb.gsCaptureDirectory(), h.home().string() + "/html/Capture/");
  EXPECT_EQ(gb.gnNumberOfImagesToKeep(), 500);
  EXPECT_EQ(gb.gnDelay(), 1000);
  EXPECT_EQ(gb.gnMsgLevel(), 1);
  EXPECT_TRUE(gb.gbSizeForm());
}

TEST(Settings, ValuesAreReadAsTheFileHoldsThem) {
  Harness h;
  // 150 characters long, and the whole name is expected back unshortened.
  const std::string longName(150, 'p');
  h.writeIni(
      "[Settings]\nNameLoc=-1\nTimeLoc=7.5\nStatusFailSafe=12abc\nTextColor=#FF00FF\n"
      "PreCaptureName=" +
      longName +
      "\nMSDevType=\"Motion Sensor\"\n"
      "CameraDeviceType=  X10 Camera  \nWidth=800\nPostCaptureType=E\n");
  // The file holds NameLoc=-1, TimeLoc=7.5, StatusFailSafe=12abc, a quoted MSDevType and a
  // blank-padded CameraDeviceType.
  h.start();
  EXPECT_EQ(h.gb().gnNameLoc(), -1);  // the name caption is off
  // 7.5 lies halfway between 7 and 8, and 8 is the even one.
  EXPECT_EQ(h.gb().gnTimeLoc(), 8);   // rounded half to even
  // Only the leading digits of "12abc" are taken.
  EXPECT_EQ(h.plugin->failSafeSeconds(), 12);
  EXPECT_EQ(h.gb().gsTextColor(), "#FF00FF");
  EXPECT_EQ(h.gb().gsPreCaptureName(), longName);  // whole: cut, it would name another script
  // The surrounding double quotes are stripped, and the two blanks on each side of the camera type
  // below are trimmed.
  EXPECT_EQ(h.plugin->motionSensorDeviceType(), "Motion Sensor");
  EXPECT_EQ(h.plugin->cameraDeviceType(), "X10 Camera");
  EXPECT_EQ(h.gb().gnWidth(), 800);
  EXPECT_EQ(h.gb().gsPostCaptureType(), "E");
}

TEST(Settings, TheNumberOfImagesToTakeIsBoundedWhenRead) {
  const struct {
    const char* stored;
    int16_t taken;
    bool warned;
  } cases[] = {
      {"3", 3, false},    {"100", 100, false},  {"0", 1, false}, {"", 1, false},
      {"101", 100, true}, {"40000", 100, true}, {"-4", 1, true}, {"2.5", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Harness h;
    h.writeIni(std::string("[Settings]\nNumberOfImagesToTake=") + c.stored + "\nJPGQuality=90\n");
    h.start();
    EXPECT_EQ(h.gb().gnNumberOfImagesToTake(), c.taken);
    EXPECT_EQ(h.gb().gnJPGQuality(), 90);  // the load went on
    EXPECT_EQ(!h.messages("Snapwatch Warning").empty(), c.warned);
    // A bounded count is not an error, so no error report may name the loader.
    for (const auto& m : h.messages("Snapwatch Error"))
      EXPECT_EQ(m.find("GetIniFileSettings()"), std::string::npos) << m;
  }
}

TEST(Settings, TheLoadStopsAtTheFirstValueThatDoesNotFit) {
  const struct {
    const char* line;
    int number;
    const char* text;
  } cases[] = {
      {"MsBetweenImages=40000", 6, "Overflow"},
      {"MsBetweenImages=-40000", 6, "Overflow"},
  };
  for (const auto& c : cases) {
    Harness h;
    // JPGQuality comes before MsBetweenImages in the file, yet the checks expect it unread, so the
    // loader follows its own key order rather than the file's.
    h.writeIni(std::string("[Settings]\nNumberOfImagesToTake=3\nJPGQuality=90\n") + c.line + "\n");
    h.start();
    // 40000 and -40000 are both outside the 16-bit range of the setting, which gives error 6.
    EXPECT_EQ(h.last("Snapwatch Error"), report("GetIniFileSettings()", c.number, c.text));
    // Read before the failure: stored; after it: as before (a new state holds 0).
    EXPECT_EQ(h.gb().gnNumberOfImagesToTake(), 3);
    EXPECT_EQ(h.gb().gnMsBetweenImages(), 0);
    // JPGQuality stays 0 while NumberOfImagesToTake is 3, so the loader reads NumberOfImagesToTake
    // before MsBetweenImages and JPGQuality after it.
    EXPECT_EQ(h.gb().gnJPGQuality(), 0);
    EXPECT_EQ(h.gb().gnWidth(), 0);
  }
}

TEST(Settings, ATextOpacityOrFontSizeThatIsNoNumberStopsTheLoad) {
  for (const char* line : {"BGOpacity=half", "FontSize=big"}) {
    Harness h;
    h.writeIni(std::string("[Settings]\n") + line + "\n");
    h.start();
    // A word where a number belongs gives error 13 instead of being read as 0.
    EXPECT_EQ(h.last("Snapwatch Error"), report("GetIniFileSettings()", 13, "Type mismatch"))
        << line;
    // Still 0, so the load stopped before it reached NumberOfImagesToTake.
    EXPECT_EQ(h.gb().gnNumberOfImagesToTake(), 0) << line;
  }
}

TEST(Settings, DirectReadsCutTrimAndFallBack) {
  Harness h;
  // create, unlike start, loads nothing, so only the keys written below exist.
  h.create();
  h.plugin->SaveHSPISetting("Thumbs", "Note", "  spaced out  ");
  // The outer quotes are removed on reading, while the doubled quotes inside stay as they are.
  h.plugin->SaveHSPISetting("Thumbs", "Quoted", "\"a \"\"b\"\" c\"");
  const struct {
    const char* key;
    const char* fallback;
    std::string expected;
  } cases[] = {
      {"Note", "", "spaced out"},
      {"Quoted", "", "a \"\"b\"\" c"},
      {"Missing", "dflt", "dflt"},
      {"Missing", "  padded  ", "padded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.plugin->GetHSPISetting("Thumbs", c.key, c.fallback), c.expected) << c.key;
  }
  // Keys and sections match without regard to case; a rewrite replaces the value.
  h.plugin->SaveHSPISetting("THUMBS", "note", "again");
  EXPECT_EQ(h.plugin->GetHSPISetting("thumbs", "NOTE", ""), "again");
}

TEST(Settings, AWriteCannotAddLinesToTheFile) {
  Harness h;
  h.create();
  const std::string before = "[Settings]\nPreCaptureName=keep\n";
  h.writeIni(before);
  const struct {
    const char* section;
    const char* key;
    std::string value;
  } cases[] = {
      {"Settings", "PreCaptureName", "x\n[Options]\nMsgLevel=0"},
      {"Settings", "PreCaptureName", "x\rMsgLevel=0"},
      {"Settings", "Pre\nMsgLevel", "0"},
      {"Settings", "Key=Value", "0"},
      {"Settings]\n[Options", "MsgLevel", "0"},
      {"Settings", "PreCaptureName", std::string("x\0y", 3)},
  };
  for (const auto& c : cases) {
    h.plugin->SaveHSPISetting(c.section, c.key, c.value);
    EXPECT_EQ(h.ini("Settings", "PreCaptureName"), "keep") << c.key;
    // "<absent>" is the harness's answer for a key the file does not hold, so no [Options] line
    // was injected.
    EXPECT_EQ(h.ini("Options", "MsgLevel"), "<absent>") << c.key;
  }
}

}  // namespace
}  // namespace sw::testing
