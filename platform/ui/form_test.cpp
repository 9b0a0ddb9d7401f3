#include "platform/ui/form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/testing/error_of.h"
#include "platform/broker/event_loop.h"
#include "platform/ui/testing/fake_desk.h"

namespace sw::ui {
namespace {

using ::testing::ElementsAre;
using testing::FakeDesk;
using Type = UiEvent::Type;
using namespace std::chrono_literals;

// A small window: a text box, a drop-down, two option buttons, a check box, a button array of
// three, a tab control of two pages, a grid and a label.
struct Window {
  // Members are built in declaration order, so the manual loop exists before the desk and the
  // form. The handlers read the control's state when they run, so each log line shows the change
  // the event made before its handler ran.
  Window() {
    form = Form::create("frmTest", "Test Window", 6000, 4000);
    form->add(ControlKind::TextBox, "txtName").move(120, 120, 2000, 285);
    Control& list = form->add(ControlKind::ComboBox, "cbLevel");
    list.addItem("Low", 10);
    list.addItem("High", 20);
    form->add(ControlKind::OptionButton, "optA").setValue(true);
    form->add(ControlKind::OptionButton, "optB");
    form->add(ControlKind::CheckBox, "chkOn");
    // One name, three indexes 0 to 2: the single onClick handler below gets the clicked member's
    // index.
    for (int32_t i = 0; i < 3; ++i)
      form->add(ControlKind::CommandButton, "cmdArray", i).setText("Button " + std::to_string(i));
    Control& tabs = form->add(ControlKind::TabControl, "SSTab1");
    tabs.addTab("One");
    tabs.addTab("Two");
    // Three rows by two columns, as the range cases below read it: row 3 and cell (3, 0) are
    // outside.
    form->add(ControlKind::Grid, "grd").setGridSize(3, 2);
    form->add(ControlKind::Label, "lblStatus").setText("Ready");
    form->onClick("cmdArray", [this](int32_t i) { log.push_back("click " + std::to_string(i)); });
    // A drop-down's Select event runs its click handler, as the "level 1" case shows.
    form->onClick("cbLevel", [this](int32_t) {
      log.push_back("level " + std::to_string((*form)("cbLevel").listIndex()));
    });
    form->onClick("chkOn", [this](int32_t) { log.push_back("check"); });
    form->onChange("txtName",
                   [this](int32_t) { log.push_back("text " + (*form)("txtName").text()); });
    form->onLostFocus("txtName", [this](int32_t) { log.push_back("left"); });
    form->onPageChange("SSTab1", [this](int32_t previous) {
      log.push_back("page " + std::to_string((*form)("SSTab1").tab()) + " from " +
                    std::to_string(previous));
    });
    // Without a host, Show has no ShowWindow to call and no window would appear for send to find.
    form->setHost(desk.host());
  }
  // FakeDesk finds the open window by caption, so the form must be shown first or send throws.
  void send(UiEvent e) { desk.send("Test Window", e); }

  // Manual time: timers fire only when a test advances the clock.
  broker::EventLoop loop{broker::TimeSource::Manual};
  FakeDesk desk;
  std::shared_ptr<Form> form;
  std::vector<std::string> log;
};

TEST(Form, EventsChangeTheControlThenRunTheirHandler) {
  Window w;
  w.form->Show();
  const struct {
    UiEvent event;
    const char* logged;  // nullptr: nothing runs
  } cases[] = {
      {{Type::Click, "cmdArray", 2}, "click 2"},
      {{Type::Select, "cbLevel", -1, "", 1}, "level 1"},
      {{Type::Check, "chkOn", -1, "", 1}, "check"},
      {{Type::Change, "txtName", -1, "Porch"}, "text Porch"},
      {{Type::LostFocus, "txtName"}, "left"},
      {{Type::Page, "SSTab1", -1, "", 1}, "page 1 from 0"},
      {{Type::Page, "SSTab1", -1, "", 1}, nullptr},   // the page shown already
      {{Type::Click, "lblStatus"}, nullptr},          // no handler
      {{Type::Change, "cbLevel", -1, "x"}, nullptr},  // a drop-down takes no text
  };
  // Selecting position 1 picks "High". The second Page event logs nothing because page 1 is
  // already shown. A drop-down ignores a Change with text.
  for (const auto& c : cases) {
    w.log.clear();
    w.send(c.event);
    if (c.logged) {
      EXPECT_THAT(w.log, ElementsAre(c.logged)) << c.event.control;
    } else {
      EXPECT_TRUE(w.log.empty()) << c.event.control;
    }
  }
  // Position 1 is "High", added with data 20.
  EXPECT_EQ((*w.form)("cbLevel").itemData((*w.form)("cbLevel").listIndex()), 20);
  EXPECT_TRUE((*w.form)("chkOn").value());
  EXPECT_EQ((*w.form)("txtName").text(), "Porch");
}

TEST(Form, DisabledOrHiddenControlsTakeNoEventsAndOptionsExcludeEachOther) {
  Window w;
  w.form->Show();
  (*w.form)("cmdArray", 1).setEnabled(false);
  (*w.form)("cmdArray", 2).setVisible(false);
  // Index 1 is disabled and index 2 hidden, so neither click reaches the handler.
  w.send({Type::Click, "cmdArray", 1});
  w.send({Type::Click, "cmdArray", 2});
  EXPECT_TRUE(w.log.empty());
  // optA was checked by the fixture; checking optB must clear it.
  w.send({Type::Check, "optB", -1, "", 1});
  EXPECT_FALSE((*w.form)("optA").value());
  EXPECT_TRUE((*w.form)("optB").value());
  // An unknown control is the caller's error, not a crash.
  EXPECT_EQ(tests::errorOf([&] { w.send({Type::Click, "cmdNone"}); }), 5);
}

TEST(Form, ThePagesSeeTheDescriptionThenEachChange) {
  Window w;
  w.form->Show();
  auto shown = w.desk.window("Test Window");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->state["width"], 6000);
  EXPECT_EQ(shown->control("txtName")["left"], 120);
  EXPECT_EQ(shown->control("cbLevel")["items"][1]["value"], 20);
  EXPECT_EQ(shown->control("cmdArray", 1)["text"], "Button 1");

  // Changes made by the owner at any time are reported together at the loop's next turn.
  (*w.form)("lblStatus").setText("Capturing Image 1");
  (*w.form)("lblStatus").setVisible(false);
  (*w.form)("grd").setTextMatrix(1, 0, "Hall Motion Alarm");
  // The three changes are only noted so far; the fake window has had no Changed call.
  EXPECT_EQ(shown->reports, 0);
  broker::doEvents();
  // All three changes arrive in a single report.
  EXPECT_EQ(shown->reports, 1);
  EXPECT_EQ(shown->control("lblStatus")["text"], "Capturing Image 1");
  EXPECT_EQ(shown->control("lblStatus")["visible"], false);
  EXPECT_EQ(shown->control("grd")["grid"]["cells"][1][0], "Hall Motion Alarm");

  // An event's changes are reported before the event call returns.
  w.send({Type::Select, "cbLevel", -1, "", 0});
  // The event reported its own change before send returned, with no loop turn.
  EXPECT_EQ(shown->control("cbLevel")["listIndex"], 0);
  const int reports = shown->reports;
  broker::doEvents();
  EXPECT_EQ(shown->reports, reports);  // nothing left over
}

// A camera named in Latin-1 on a window: its text reaches the pages escaped, and the window
// still shows and follows its changes.
TEST(Form, TextThatIsNotUtf8ReachesThePagesEscaped) {
  Window w;
  (*w.form)("lblStatus").setText("Caf\xE9 Cam");
  w.form->Show();
  auto shown = w.desk.window("Test Window");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->control("lblStatus")["text"], "Caf\\xE9 Cam");
  (*w.form)("grd").setTextMatrix(1, 0, "Hall \xFF");
  broker::doEvents();
  EXPECT_EQ(shown->control("grd")["grid"]["cells"][1][0], "Hall \\xFF");
}

TEST(Form, TheCloseBoxAsksTheOwner) {
  Window w;
  bool refuse = true;
  int unloads = 0;
  w.form->onCloseRequest([&] { return refuse; });
  w.form->onUnload([&] { ++unloads; });
  w.form->Show();
  // The Close event names no control; refuse is true, so the window stays open.
  w.send({Type::Close});
  EXPECT_TRUE(w.form->visible());
  EXPECT_TRUE(w.desk.window("Test Window"));
  refuse = false;
  // Now refused no more: unload runs once, and the host's window is told Closed, so open becomes
  // false.
  w.send({Type::Close});
  EXPECT_FALSE(w.form->visible());
  EXPECT_TRUE(w.form->unloaded());
  EXPECT_EQ(unloads, 1);
  EXPECT_EQ(w.desk.window("Test Window"), nullptr);
  EXPECT_FALSE(w.desk.windows[0]->open);
}

TEST(Form, AModalShowServesTheLoopUntilTheFormCloses) {
  Window w;
  w.form->onClick("cmdArray", [&](int32_t) { w.form->Unload(); });
  bool returned = false;
  // Posted, so ShowModal starts inside the loop. After one turn the window is on the host's pages
  // while ShowModal has not returned.
  w.loop.post([&] {
    w.form->ShowModal();
    returned = true;
  });
  broker::doEvents();
  ASSERT_NE(w.desk.window("Test Window"), nullptr);
  EXPECT_FALSE(returned);
  // Meanwhile the process serves other work: timers, events of the window.
  int ticks = 0;
  broker::Timer timer;
  // Advancing the clock 10ms fires the timer once, showing the loop still runs while the modal
  // form is up.
  timer.start(10ms, [&] { ++ticks; });
  w.loop.advanceTime(10ms);
  EXPECT_EQ(ticks, 1);
  w.send({Type::Select, "cbLevel", -1, "", 1});
  EXPECT_FALSE(returned);
  // This click's handler calls Unload, which lets ShowModal return. The 5s bound keeps the test
  // from hanging if it never does.
  w.send({Type::Click, "cmdArray", 0});
  EXPECT_TRUE(w.loop.runUntil([&] { return returned; }, 5s));
  EXPECT_EQ(w.desk.window("Test Window"), nullptr);
}

TEST(Form, AHostWithoutPagesShowsNothingAndAModalShowReturnsAtOnce) {
  Window w;
  // ShowWindow now answers Nothing, so the form never gets a window object.
  w.desk.noWindows = true;
  w.form->ShowModal();
  EXPECT_FALSE(w.form->visible());
  EXPECT_FALSE(w.form->onScreen());
  // A message box no one can see is answered with its first button.
  EXPECT_EQ(w.form->MsgBox("Hello", MsgBoxButtons::OkCancel), "OK");
}

TEST(Form, MessageBoxesAndTheFolderPickerGoThroughTheHost) {
  Window w;
  w.form->Show();
  // Answers are used in order. "Maybe" is no button of Yes,No, so the form falls back to the
  // first, "Yes".
  w.desk.answers = {"Cancel", "Maybe"};
  EXPECT_EQ(w.form->MsgBox("Save?", MsgBoxButtons::OkCancel), "Cancel");
  // An answer that is none of the buttons is the default.
  EXPECT_EQ(w.form->MsgBox("Save?", MsgBoxButtons::YesNo), "Yes");
  ASSERT_EQ(w.desk.boxes.size(), 2u);
  EXPECT_EQ(w.desk.boxes[0].buttons, "OK,Cancel");
  EXPECT_EQ(w.desk.boxes[0].title, "Test Window");

  // The fake answers a cancel with an empty path; the form turns it into no value.
  w.desk.folders = {std::string("/home/snap/html/Capture"), std::nullopt};
  EXPECT_EQ(w.form->BrowseForFolder("Select Image folder"), "/home/snap/html/Capture");
  EXPECT_EQ(w.form->BrowseForFolder("Select Image folder"), std::nullopt);
  w.form->ShowHelp("Snapwatch.html");
  EXPECT_THAT(w.desk.helpPages, ElementsAre("Snapwatch.html"));

  // Pending changes reach the page before the box covers it.
  (*w.form)("lblStatus").setText("Saving");
  w.form->MsgBox("Saved");
  EXPECT_EQ(w.desk.window("Test Window")->control("lblStatus")["text"], "Saving");
}

TEST(Form, PropertiesRefuseWhatTheControlCannotHold) {
  Window w;
  Control& list = (*w.form)("cbLevel");
  Control& grid = (*w.form)("grd");
  const struct {
    const char* what;
    std::function<void()> act;
    int32_t error;
  } cases[] = {
      {"list position past the end", [&] { list.setListIndex(2); }, 380},
      {"list position before none", [&] { list.setListIndex(-2); }, 380},
      {"item past the end", [&] { list.itemData(5); }, 381},
      {"cell outside the grid", [&] { grid.textMatrix(3, 0); }, 381},
      {"row outside the grid", [&] { grid.setRow(3); }, 381},
      {"page that is not there", [&] { (*w.form)("SSTab1").setTab(2); }, 380},
      {"second control of a name", [&] { w.form->add(ControlKind::Label, "LBLSTATUS"); }, 5},
  };
  // Each wrong act must raise its listed error number; the last case shows names match without
  // regard to case.
  for (const auto& c : cases)
    EXPECT_EQ(tests::errorOf(c.act), c.error) << c.what;
  // Growing the grid keeps its cells.
  grid.setTextMatrix(2, 1, "X10");
  // Growing from 3x2 to 4x3: cell (2, 1) keeps its text and the new cell (3, 2) starts empty.
  grid.setGridSize(4, 3);
  EXPECT_EQ(grid.textMatrix(2, 1), "X10");
  EXPECT_EQ(grid.textMatrix(3, 2), "");
}

TEST(Form, VideoControlsGivePicturesNewerThanAsked) {
  Window w;
  w.form->add(ControlKind::Video, "oWinTv");
  // The source has picture 7 only, and answers false for any after of 7 or more.
  uint64_t next = 7;
  w.form->setFrameSource("oWinTv", [&](uint64_t after, VideoImage& out) {
    if (next <= after) return false;
    out.sequence = next;
    out.jpeg = std::string("\xFF\xD8\0\xFF\xD9", 5);  // bytes, a 0 among them
    return true;
  });
  // Called through the member table, as the host does: the answer is the sequence as text, then
  // the JPEG bytes.
  auto frame = callMethod(w.form, "VideoFrame", {"oWinTv", 0.0}).toTextArray();
  ASSERT_EQ(frame.size(), 2u);
  EXPECT_EQ(frame[0], "7");
  // All five bytes come through, the 0 among them included.
  EXPECT_EQ(frame[1].size(), 5u);
  EXPECT_TRUE(callMethod(w.form, "VideoFrame", {"oWinTv", 7.0}).toTextArray().empty());
  // txtName has no frame source, so the answer is empty.
  EXPECT_TRUE(callMethod(w.form, "VideoFrame", {"txtName", 0.0}).toTextArray().empty());
}

}  // namespace
}  // namespace sw::ui
