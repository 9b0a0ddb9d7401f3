// The settings window in process, on virtual time: a started plug-in on the in-process host,
// the window shown on a stand-in of the host's pages, and the person's events sent to it as the
// host sends them.
#include "plugin/settings_dialog/frm_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/broker/event_loop.h"
#include "platform/ui/testing/fake_desk.h"
#include "plugin/testing/harness.h"

namespace sw::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Type = ui::UiEvent::Type;
using namespace std::chrono_literals;

// The caption the fake desk files the window under; send() and desk.window() find the window by
// it, and the menu test passes the same text to SelectMenu.
constexpr const char* kCaption = "Snapwatch CapConfig";

// The settings file every test starts from unless it passes another. Several tests edit it by
// exact substring and length (for example 14 characters for "TextColor=gray" and 22 for the quoted
// MSDevType entry), so changing a value here means changing those counts too. ZoneCameraAssmts
// entries are key=zone~camera~flag. CameraSettings rows hold thirteen "~"-separated fields, and
// Yard Cam 2 deliberately has no row.
const char* const kIni =
    "[Options]\nMsgLevel=0\n"
    "[Settings]\nBaseCode=C\nCameraDeviceType=X10 Camera\nMSDevType=\"Motion;PIR\"\n"
    "NameLoc=-1\nDateLoc=2\nTimeLoc=8\nTextColor=gray\nBGColor=white\nTextOpacity=50\n"
    "BGOpacity=30\nFontSize=10\nNumberOfImagesToTake=2\nMsBetweenImages=500\nJPGQuality=75\n"
    "StatusFailSafe=45\nWidth=640\nHeight=480\nCapUtilResetCount=20\nImageUtilResetCount=50\n"
    "DelayAfterConnect=300\nPreCaptureName=before\nPreCaptureType=S\nDevCount=2\n"
    "[ZoneCameraAssmts]\nSnapwatch Main Alarm=Main Alarm~~False\n"
    "Hall Motion=Hall Motion Alarm~Yard Cam 1~False\n"
    "[CameraSettings]\n"
    "Default Camera Settings=1~4~160~110~128~128~/cap/~Frame~1000~500~1~8~0\n"
    "Yard Cam 1=2~7~150~100~120~130~/cap/one/~One~300~20~2~16~5\n";

// A plug-in started with kIni (or another settings file), its main alarm and the hall zone's
// device, three motion sensors of which two qualify, a door and two cameras.
struct Dialog : Harness {
  // The settings file is written before the devices are added and before start(). Passing startNow
  // false lets a test install a dialog service first, as the menu test does.
  explicit Dialog(const std::string& ini = kIni, bool startNow = true) {
    writeIni(ini);
    // The two Security Control devices under Snapwatch are the zone devices of the two
    // ZoneCameraAssmts entries. They hold codes C1 and C2, which the code-reuse test builds on.
    addDevice("Snapwatch", "Main Alarm", "C", "1", "Snapwatch", "Security Control");
    addDevice("Snapwatch", "Hall Motion Alarm", "C", "2", "Snapwatch", "Security Control");
    // Hall Motion and Garden PIR match the identifier "Motion;PIR". Hall Motion is already a zone,
    // so only Garden PIR is offered as available, and Front Door matches neither.
    addDevice("Hall", "Motion", "B", "1", "", "X10 Motion Sensor");
    addDevice("Garden", "PIR", "B", "2", "", "PIR detector");
    addDevice("Front", "Door", "B", "3", "", "Door");
    // Yard Cam 1 starts switched on; the other camera keeps the default status.
    addDevice("Yard", "Cam 1", "A", "1", "", "X10 Camera", kDeviceStatusOn);
    addDevice("Yard", "Cam 2", "A", "2", "", "X10 Camera");
    // Routes the host's window calls to the fake desk. Without this, Show() would put nothing on
    // the desk and send() would reach no window.
    host->setWindows(&windows);
    if (startNow) start();
  }
  ~Dialog() {
    // The dialog goes first so that its destructor logs and removes its window while the host
    // still has the desk attached.
    dialog.reset();
    host->setWindows(nullptr);
  }

  // Mirrors the real load sequence but calls Show(), which returns at once. ShowModal() would
  // block, and the test could then send no events.
  void open() {
    dialog = std::make_unique<frmOptions>(*plugin);
    dialog->Load();
    dialog->Show();
  }
  ui::Control& c(std::string_view name, int32_t index = -1) { return dialog->form()(name, index); }
  // Events pass through the desk by caption, as the host delivers them, so the form's own dispatch
  // picks the handler.
  void send(ui::UiEvent e) { desk.send(kCaption, e); }
  void click(int32_t index) { send({Type::Click, "cmdArray", index}); }
  void press(const char* control) { send({Type::Click, control}); }
  void type(const char* control, const std::string& text) {
    send({Type::Change, control, -1, text});
  }
  // Position -1 clears the list's selection; the zone test uses this to press the buttons with
  // nothing selected.
  void choose(const char* list, int32_t position) { send({Type::Select, list, -1, "", position}); }
  void page(int32_t page) { send({Type::Page, "SSTab1", -1, "", page}); }
  void check(const char* control, bool on) { send({Type::Check, control, -1, "", on ? 1 : 0}); }
  void leave(const char* control) { send({Type::LostFocus, control}); }
  // True while the window object exists and is visible. OK and Cancel hide it, while a close-box
  // event leaves it shown.
  bool open_() const { return dialog && dialog->form().visible(); }
  std::vector<std::string> items(const char* list) {
    std::vector<std::string> out;
    for (const auto& item : c(list).items())
      out.push_back(item.text);
    return out;
  }
  // Rereads the whole file on every call, so tests can compare snapshots taken before and after a
  // button.
  std::string file() const {
    std::ifstream in(iniPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The entries of a section of the settings file as written, in order.
  std::vector<std::string> section(const std::string& name) const {
    std::vector<std::string> out;
    std::istringstream in(file());
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
      // Drops a trailing carriage return so that files written with CRLF line ends compare the
      // same as LF files.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '[') {
        // Any header line ends the current section. Only an exact "[name]" line starts collecting,
        // and blank lines are skipped.
        inside = line == "[" + name + "]";
        continue;
      }
      if (inside && !line.empty()) out.push_back(line);
    }
    return out;
  }
  // True when a "Snapwatch Error" message names the routine and carries "[number - ", which is how
  // the tests tell which error was reported and where.
  bool reported(const std::string& routine, int number) const {
    for (const auto& m : messages("Snapwatch Error"))
      if (m.find("in the " + routine + " function") != std::string::npos &&
          m.find("[" + std::to_string(number) + " - ") != std::string::npos)
        return true;
    return false;
  }

  // Manual virtual time, so runUntil's timeout counts loop time rather than wall time.
  broker::EventLoop loop{broker::TimeSource::Manual};
  ui::testing::FakeDesk desk;
  ui::testing::DeskWindows windows{desk};
  std::unique_ptr<frmOptions> dialog;
};

// --- Loading

TEST(SettingsDialog, LoadShowsTheStoredValues) {
  Dialog d;
  d.open();
  // A combo box is checked by its selected text, and every other control by its text. NameLoc=-1
  // shows "None". The WinTv fields show the Default Camera Settings row, because that entry is
  // selected first.
  const struct {
    const char* control;
    const char* shown;  // a list's selected text, a box's text
  } cases[] = {
      {"lblVersion", "Version: 2.0.10"},
      {"cbMsgLevel", "Debug Level 1 Messages"},
      {"cbNameLoc", "None"},  // stored -1
      {"cbDateLoc", "U R"},
      {"cbTimeLoc", "L R"},  // stored 8
      {"txtFontSize", "10"},
      {"txtDelayAfterConnect", "300"},
      {"txtCapUtilResetCount", "20"},
      {"txtImageUtilResetCount", "50"},
      {"txtFailSafe", "45"},
      {"txtCaptureFileName", "Frame"},
      {"txtCaptureDirectory", "/cap/"},
      {"txtNumberOfImagesToKeep", "500"},
      {"txtNumberOfImagesToTake", "2"},
      {"txtMsBetweenImages", "500"},
      {"txtJPGQuality", "75"},
      {"txtPreCaptureName", "before"},
      {"cbVideoFormat", "NTSC_M"},
      {"cbTunerFormat", "MN"},
      {"cbVideoSource", "Composite 1"},
      {"txtChannel", "4"},
      {"txtBrightness", "160"},
      {"txtMSDelay", "1000"},
      {"txtWidth", "640"},
      {"txtHeight", "480"},
      {"txtMSDevType", "Motion;PIR"},
      {"cbTextColor", "gray"},
      {"cbBGColor", "white"},
      {"txtTextOpacity", "50"},
      {"txtBGOpacity", "30"},
  };
  for (const auto& c : cases) {
    ui::Control& control = d.c(c.control);
    const std::string shown =
        control.kind() == ui::ControlKind::ComboBox ? control.selectedText() : control.text();
    EXPECT_EQ(shown, c.shown) << c.control;
  }
  // The pre-capture script box follows PreCaptureType. The post-capture boxes stay clear because
  // the file has no post-capture entries.
  EXPECT_TRUE(d.c("chkPreScript").value());
  EXPECT_FALSE(d.c("chkPreEvent").value());
  EXPECT_FALSE(d.c("chkPostScript").value() || d.c("chkPostEvent").value());
  EXPECT_TRUE(d.c("chkUpdateDevices").value());
  // Hall Motion is missing from the available list because its zone already exists, and Door
  // matches no identifier part.
  EXPECT_THAT(d.items("lstAvailable"), ElementsAre("Garden PIR"));
  EXPECT_THAT(d.items("lstActive"), ElementsAre("Main Alarm", "Hall Motion Alarm"));
  // Default Camera Settings comes first, followed by every camera device, including Yard Cam 2,
  // which has no stored row.
  EXPECT_THAT(d.items("cbCameraSetting"),
              ElementsAre("Default Camera Settings", "Yard Cam 1", "Yard Cam 2"));
  EXPECT_THAT(d.items("lstCameras"), ElementsAre("Yard Cam 1", "Yard Cam 2"));
  EXPECT_EQ(d.c("cbVideoFormat").listCount(), 9);
  // Filled only when the General page is shown.
  EXPECT_EQ(d.c("cbCameraDeviceType").listCount(), 0);
  EXPECT_EQ(d.c("SSTab1").tab(), 0);
  EXPECT_TRUE(d.logged("Entered Form_Load() subroutine. Active devices is 2"));
  // Checks one of the debug lines the load writes while filling the video format list.
  EXPECT_TRUE(d.logged("PAL_BGHIDK Value: 2"));
  // What the pages show: the window and its tab pages.
  auto shown = d.desk.window(kCaption);
  ASSERT_NE(shown, nullptr);
  // The tab captions reach the desk in page order, matching kPages.
  EXPECT_EQ(shown->control("SSTab1")["tabs"][3], "WinTv Settings");
  EXPECT_EQ(shown->control("cmdArray", 11)["text"], "&Set");
}

// Each replacement length equals the length of the text it replaces: 14, 9 and 10 characters.
TEST(SettingsDialog, StoredValuesWithoutAnEntryLeaveTheirListUnselected) {
  std::string ini = kIni;
  ini.replace(ini.find("TextColor=gray"), 14, "TextColor=Gray");
  ini.replace(ini.find("TimeLoc=8"), 9, "TimeLoc=9");
  ini.replace(ini.find("MsgLevel=0"), 10, "MsgLevel=7");
  Dialog d(ini);
  d.open();
  // "Gray" differs from the entry "gray" only by case, and the list still stays unselected.
  EXPECT_EQ(d.c("cbTextColor").listIndex(), -1);  // the colour names compare exactly
  EXPECT_EQ(d.c("cbTimeLoc").listIndex(), -1);
  EXPECT_EQ(d.c("cbMsgLevel").listIndex(), -1);
  // An unmatched stored value is not an error: nothing is reported.
  EXPECT_TRUE(d.messages("Snapwatch Error").empty());
}

// The 22 characters replaced are the whole quoted MSDevType entry, which leaves the identifier
// empty. The load then shows its message, returns to page 0, offers no sensors and still lists the
// stored zones.
TEST(SettingsDialog, AnEmptyIdentifierIsPointedOutAndTheLoadEndsOnTheFirstPage) {
  std::string ini = kIni;
  ini.replace(ini.find("MSDevType=\"Motion;PIR\""), 22, "MSDevType=");
  Dialog d(ini);
  d.open();
  EXPECT_THAT(d.desk.boxTexts(), ElementsAre("Motion detector identifier not defined"));
  EXPECT_EQ(d.c("SSTab1").tab(), 0);
  EXPECT_TRUE(d.items("lstAvailable").empty());
  EXPECT_THAT(d.items("lstActive"), ElementsAre("Main Alarm", "Hall Motion Alarm"));
}

// --- Security zones

TEST(SettingsDialog, AddAndRemoveMoveSensorsBetweenTheLists) {
  Dialog d;
  d.open();
  // Adding names the zone "<sensor location and name> Alarm", while the zone's devLocName keeps
  // the sensor's own name.
  d.choose("lstAvailable", 0);
  d.click(2);
  EXPECT_THAT(d.items("lstActive"),
              ElementsAre("Main Alarm", "Hall Motion Alarm", "Garden PIR Alarm"));
  EXPECT_TRUE(d.items("lstAvailable").empty());
  EXPECT_EQ(d.plugin->zoneList()->item("Garden PIR Alarm")->devLocName, "Garden PIR");

  // Removing Hall Motion Alarm rescans the host, so its sensor is offered again and Garden PIR,
  // now active, is not.
  d.choose("lstActive", 1);
  d.click(8);
  EXPECT_THAT(d.items("lstActive"), ElementsAre("Main Alarm", "Garden PIR Alarm"));
  // Rescanned: the sensor is offered again under its host name; the active one is not.
  EXPECT_THAT(d.items("lstAvailable"), ElementsAre("Hall Motion"));
  // Without a selection the buttons do nothing.
  d.choose("lstAvailable", -1);
  d.click(2);
  EXPECT_EQ(d.plugin->zoneList()->count(), 2u);
  // The zone device stays in the host until OK.
  EXPECT_NE(d.host->deviceByName("Snapwatch Hall Motion Alarm"), nullptr);
}

// The extra entry is keyed "Other Sensor", so Garden PIR is still offered. Its zone name "Garden
// PIR Alarm" is already taken, however, so adding it fails with 457. addZone handles that failure
// itself with a message box and a log line, and nothing is reported.
TEST(SettingsDialog, AZoneOfANameAlreadyActiveIsRefusedWithItsMessage) {
  std::string ini = kIni;
  ini.insert(ini.find("[CameraSettings]"), "Other Sensor=Garden PIR Alarm~~False\n");
  Dialog d(ini);
  d.open();
  ASSERT_THAT(d.items("lstAvailable"), ElementsAre("Garden PIR"));
  d.choose("lstAvailable", 0);
  d.click(2);
  EXPECT_THAT(d.desk.boxTexts(), ElementsAre("That area has already been selected"));
  EXPECT_TRUE(
      d.logged("Error # is 457 - This key is already associated with an element of "
               "this collection"));
  EXPECT_THAT(d.items("lstAvailable"), ElementsAre("Garden PIR"));
  EXPECT_TRUE(d.messages("Snapwatch Error").empty());
  EXPECT_TRUE(d.open_());
}

// The stale zone devices C3 and C5 belong to no zone. OK removes both, and the new zone takes C3,
// the lowest code then free. Hall Motion Alarm keeps unit 2.
TEST(SettingsDialog, AddDevicesRemovesStaleZoneDevicesAndReusesTheirCodes) {
  Dialog d;
  d.addDevice("Snapwatch", "Old Alarm", "C", "3", "Snapwatch", "Security Control");
  d.addDevice("Snapwatch", "Older Alarm", "C", "5", "Snapwatch", "Security Control");
  d.open();
  d.choose("lstAvailable", 0);
  d.click(2);  // Garden PIR Alarm
  d.click(0);
  EXPECT_FALSE(d.open_());
  EXPECT_EQ(d.host->deviceByName("Snapwatch Old Alarm"), nullptr);
  EXPECT_EQ(d.host->deviceByName("Snapwatch Older Alarm"), nullptr);
  const DeviceRecord* added = d.host->deviceByName("Snapwatch Garden PIR Alarm");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->code(), "C3");  // the lowest free code, freed by the stale device
  EXPECT_EQ(added->devTypeString, "Security Control");
  EXPECT_EQ(added->interface, "Snapwatch");
  ASSERT_EQ(added->values.size(), 2u);
  EXPECT_EQ(added->values[1].name, "Armed");
  EXPECT_TRUE(d.logged("Removing Device Old Alarm device code 3"));
  EXPECT_TRUE(d.logged("Added Active Zone Device Garden PIR Alarm device code 3"));
  EXPECT_EQ(d.plugin->zoneList()->item("Hall Motion Alarm")->devUnit, 2);
}

// With chkUpdateDevices cleared, OK adds and removes no host device, stale ones included.
TEST(SettingsDialog, WithUpdateHomeSeerUncheckedOkChangesNoDevice) {
  Dialog d;
  d.addDevice("Snapwatch", "Old Alarm", "C", "3", "Snapwatch", "Security Control");
  d.open();
  const size_t before = d.devices().size();
  d.check("chkUpdateDevices", false);
  d.click(0);
  EXPECT_EQ(d.devices().size(), before);
  EXPECT_NE(d.host->deviceByName("Snapwatch Old Alarm"), nullptr);
}

// --- Camera assignments and what OK writes

TEST(SettingsDialog, AssignThenOkWritesTheZonesAndCameras) {
  // Adding Garden PIR gives the grid a header row plus two zone rows. Main Alarm never appears
  // there. A false flag shows as "X10".
  Dialog d;
  d.open();
  d.choose("lstAvailable", 0);
  d.click(2);  // Garden PIR Alarm
  d.page(1);
  const ui::Control& grid = d.c("grdCameras");
  ASSERT_EQ(grid.rows(), 3);  // the main alarm is not listed
  EXPECT_EQ(grid.textMatrix(0, 1), "Camera Assigned");
  EXPECT_EQ(grid.textMatrix(1, 0), "Hall Motion Alarm");
  EXPECT_EQ(grid.textMatrix(1, 2), "X10");
  EXPECT_EQ(grid.textMatrix(2, 1), "");
  EXPECT_EQ(grid.colWidth(2), 490);

  // A Cell event at row 1, column 0 selects the Hall Motion Alarm row for the assignment.
  d.send({Type::Cell, "grdCameras", -1, "", 1, 0});
  d.choose("lstCameras", 1);
  d.check("chkNonStandardPS", true);
  d.click(7);  // Hall Motion Alarm gets Yard Cam 2 and moves to the end
  EXPECT_EQ(grid.textMatrix(1, 1), "Yard Cam 2");
  EXPECT_EQ(grid.textMatrix(1, 2), "N/S");
  // Leaving page 1 and coming back rebuilds the grid from the zone list, which shows the moved
  // zone now last.
  d.page(0);
  d.page(1);
  EXPECT_EQ(grid.textMatrix(2, 0), "Hall Motion Alarm");

  // Index 5 is one of the buttons that run the OK sequence (see OkOnEachPageRunsTheWholeSequence).
  d.click(5);
  EXPECT_FALSE(d.open_());
  // Each entry is keyed by the zone's sensor name, and Main Alarm keeps its own key. Entries come
  // out in zone-list order, so the reassigned zone is written last, with the checked box stored as
  // True.
  EXPECT_THAT(
      d.section("ZoneCameraAssmts"),
      ElementsAre("Snapwatch Main Alarm=Main Alarm~~False", "Garden PIR=Garden PIR Alarm~~False",
                  "Hall Motion=Hall Motion Alarm~Yard Cam 2~True"));
  // Numeric fields are written with a leading space and text fields as they are. Yard Cam 2 gets a
  // row with the default numbers, but its capture folder is the plug-in home's html/Capture/, not
  // the default row's /cap/.
  EXPECT_THAT(
      d.section("CameraSettings"),
      ElementsAre(
          "Default Camera Settings= 1~ 4~ 160~ 110~ 128~ 128~/cap/~Frame~ 1000~ 500~ 1~ 8~ 0",
          "Yard Cam 1= 2~ 7~ 150~ 100~ 120~ 130~/cap/one/~One~ 300~ 20~ 2~ 16~ 5",
          "Yard Cam 2= 1~ 4~ 160~ 110~ 128~ 128~" + d.home().string() +
              "/html/Capture/~Frame~ 1000~ 500~ 1~ 8~ 0"));
  // DevCount follows the zone count: the two stored zones plus Garden PIR make 3.
  EXPECT_EQ(d.ini("Settings", "DevCount"), "3");
  EXPECT_EQ(d.ini("Settings", "MSDevType"), "Motion;PIR");
  // ini() returns the identifier unquoted, while the file keeps the quotes around the value.
  EXPECT_THAT(d.file(), HasSubstr("MSDevType=\"Motion;PIR\""));
}

TEST(SettingsDialog, AssignWithoutACameraDoesNothingAndOnAnEmptyGridIsReported) {
  std::string ini = kIni;
  // Without the Hall entry, only Main Alarm is a zone, so the grid holds nothing but its header
  // row.
  const std::string hall = "Hall Motion=Hall Motion Alarm~Yard Cam 1~False\n";
  ini.erase(ini.find(hall), hall.size());
  Dialog d(ini);
  d.open();
  d.page(1);
  d.click(7);  // no camera chosen
  EXPECT_TRUE(d.messages("Snapwatch Error").empty());
  d.choose("lstCameras", 0);
  // With a camera chosen, the assignment looks up the zone on the header row, finds none and
  // reports error 5. The window stays open.
  d.click(7);  // no zone row: the header's row finds no zone
  EXPECT_TRUE(d.reported("cmdArray_Click()", 5));
  EXPECT_TRUE(d.open_());
}

TEST(SettingsDialog, OkOnEachPageRunsTheWholeSequence) {
  // Buttons 0, 3, 5 and 10 each run the complete OK sequence: the setting reaches the file and the
  // shared state, and the camera rows are written.
  for (int32_t ok : {0, 3, 5, 10}) {
    SCOPED_TRACE(ok);
    Dialog d;
    d.open();
    d.choose("cbMsgLevel", 2);
    d.click(ok);
    EXPECT_FALSE(d.open_());
    EXPECT_EQ(d.ini("Options", "MsgLevel"), "2");
    EXPECT_EQ(d.gb().gnMsgLevel(), 2);
    EXPECT_THAT(d.section("CameraSettings"), Contains(HasSubstr("Default Camera Settings= 1~")));
  }
}

// --- The options save

TEST(SettingsDialog, TheOptionsSaveStoresWhatWasTyped) {
  // Worked values: a delay below 100, or an empty one, is stored as 100. The fail-safe is rounded
  // half to even (2.5 to 2, 3.5 to 4), and text gives 0. The JPG quality is stored exactly as
  // typed.
  const struct {
    const char* box;
    const char* typed;
    const char* key;
    const char* written;
  } cases[] = {
      {"txtDelayAfterConnect", "50", "DelayAfterConnect", "100"},
      {"txtDelayAfterConnect", "100", "DelayAfterConnect", "100"},
      {"txtDelayAfterConnect", "", "DelayAfterConnect", "100"},
      {"txtFailSafe", "2.5", "StatusFailSafe", "2"},
      {"txtFailSafe", "3.5", "StatusFailSafe", "4"},
      {"txtFailSafe", "ten", "StatusFailSafe", "0"},
      {"txtJPGQuality", "85 percent", "JPGQuality", "85 percent"},  // as typed
      {"txtWidth", "800", "Width", "800"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.box) + " " + c.typed);
    Dialog d;
    d.open();
    d.type(c.box, c.typed);
    d.click(3);
    EXPECT_FALSE(d.open_());
    EXPECT_EQ(d.ini("Settings", c.key), c.written);
  }
  Dialog d;
  d.open();
  d.type("txtJPGQuality", "85 percent");
  d.type("txtWidth", "800");
  d.click(3);
  // The shared state takes only the leading number 85 from "85 percent". A changed width sets the
  // size flag.
  EXPECT_EQ(d.gb().gnJPGQuality(), 85);
  EXPECT_TRUE(d.gb().gbSizeForm());
}

// Typing the width that was already stored, 640, leaves the size flag as it was.
TEST(SettingsDialog, TheSameWidthTypedAgainLeavesTheSizeFlag) {
  Dialog d;
  d.open();
  d.gb().gbSizeForm(false);
  d.type("txtWidth", "640");
  d.click(0);
  EXPECT_FALSE(d.gb().gbSizeForm());
}

// Each value exceeds what its field can take, so OK raises 6 before anything is stored. The file,
// the shared state and the zone and camera sections all stay untouched, and the same OK succeeds
// once the value is corrected.
TEST(SettingsDialog, AValueThatDoesNotFitStopsOkBeforeAnythingIsWritten) {
  for (const auto& [box, typed] :
       {std::pair{"txtFailSafe", "40000"}, std::pair{"txtTextOpacity", "99999"},
        std::pair{"txtHeight", "3e9"}}) {
    SCOPED_TRACE(box);
    Dialog d;
    d.open();
    const std::string before = d.file();
    d.choose("cbMsgLevel", 2);
    d.type("txtFontSize", "14");
    d.type(box, typed);
    d.click(0);
    EXPECT_TRUE(d.open_());  // the window stays; OK can be pressed again
    EXPECT_TRUE(d.reported("cmdArray_Click()", 6));
    EXPECT_TRUE(d.logged("Error # is 6 - Overflow"));
    // Nothing was stored: not the file, not the shared state.
    EXPECT_EQ(d.file(), before);
    EXPECT_EQ(d.gb().gnMsgLevel(), 0);
    EXPECT_EQ(d.gb().gnFontSize(), 10);
    EXPECT_FALSE(d.logged("Entered UpdateCameraZoneAssignments()"));
    // Corrected, the same OK stores everything.
    d.type(box, "50");
    d.click(0);
    EXPECT_FALSE(d.open_());
    EXPECT_EQ(d.ini("Options", "MsgLevel"), "2");
    EXPECT_EQ(d.ini("Settings", "FontSize"), "14");
  }
}

// A stored value that is none of its list's entries (written by hand) leaves the list without
// a selection; OK keeps that value as it was stored and saves everything else.
TEST(SettingsDialog, OkKeepsAStoredValueThatIsNoneOfItsListsEntries) {
  const struct {
    const char* stored;  // in the settings file
    const char* key;     // of section Settings, or MsgLevel of Options
    const char* list;
  } cases[] = {
      {"TextColor=Gray", "TextColor", "cbTextColor"},
      {"BGColor=#C0C0C0", "BGColor", "cbBGColor"},
      {"TimeLoc=9", "TimeLoc", "cbTimeLoc"},
      {"MsgLevel=7", "MsgLevel", "cbMsgLevel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string ini = kIni;
    const std::string key = c.key;
    // Replaces the whole line of the key, up to its newline, with the hand-written value.
    const size_t at = ini.find(key + "=");
    ini.replace(at, ini.find('\n', at) - at, c.stored);
    Dialog d(ini);
    d.open();
    ASSERT_EQ(d.c(c.list).listIndex(), -1);
    d.type("txtFontSize", "12");
    d.click(3);
    EXPECT_FALSE(d.open_());
    EXPECT_TRUE(d.messages("Snapwatch Error").empty());
    const char* section = key == "MsgLevel" ? "Options" : "Settings";
    EXPECT_EQ(std::string(c.key) + "=" + d.ini(section, c.key), c.stored);
    EXPECT_EQ(d.ini("Settings", "FontSize"), "12");
    // Two section saves, for zones and cameras, show that OK went on past the unmatched value.
    EXPECT_EQ(d.hostCalls("SaveINISection"), 2u);  // the zones and cameras too
  }
  // The unmatched stored colour also reaches the shared state unchanged after OK.
  std::string ini = kIni;
  ini.replace(ini.find("TextColor=gray"), 14, "TextColor=Gray");
  Dialog d(ini);
  d.open();
  d.click(3);
  EXPECT_EQ(d.gb().gsTextColor(), "Gray");
}

// The OK sequence writes each of the zone and camera sections in one step.
TEST(SettingsDialog, OkWritesEachSectionInOneStep) {
  Dialog d;
  d.open();
  d.click(0);
  EXPECT_FALSE(d.open_());
  // Each section is replaced by one SaveINISection call, with no separate clear.
  EXPECT_EQ(d.hostCalls("ClearINISection"), 0u);
  EXPECT_EQ(d.hostCalls("SaveINISection"), 2u);
  EXPECT_THAT(d.section("CameraSettings"), Contains(HasSubstr("Yard Cam 1= 2~ 7~")));
}

// What the settings file cannot hold is refused at OK with a message, and nothing is written:
// the window stays open to be corrected (or cancelled).
TEST(SettingsDialog, OkRefusesWhatTheSettingsFileCannotHold) {
  // Each case makes one value the settings file cannot hold. OK must show one message naming it
  // plus "nothing was saved", keep the window open, leave the file and message level alone, and
  // report no error.
  const struct {
    const char* what;
    std::function<void(Dialog&)> make;
    const char* named;  // in the message
  } cases[] = {
      {"no images", [](Dialog& d) { d.type("txtNumberOfImagesToTake", "0"); },
       "# of Images to Take must be a number from 1 to 100"},
      {"too many images", [](Dialog& d) { d.type("txtNumberOfImagesToTake", "101"); },
       "# of Images to Take must be a number from 1 to 100"},
      {"no number", [](Dialog& d) { d.type("txtNumberOfImagesToTake", "some"); },
       "# of Images to Take must be a number from 1 to 100"},
      {"a line break", [](Dialog& d) { d.type("txtPreCaptureName", "before\n[Options]"); },
       "Pre Capture Name cannot hold a line break"},
      {"a camera named with =",
       [](Dialog& d) {
         // The camera's name is its location and name joined, so "Yard Cam=3" places "=" in the
         // CameraSettings key.
         d.addDevice("Yard", "Cam=3", "A", "3", "", "X10 Camera");
         d.click(13);  // Refresh Cams
       },
       "The camera 'Yard Cam=3' has a name the settings file cannot hold as a key"},
      {"a camera named as a header",
       [](Dialog& d) {
         d.addDevice("[Settings]", "Cam", "A", "3", "", "X10 Camera");
         d.click(13);
       },
       "The camera '[Settings] Cam' has a name"},
      {"a zone's camera with ~",
       [](Dialog& d) {
         d.addDevice("Yard", "Cam~3", "A", "3", "", "X10 Camera");
         d.click(13);
         d.page(1);
         d.send({Type::Cell, "grdCameras", -1, "", 1, 0});
         // After the refresh, position 2 is the newly added camera, whose "~" would break the zone
         // entry's fields.
         d.choose("lstCameras", 2);
         d.click(7);
       },
       "The name 'Yard Cam~3' of zone 'Hall Motion Alarm' cannot hold \"~\" or \"=\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dialog d;
    d.open();
    c.make(d);
    const std::string before = d.file();
    d.choose("cbMsgLevel", 2);
    d.click(0);
    EXPECT_TRUE(d.open_());
    ASSERT_EQ(d.desk.boxTexts().size(), 1u);
    EXPECT_THAT(d.desk.boxTexts()[0], HasSubstr(c.named));
    EXPECT_THAT(d.desk.boxTexts()[0], HasSubstr("nothing was saved"));
    EXPECT_EQ(d.file(), before);
    EXPECT_EQ(d.gb().gnMsgLevel(), 0);
    EXPECT_TRUE(d.messages("Snapwatch Error").empty());
  }
}

// The message keeps its own spelling. The name is stored with an empty type, the stored
// pre-capture type stays, and OK closes the window.
TEST(SettingsDialog, ACaptureActionWithoutATypeIsPointedOutAndStoredAsItIs) {
  Dialog d;
  d.open();
  d.type("txtPostCaptureName", "after");
  d.click(0);
  EXPECT_THAT(
      d.desk.boxTexts(),
      ElementsAre("Post Capture Name not idetified as script or event - it will be ignored"));
  EXPECT_EQ(d.ini("Settings", "PostCaptureName"), "after");
  EXPECT_EQ(d.ini("Settings", "PostCaptureType"), "");
  EXPECT_EQ(d.ini("Settings", "PreCaptureType"), "S");
  EXPECT_FALSE(d.open_());
}

// --- Camera video settings

TEST(SettingsDialog, TheWinTvPageShowsTheDefaultCameraAndPushesIt) {
  // Opening page 3 selects Default Camera Settings and pushes it, so brightness goes from 1 to
  // 160. Picking another camera only fills the boxes.
  Dialog d;
  d.open();
  d.gb().gnBrightness(1);
  d.page(3);
  EXPECT_EQ(d.c("cbCameraSetting").selectedText(), "Default Camera Settings");
  EXPECT_EQ(d.gb().gnBrightness(), 160);
  d.choose("cbCameraSetting", 1);
  EXPECT_EQ(d.c("txtBrightness").text(), "150");
  EXPECT_EQ(d.c("txtCaptureDirectory").text(), "/cap/one/");
  EXPECT_EQ(d.c("cbVideoFormat").selectedText(), "PAL_BGHIDK");
  EXPECT_EQ(d.c("cbTunerFormat").selectedText(), "I");
  EXPECT_EQ(d.c("cbVideoSource").selectedText(), "Composite 2");
  EXPECT_EQ(d.gb().gnBrightness(), 160);  // another camera is only shown
}

// Set writes the shown values into the selected camera's table row: position 0 is the default row.
// The delay of 50 is raised to 100 in both the row and the box. The values reach the shared state
// only when the selected camera is the one named as in use.
TEST(SettingsDialog, SetStoresTheShownSettingsAndPushesThemForTheCameraInUse) {
  const struct {
    const char* camera;
    int32_t position;
    bool inUse;
  } cases[] = {
      {"Default Camera Settings", 0, false},
      {"Yard Cam 1", 1, true},
      {"Yard Cam 2", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.camera);
    Dialog d;
    d.open();
    d.page(3);
    d.choose("cbCameraSetting", c.position);
    d.gb().gsCameraName("Yard Cam 1");
    d.gb().gnBrightness(1);
    d.type("txtBrightness", "175");
    d.type("txtMSDelay", "50");
    d.click(11);
    const CameraRow& row = d.plugin->cameraTable()[static_cast<size_t>(c.position)];
    EXPECT_EQ(row[8], "175");
    EXPECT_EQ(row[14], "100");
    EXPECT_EQ(d.c("txtMSDelay").text(), "100");
    EXPECT_EQ(d.gb().gnBrightness(), c.inUse ? 175 : 1);
    // Nothing reaches the settings file before OK.
    EXPECT_THAT(d.file(), Not(HasSubstr("175")));
  }
}

// Set stores the fields in order. "soon" is kept as text in field 14, and the conversion then
// raises 13, so field 15 keeps its 20.
TEST(SettingsDialog, SetWithADelayThatIsNoNumberStopsHalfway) {
  Dialog d;
  d.open();
  d.page(3);
  d.choose("cbCameraSetting", 1);
  d.type("txtBrightness", "175");
  d.type("txtNumberOfImagesToKeep", "99");
  d.type("txtMSDelay", "soon");
  d.click(11);
  const CameraRow& row = d.plugin->cameraTable()[1];
  EXPECT_EQ(row[8], "175");
  EXPECT_EQ(row[14], "soon");
  EXPECT_EQ(row[15], "20");  // not reached
  EXPECT_TRUE(d.reported("cmdArray_Click()", 13));
}

// Set stores a folder with its trailing separator, and refuses (with a message, the camera's
// row unchanged) a folder or name the settings file cannot hold or that would lead out of the
// folder.
TEST(SettingsDialog, SetTakesTheCaptureFolderAndNameOnlyAsThePicturesCanUseThem) {
  const struct {
    const char* folder;
    const char* name;
    const char* storedFolder;  // nullptr: refused
    const char* message;
  } cases[] = {
      {"/srv/cams", "Gate", "/srv/cams/", nullptr},
      {"/srv/cams/", "Back_Yard", "/srv/cams/", nullptr},
      {"/srv/ca~ms/", "Gate", nullptr, "The capture folder '/srv/ca~ms/' cannot hold \"~\""},
      {"/srv/cams/", "Ga~te", nullptr, "The capture file name 'Ga~te' cannot hold \"~\""},
      {"/srv/cams/", "../../etc/x", nullptr,
       "The capture file name '../../etc/x' cannot be used: it holds a folder separator"},
      {"/srv/cams/", "..", nullptr, "The capture file name '..' cannot be used: it holds \"..\""},
      {"/srv/cams/", "a\tb", nullptr,
       "The capture file name 'a\tb' cannot be used: it holds a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog d;
    d.open();
    d.page(3);
    d.choose("cbCameraSetting", 1);
    d.gb().gsCameraName("Yard Cam 1");
    const CameraRow before = d.plugin->cameraTable()[1];
    d.type("txtCaptureDirectory", c.folder);
    d.type("txtCaptureFileName", c.name);
    d.type("txtBrightness", "175");
    d.click(11);
    const CameraRow& row = d.plugin->cameraTable()[1];
    if (c.storedFolder) {
      EXPECT_TRUE(d.desk.boxTexts().empty());
      EXPECT_EQ(row[12], c.storedFolder);
      EXPECT_EQ(row[13], c.name);
      EXPECT_EQ(d.c("txtCaptureDirectory").text(), c.storedFolder);
      EXPECT_EQ(d.gb().gsCaptureDirectory(), c.storedFolder);  // the camera in use
    } else {
      EXPECT_THAT(d.desk.boxTexts(), ElementsAre(HasSubstr(c.message)));
      EXPECT_EQ(row, before);
      EXPECT_EQ(d.gb().gsCaptureFileName(), "Frame");
    }
  }
}

// A folder the settings file cannot hold leaves both the box and the shared folder as they were.
TEST(SettingsDialog, BrowseRefusesAFolderTheSettingsFileCannotHold) {
  Dialog d;
  d.open();
  d.desk.folders = {std::string("/srv/snap~shots")};
  d.press("cmdBrowse");
  EXPECT_THAT(d.desk.boxTexts(), ElementsAre(HasSubstr("cannot hold \"~\"")));
  EXPECT_EQ(d.c("txtCaptureDirectory").text(), "/cap/");
  EXPECT_EQ(d.gb().gsCaptureDirectory(), "/cap/");
}

// The chosen folder gains "/" unless it already ends in one, and reaches the shared state at once.
// A cancelled picker changes nothing.
TEST(SettingsDialog, BrowseSetsTheCaptureFolderAtOnce) {
  const struct {
    std::optional<std::string> picked;
    const char* shown;
  } cases[] = {
      {std::string("/srv/snapwatch/html/Images"), "/srv/snapwatch/html/Images/"},
      {std::string("/"), "/"},
      {std::nullopt, "/cap/"},  // cancelled
  };
  for (const auto& c : cases) {
    Dialog d;
    d.open();
    d.desk.folders = {c.picked};
    d.press("cmdBrowse");
    EXPECT_EQ(d.c("txtCaptureDirectory").text(), c.shown);
    EXPECT_EQ(d.gb().gsCaptureDirectory(), c.shown);
    EXPECT_THAT(d.desk.pickerTitles, ElementsAre("Select Image folder"));
  }
}

// --- Cancel, closing, help

TEST(SettingsDialog, CancelWritesNothingAndUndoesWhatWasPushed) {
  // Cancel reloads everything pushed meanwhile. Brightness, folder and camera name return to their
  // stored values, the zone list goes back to its two stored zones, and the camera row regains
  // 150. The file is untouched.
  Dialog d;
  d.open();
  const std::string before = d.file();
  d.choose("lstAvailable", 0);
  d.click(2);
  d.page(3);
  d.choose("cbCameraSetting", 1);
  d.gb().gsCameraName("Yard Cam 1");
  d.type("txtBrightness", "175");
  d.click(11);  // pushed: the camera is in use
  d.desk.folders = {std::string("/elsewhere")};
  d.press("cmdBrowse");
  ASSERT_EQ(d.gb().gnBrightness(), 175);
  ASSERT_EQ(d.gb().gsCaptureDirectory(), "/elsewhere/");
  d.click(9);
  EXPECT_FALSE(d.open_());
  EXPECT_EQ(d.file(), before);
  EXPECT_EQ(d.gb().gnBrightness(), 160);
  EXPECT_EQ(d.gb().gsCaptureDirectory(), "/cap/");
  EXPECT_EQ(d.gb().gsCameraName(), "");
  EXPECT_EQ(d.plugin->zoneList()->count(), 2u);
  EXPECT_EQ(d.plugin->cameraTable()[1][8], "150");
}

TEST(SettingsDialog, TheCloseBoxKeepsTheWindowOpen) {
  Dialog d;
  d.open();
  const std::string before = d.file();
  // The close box neither unloads nor saves. Only destroying the object logs termination and
  // removes the window.
  d.send({Type::Close});
  EXPECT_TRUE(d.open_());
  EXPECT_NE(d.desk.window(kCaption), nullptr);
  EXPECT_EQ(d.file(), before);
  d.dialog.reset();
  EXPECT_TRUE(d.logged("CapConfig terminated"));
  EXPECT_EQ(d.desk.window(kCaption), nullptr);
}

TEST(SettingsDialog, TheHelpPictureOpensTheHelpPage) {
  Dialog d;
  d.open();
  d.press("Image1");
  EXPECT_THAT(d.desk.helpPages, ElementsAre("Snapwatch.html"));
}

// --- The General page's fields that act when they lose the focus

TEST(SettingsDialog, TheGeneralPageOffersTheHostsDeviceTypes) {
  // Device types are listed once each, in the order the host devices were added, and Security
  // Control appears only once. The selection comes from CameraDeviceType.
  Dialog d;
  d.open();
  d.page(2);
  EXPECT_THAT(d.items("cbCameraDeviceType"), ElementsAre("Security Control", "X10 Motion Sensor",
                                                         "PIR detector", "Door", "X10 Camera"));
  EXPECT_EQ(d.c("cbCameraDeviceType").selectedText(), "X10 Camera");

  // Another identifier rescans the host at once.
  d.type("txtMSDevType", "door");
  d.leave("txtMSDevType");
  EXPECT_EQ(d.plugin->motionSensorDeviceType(), "door");
  d.page(0);
  EXPECT_THAT(d.items("lstAvailable"), ElementsAre("Front Door"));

  // Another camera device type reloads the cameras.
  d.page(2);
  // Position 3 is "Door"; leaving the list reloads the cameras of that type.
  d.choose("cbCameraDeviceType", 3);
  d.leave("cbCameraDeviceType");
  EXPECT_EQ(d.plugin->cameraDeviceType(), "Door");
  EXPECT_THAT(d.items("lstCameras"), ElementsAre("Front Door"));
}

// --- Shown modally, among other calls

TEST(SettingsDialog, TheMenuRequestReturnsOnlyWhenTheWindowHasClosed) {
  // An empty settings file and no start, so the dialog service is installed before start() and the
  // real file written afterwards.
  Dialog d("", false);
  d.writeIni(kIni);
  SettingsDialog service;
  d.dialogService = &service;
  d.start();
  bool returned = false;
  // SelectMenu runs from the loop and blocks in the modal wait, which lets the loop serve the
  // calls below until button 1 closes the window.
  d.loop.post([&] {
    d.plugin->SelectMenu("Snapwatch CapConfig");
    returned = true;
  });
  broker::doEvents();
  ASSERT_NE(d.desk.window(kCaption), nullptr);
  EXPECT_FALSE(returned);
  // Meanwhile the plug-in serves other calls, another request for the window among them.
  EXPECT_EQ(d.plugin->CaptureStatus(), 0);
  // A second request while the window is open only logs and leaves the open window as it is.
  d.plugin->ConfigIO();
  EXPECT_TRUE(d.logged("CapConfig is open already"));
  d.desk.send(kCaption, {Type::Click, "cmdArray", 1});
  // Waits up to five seconds of virtual time for SelectMenu to return.
  EXPECT_TRUE(d.loop.runUntil([&] { return returned; }, 5s));
  EXPECT_EQ(d.desk.window(kCaption), nullptr);
  EXPECT_TRUE(d.logged("CapConfig terminated"));
}

TEST(SettingsDialog, TheCamerasReloadWhileACameraSwitchWaitsOnTheHost) {
  Dialog d;
  d.open();
  // The switch waits on the host for a camera's device string; meanwhile the person presses
  // Refresh Cams after two more cameras came.
  d.callback->hostSpy->reenterWhen(
      [](const Call& call) { return equalsIgnoreCase(call.member, "DeviceString"); },
      [&] {
        d.addDevice("Porch", "Cam 3", "A", "3", "", "X10 Camera");
        d.addDevice("Porch", "Cam 4", "A", "4", "", "X10 Camera");
        d.click(12);
      });
  d.plugin->camera_switch("Yard Cam 2");
  EXPECT_EQ(d.plugin->cameraCount(), 4);
  EXPECT_THAT(d.items("lstCameras"),
              ElementsAre("Yard Cam 1", "Yard Cam 2", "Porch Cam 3", "Porch Cam 4"));
  EXPECT_THAT(d.x10(), Contains("A2 On"));
  EXPECT_EQ(d.device("A2").status, kDeviceStatusOn);
  EXPECT_EQ(d.gb().gsCameraName(), "Yard Cam 2");
  EXPECT_TRUE(d.messages("Snapwatch Error").empty());
}

}  // namespace
}  // namespace sw::testing
