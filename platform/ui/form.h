// A window of the process that owns it: its controls, their event handlers, and its showing
// through the home-automation host, which draws it as a web page.
//
//   auto form = ui::Form::create("frmThing", "Thing", 6000, 4000);
//   ui::Control& ok = form->add(ui::ControlKind::CommandButton, "cmdOk");
//   ok.setText("OK");
//   form->onClick("cmdOk", [&](int32_t) { form->Unload(); });
//   form->setHost(hostObject);
//   form->ShowModal();  // serves the process's loop until the form is closed
//
// Showing hands the form to the host object's ShowWindow with its description; the host answers
// with its window object, through which the form reports every change (Changed), its closing
// (Closed), and raises message boxes, the folder picker and the help page. The host calls the
// form's members Describe, Event and VideoFrame, one event at a time, in the order the browser
// sent them. A form whose host has no windows is not shown: ShowModal then returns at once.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/member_table.h"
#include "platform/ui/control.h"

namespace sw::ui {

inline constexpr int32_t kTwipsPerPixel = 15;

// What the browser did, as the host passes it on.
struct UiEvent {
  enum class Type : uint8_t {
    Click,      // a button, a picture, a label
    Change,     // a text box's text: `text`
    Select,     // a list's or drop-down's position: `number`
    Check,      // a check box or option button: `number` 1 checked, 0 not
    LostFocus,  // the control lost the input focus
    Page,       // a tab control's page: `number`
    Cell,       // a grid's current cell: row `number`, column `col`
    Close,      // the title bar's close box
  };
  Type type = Type::Click;
  std::string control;
  int32_t index = -1;
  std::string text;
  int32_t number = 0;
  int32_t col = 0;
};
// "click", "change", ... ; no value for an unknown name.
std::optional<UiEvent::Type> eventType(std::string_view name);

enum class MsgBoxButtons : uint8_t { OkOnly, OkCancel, YesNo, YesNoCancel, RetryCancel };
// The buttons' answers in order, the first the default: "OK", "OK,Cancel", "Yes,No", ...
const char* buttonList(MsgBoxButtons buttons);

// One picture of a video control, as JPEG.
struct VideoImage {
  uint64_t sequence = 0;  // grows with each new picture
  std::string jpeg;
};

class Form final : public AutomationObject<Form> {
 public:
  static std::shared_ptr<Form> create(std::string name, std::string caption, int32_t width,
                                      int32_t height);
  ~Form() override;
  static const MemberTable<Form>& members();

  const std::string& name() const { return name_; }
  const std::string& caption() const { return caption_; }
  void setCaption(std::string caption);
  int32_t width() const { return width_; }    // twips
  int32_t height() const { return height_; }  // twips
  void setSize(int32_t width, int32_t height);

  // Adds a control; raises 5 when the name and index are taken.
  Control& add(ControlKind kind, std::string name, int32_t index = -1);
  // The control named `name` (a member of an array with its index); raises 5 when there is
  // none. Names are matched without regard to case.
  Control& operator()(std::string_view name, int32_t index = -1);
  Control* find(std::string_view name, int32_t index = -1);
  const std::deque<Control>& controls() const { return controls_; }

  // --- Event handlers, by control name; a control array's handler gets the member's index.
  using Handler = std::function<void(int32_t index)>;
  void onClick(std::string_view control, Handler handler);
  void onChange(std::string_view control, Handler handler);
  void onLostFocus(std::string_view control, Handler handler);
  // A tab control showed another page; the handler gets the page shown before.
  void onPageChange(std::string_view control, Handler handler);
  // The title bar's close box: the handler answers true to keep the window open.
  void onCloseRequest(std::function<bool()> keepOpen) { closeRequest_ = std::move(keepOpen); }
  void onUnload(std::function<void()> handler) { unload_ = std::move(handler); }
  // Drops every handler and frame source: their owner is going, while the host may still hold
  // the form.
  void clearHandlers();

  // Runs what the browser did: the control's property changes first, then its handler.
  // Events on a disabled or hidden control, and events a control does not take, are ignored.
  // The handler's error reaches the caller. Afterwards the changes are reported to the host.
  void event(const UiEvent& e);

  // --- Showing. `host` is the host object (or any object with ShowWindow and MsgBox).
  void setHost(ObjectRef host) { host_ = std::move(host); }
  const ObjectRef& host() const { return host_; }
  // Shows the form and returns; the host's errors reach the caller.
  void Show();
  // Shows the form and serves the process's loop until it is hidden or unloaded.
  void ShowModal();
  void Hide();
  // The unload handler, then hidden; a form unloaded once stays so.
  void Unload();
  bool visible() const { return visible_; }
  // Shown on the host's pages now.
  bool onScreen() const { return window_ != nullptr; }
  bool unloaded() const { return unloaded_; }

  // --- Through the host, owned by this window while it is shown. Without a host, a message box
  // is answered with its first button, the folder picker is cancelled and help does nothing.
  // The message box: the answer is the text of the button chosen ("OK", "Cancel", ...).
  std::string MsgBox(const std::string& text, MsgBoxButtons buttons = MsgBoxButtons::OkOnly);
  // The folder picker: the full path of the folder chosen, none when cancelled.
  std::optional<std::string> BrowseForFolder(const std::string& title);
  // The help page `page` of the home's help/ folder.
  void ShowHelp(const std::string& page);

  // --- Video controls: where their pictures come from. The source puts a picture newer than
  // `after` into `out` and answers true, or answers false when it has none.
  using FrameSource = std::function<bool(uint64_t after, VideoImage& out)>;
  void setFrameSource(std::string_view control, FrameSource source);
  std::optional<VideoImage> videoFrame(std::string_view control, uint64_t after);

  // --- What the host reads: the whole form as JSON.
  std::string describe() const;
  // Reports the changes noted since the last report to the host, now. Changes are otherwise
  // reported at the loop's next turn, and after each event.
  void flush();

  // The control changed: noted for the next report. Called by Control.
  void noteChange(Control& control);

 private:
  Form(std::string name, std::string caption, int32_t width, int32_t height);
  friend class Control;
  void noteFormChange();
  void scheduleFlush();
  void raiseClick(Control& control);
  void raisePageChange(Control& control, int32_t previous);
  Handler* handler(std::map<std::string, Handler>& table, const Control& control);
  void dropWindow();
  // Calls the host's window object; null when the form is not on the host's pages.
  Variant callWindow(std::string_view member, Args args);

  std::string name_;
  std::string caption_;
  int32_t width_;
  int32_t height_;
  std::deque<Control> controls_;
  std::map<std::string, Handler> click_, change_, lostFocus_, pageChange_;  // lower-case names
  std::function<bool()> closeRequest_;
  std::function<void()> unload_;
  std::map<std::string, FrameSource> frameSources_;
  ObjectRef host_;
  ObjectRef window_;  // the host's object for the shown window
  bool visible_ = false;
  bool unloaded_ = false;
  bool formDirty_ = false;
  std::vector<Control*> dirty_;
  bool flushQueued_ = false;
  int32_t showing_ = 0;  // Show calls in progress
};

}  // namespace sw::ui
