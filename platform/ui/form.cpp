/*
 * Holds a form's controls, keeps a host window in step with them and passes the host's events to
 * the owner's handlers. Show hands the host the whole form from describe() and keeps the window
 * object it returns. Later changes are collected by noteChange and noteFormChange, and flush sends
 * them as a "Changed" report. The flush runs from a task posted on the event loop, or straight
 * after an event or before a dialog. Host events arrive through the "Event" member in event(),
 * which applies them to the control as a user's action would, runs the matching handlers and then
 * flushes. Hide, Unload and a lost host connection all drop the window, and every handler table is
 * keyed by the lower-cased control name.
 */
#include "platform/ui/form.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "common/automation_error.h"
#include "common/json_text.h"
#include "platform/broker/event_loop.h"

namespace sw::ui {
namespace {

using nlohmann::json;

// Fields every control has are always written; the others only when set, plus those of the
// control's kind.
json controlJson(const Control& c) {
  json j{{"name", c.name()},       {"kind", kindName(c.kind())}, {"text", c.text()},
         {"enabled", c.enabled()}, {"visible", c.visible()},     {"left", c.left()},
         {"top", c.top()},         {"width", c.width()},         {"height", c.height()}};
  // -1 means the control is no member of a control array.
  if (c.index() >= 0) j["index"] = c.index();
  if (!c.toolTip().empty()) j["toolTip"] = c.toolTip();
  if (!c.container().empty()) j["container"] = c.container();
  if (c.page() >= 0) j["page"] = c.page();
  if (!c.labelFor().empty()) j["for"] = c.labelFor();
  switch (c.kind()) {
    case ControlKind::TextBox:
      j["locked"] = c.locked();
      break;
    case ControlKind::CheckBox:
    case ControlKind::OptionButton:
      j["value"] = c.value();
      break;
    case ControlKind::ComboBox:
    case ControlKind::ListBox: {
      json items = json::array();
      for (const auto& item : c.items())
        items.push_back({{"text", item.text}, {"value", item.value}});
      j["items"] = std::move(items);
      j["listIndex"] = c.listIndex();
      break;
    }
    case ControlKind::TabControl:
      j["tabs"] = c.tabs();
      j["tab"] = c.tab();
      break;
    case ControlKind::Grid: {
      json cells = json::array();
      for (int32_t r = 0; r < c.rows(); ++r) {
        // Cells go out as one array per row.
        json row = json::array();
        for (int32_t col = 0; col < c.cols(); ++col)
          row.push_back(c.textMatrix(r, col));
        cells.push_back(std::move(row));
      }
      json widths = json::array();
      for (int32_t col = 0; col < c.cols(); ++col)
        widths.push_back(c.colWidth(col));
      j["grid"] = {{"rows", c.rows()},
                   {"cols", c.cols()},
                   {"fixedRows", c.fixedRows()},
                   {"cells", std::move(cells)},
                   {"colWidths", std::move(widths)},
                   {"row", c.row()},
                   {"col", c.col()}};
      break;
    }
    case ControlKind::Picture:
      j["picture"] = c.picture();
      break;
    default:
      break;
  }
  return j;
}

// A handler may replace itself (or the form's table entry) while it runs: it runs as a copy.
template <class F, class... A>
auto runCopy(const F& handler, A... args) {
  F copy = handler;
  // Arguments are taken by value too, so the handler gets its own index or page.
  return copy(args...);
}

std::string firstButton(MsgBoxButtons buttons) {
  const std::string list = buttonList(buttons);
  // The default answer is the first caption: "Yes,No,Cancel" gives "Yes". With no comma, find
  // gives npos and substr keeps all of "OK".
  return list.substr(0, list.find(','));
}

}  // namespace

// Names match regardless of case. An unknown name gives nullopt, which the "Event" member turns
// into an invalid-call error.
std::optional<UiEvent::Type> eventType(std::string_view name) {
  static const struct {
    const char* name;
    UiEvent::Type type;
  } kTypes[] = {
      {"click", UiEvent::Type::Click},         {"change", UiEvent::Type::Change},
      {"select", UiEvent::Type::Select},       {"check", UiEvent::Type::Check},
      {"lostfocus", UiEvent::Type::LostFocus}, {"page", UiEvent::Type::Page},
      {"cell", UiEvent::Type::Cell},           {"close", UiEvent::Type::Close},
  };
  for (const auto& t : kTypes)
    if (equalsIgnoreCase(name, t.name)) return t.type;
  return std::nullopt;
}

// Comma-separated captions. They are sent to the host and also used by MsgBox to check the answer.
const char* buttonList(MsgBoxButtons buttons) {
  switch (buttons) {
    case MsgBoxButtons::OkOnly:
      return "OK";
    case MsgBoxButtons::OkCancel:
      return "OK,Cancel";
    case MsgBoxButtons::YesNo:
      return "Yes,No";
    case MsgBoxButtons::YesNoCancel:
      return "Yes,No,Cancel";
    case MsgBoxButtons::RetryCancel:
      return "Retry,Cancel";
  }
  return "OK";
}

Form::Form(std::string name, std::string caption, int32_t width, int32_t height)
    : name_(std::move(name)), caption_(std::move(caption)), width_(width), height_(height) {}

std::shared_ptr<Form> Form::create(std::string name, std::string caption, int32_t width,
                                   int32_t height) {
  // The form is always shared-owned, so that shared_from_this and weak_from_this in Show, event
  // and scheduleFlush work.
  return std::shared_ptr<Form>(new Form(std::move(name), std::move(caption), width, height));
}

Form::~Form() = default;

// The members the host may call on the form. The table is built once and shared by every form.
const MemberTable<Form>& Form::members() {
  static const MemberTable<Form> table{
      getter<Form>("Caption", [](Form& f, Args&) { return Variant(f.caption()); }),
      method<Form>("Describe", [](Form& f, Args&) { return Variant(f.describe()); }),
      method<Form>("Event",
                   [](Form& f, Args& a) {
                     // Arguments are: event name, control name, array index (default -1), value,
                     // and grid column (default 0).
                     const auto type = eventType(argument<std::string>(a, 0));
                     if (!type) raiseError(kErrInvalidCall, "No such event: " + a[0].toText());
                     UiEvent e;
                     e.type = *type;
                     e.control = optionalArgument<std::string>(a, 1, "");
                     e.index = optionalArgument<int32_t>(a, 2, -1);
                     if (a.size() > 3 && !a[3].isEmpty()) {
                       // The value is text for a change event and a number for all others. An
                       // empty value leaves the UiEvent defaults.
                       if (e.type == UiEvent::Type::Change) {
                         e.text = a[3].toText();
                       } else {
                         e.number = a[3].toLong();
                       }
                     }
                     e.col = optionalArgument<int32_t>(a, 4, 0);
                     f.event(e);
                     return Variant();
                   }),
      method<Form>("VideoFrame",
                   [](Form& f, Args& a) {
                     // Zero or a negative `after` is passed as 0.
                     const double after = optionalArgument<double>(a, 1, 0);
                     auto image = f.videoFrame(argument<std::string>(a, 0),
                                               after > 0 ? static_cast<uint64_t>(after) : 0);
                     // An empty array means no frame. Otherwise the sequence number comes first,
                     // as text, then the JPEG bytes.
                     if (!image) return Variant(std::vector<std::string>{});
                     return Variant(std::vector<std::string>{std::to_string(image->sequence),
                                                             std::move(image->jpeg)});
                   }),
  };
  return table;
}

void Form::setCaption(std::string caption) {
  if (caption == caption_) return;
  caption_ = std::move(caption);
  noteFormChange();
}

void Form::setSize(int32_t width, int32_t height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  noteFormChange();
}

Control& Form::add(ControlKind kind, std::string name, int32_t index) {
  // The same name (in any case) with the same index is refused.
  if (find(name, index)) raiseError(kErrInvalidCall, "A control " + name + " is already there");
  Control& c = controls_.emplace_back(*this, kind, std::move(name), index);
  // Reported so that an open window learns of the new control.
  noteChange(c);
  return c;
}

Control* Form::find(std::string_view name, int32_t index) {
  for (Control& c : controls_)
    if (c.index_ == index && equalsIgnoreCase(c.name_, name)) return &c;
  return nullptr;
}

Control& Form::operator()(std::string_view name, int32_t index) {
  Control* c = find(name, index);
  if (!c) {
    // The message names the control, its index when it has one, and the form, e.g. "No control
    // cmd(2) on main".
    raiseError(kErrInvalidCall, "No control " + std::string(name) +
                                    (index >= 0 ? "(" + std::to_string(index) + ")" : "") + " on " +
                                    name_);
  }
  return *c;
}

void Form::onClick(std::string_view control, Handler handler) {
  // One handler per control name and event, so a new one replaces the old. All members of a
  // control array share it and tell themselves apart by the index passed in.
  click_[toLowerAscii(control)] = std::move(handler);
}
void Form::onChange(std::string_view control, Handler handler) {
  change_[toLowerAscii(control)] = std::move(handler);
}
void Form::onLostFocus(std::string_view control, Handler handler) {
  lostFocus_[toLowerAscii(control)] = std::move(handler);
}
void Form::onPageChange(std::string_view control, Handler handler) {
  pageChange_[toLowerAscii(control)] = std::move(handler);
}

void Form::clearHandlers() {
  click_.clear();
  change_.clear();
  lostFocus_.clear();
  pageChange_.clear();
  // The close and unload callbacks and the video sources go too, not just the per-control tables.
  closeRequest_ = nullptr;
  unload_ = nullptr;
  frameSources_.clear();
}

Form::Handler* Form::handler(std::map<std::string, Handler>& table, const Control& control) {
  auto it = table.find(toLowerAscii(control.name_));
  // An entry that tests false counts as no handler.
  return it == table.end() || !it->second ? nullptr : &it->second;
}

void Form::raiseClick(Control& control) {
  if (Handler* h = handler(click_, control)) runCopy(*h, control.index_);
}

void Form::raisePageChange(Control& control, int32_t previous) {
  if (Handler* h = handler(pageChange_, control)) runCopy(*h, previous);
}

void Form::event(const UiEvent& e) {
  // Holds the form alive in case a handler drops its last reference.
  auto keep = shared_from_this();
  try {
    if (e.type == UiEvent::Type::Close) {
      // A close handler that returns true keeps the form open; without one, the form unloads.
      const bool keepOpen = closeRequest_ && runCopy(closeRequest_);
      if (!keepOpen) Unload();
      flush();
      return;
    }
    // An unknown control raises an error, which is rethrown below after a flush.
    Control& c = (*this)(e.control, e.index);
    // A disabled or hidden control ignores the host's events.
    if (!c.enabled_ || !c.visible_) return;
    switch (e.type) {
      case UiEvent::Type::Click:
        // Other kinds raise their clicks from their own events (select, check, cell).
        if (c.kind_ == ControlKind::CommandButton || c.kind_ == ControlKind::Picture ||
            c.kind_ == ControlKind::Label || c.kind_ == ControlKind::Video) {
          raiseClick(c);
        }
        break;
      case UiEvent::Type::Change:
        if (c.kind_ == ControlKind::TextBox && !c.locked_) {
          c.setText(e.text);
          // The change handler runs even if the text was already the same.
          if (Handler* h = handler(change_, c)) runCopy(*h, c.index_);
        }
        break;
      case UiEvent::Type::Select:
        if (c.kind_ == ControlKind::ComboBox || c.kind_ == ControlKind::ListBox)
          c.setListIndex(e.number);
        break;
      case UiEvent::Type::Check:
        if (c.kind_ == ControlKind::CheckBox) {
          // Any nonzero value checks a check box. An option button is always set, whatever the
          // value, and that clears its siblings.
          c.setValue(e.number != 0);
          raiseClick(c);
        } else if (c.kind_ == ControlKind::OptionButton) {
          c.setValue(true);
          raiseClick(c);
        }
        break;
      case UiEvent::Type::LostFocus:
        if (Handler* h = handler(lostFocus_, c)) runCopy(*h, c.index_);
        break;
      case UiEvent::Type::Page:
        // The page-change event fires only when the page differs.
        if (c.kind_ == ControlKind::TabControl) c.setTab(e.number);
        break;
      case UiEvent::Type::Cell:
        if (c.kind_ == ControlKind::Grid) {
          // If the column is out of range the row has already moved; the click is raised only once
          // both are valid.
          c.setRow(e.number);
          c.setCol(e.col);
          raiseClick(c);
        }
        break;
      case UiEvent::Type::Close:
        break;
    }
  } catch (...) {
    // Changes made before the failure still reach the host.
    flush();
    throw;
  }
  flush();
}

void Form::Show() {
  auto keep = shared_from_this();
  // Cleared so that a later Unload runs again.
  unloaded_ = false;
  if (!visible_) {
    visible_ = true;
    noteFormChange();
  }
  // An existing window, or no host to ask, ends the call after the visibility change.
  if (window_ || !host_) return;
  // While ShowWindow runs, showing_ makes noteChange record changes the host's callbacks make,
  // even with no window yet.
  ++showing_;
  Variant window;
  try {
    window = callMethod(host_, "ShowWindow", {Variant(keep), describe()});
  } catch (...) {
    --showing_;
    throw;
  }
  --showing_;
  // What changed while the host was taking the description is reported next.
  window_ = window.isObject() ? window.toObject() : nullptr;
  if (!window_) {
    // Without a window, the changes recorded during the call are discarded.
    for (Control* c : dirty_)
      c->dirty_ = false;
    dirty_.clear();
    formDirty_ = false;
    return;
  }
  // A handler hid the form while the host was opening it.
  if (!visible_) {
    Hide();
    return;
  }
  flush();
}

void Form::ShowModal() {
  auto keep = shared_from_this();
  Show();
  // This also covers a form with no host at all.
  if (!window_) {
    // No one can see it, so no one can close it.
    visible_ = false;
    return;
  }
  auto& loop = broker::EventLoop::current();
  while (visible_ && window_)
    loop.runUntil([this] { return !visible_ || !window_; }, std::chrono::hours(1));
}

void Form::Hide() {
  if (visible_) {
    visible_ = false;
    noteFormChange();
  }
  // dropWindow discards the visibility change just noted; the window gets "Closed" instead of a
  // report.
  dropWindow();
}

void Form::dropWindow() {
  if (!window_) return;
  // Moved out before the call, so reentrant calls already see no window.
  ObjectRef window = std::move(window_);
  window_.reset();
  for (Control* c : dirty_)
    c->dirty_ = false;
  dirty_.clear();
  formDirty_ = false;
  try {
    callMethod(window, "Closed");
  } catch (const AutomationError&) {
    // The host is gone: its pages are gone with it.
  }
}

void Form::Unload() {
  auto keep = shared_from_this();
  // Runs once until the next Show.
  if (unloaded_) return;
  unloaded_ = true;
  try {
    if (unload_) runCopy(unload_);
  } catch (...) {
    // The form is hidden even if the unload callback fails.
    Hide();
    throw;
  }
  Hide();
}

Variant Form::callWindow(std::string_view member, Args args) {
  // With no window nothing is called and the result is empty.
  if (!window_) return Variant();
  ObjectRef window = window_;
  try {
    return callMethod(window, member, std::move(args));
  } catch (const AutomationError& e) {
    // Only a server-unavailable error drops the window, and only if no other window replaced it
    // during the call. The error is still rethrown, and the hidden state is not reported.
    if (e.number() == kErrServerUnavailable && window_ == window) {
      window_.reset();
      visible_ = false;
    }
    throw;
  }
}

std::string Form::MsgBox(const std::string& text, MsgBoxButtons buttons) {
  auto keep = shared_from_this();
  const std::string list = buttonList(buttons);
  std::string answer;
  try {
    // Pending changes go first, so the dialog appears over the current state.
    flush();
    if (window_) {
      answer = callWindow("MsgBox", {text, list, caption_}).toText();
    } else if (host_) {
      answer = callMethod(host_, "MsgBox", {text, list, caption_}).toText();
    }
  } catch (const AutomationError&) {
    // A failed call falls back to the default answer.
    answer.clear();
  }
  // Only one of the buttons is an answer; anything else is the default.
  const std::string padded = "," + list + ",";
  // The answer must be exactly one caption, compared with case. With "Yes,No" the padded text is
  // ",Yes,No,": "No" is accepted, while "Yes,No" (it has a comma) and "Maybe" become "Yes".
  if (answer.empty() || answer.find(',') != std::string::npos ||
      padded.find("," + answer + ",") == std::string::npos) {
    answer = firstButton(buttons);
  }
  return answer;
}

std::optional<std::string> Form::BrowseForFolder(const std::string& title) {
  auto keep = shared_from_this();
  // No window gives nullopt. An empty path, as from a cancelled dialog, also gives nullopt. Unlike
  // in MsgBox, call errors propagate.
  if (!window_) return std::nullopt;
  flush();
  const std::string path = callWindow("BrowseForFolder", {title}).toText();
  if (path.empty()) return std::nullopt;
  return path;
}

void Form::ShowHelp(const std::string& page) {
  if (!window_) return;
  callWindow("ShowHelp", {page});
}

void Form::setFrameSource(std::string_view control, FrameSource source) {
  frameSources_[toLowerAscii(control)] = std::move(source);
}

std::optional<VideoImage> Form::videoFrame(std::string_view control, uint64_t after) {
  auto it = frameSources_.find(toLowerAscii(control));
  if (it == frameSources_.end() || !it->second) return std::nullopt;
  VideoImage image;
  // The source fills the image for the given `after`; false means no frame.
  if (!it->second(after, image)) return std::nullopt;
  return image;
}

std::string Form::describe() const {
  json controls = json::array();
  // Controls are listed in the order they were added.
  for (const Control& c : controls_)
    controls.push_back(controlJson(c));
  // Texts that are not UTF-8 (a camera named in Latin-1) are escaped, never a failure.
  return jsonText(json{{"name", name_},
                       {"caption", caption_},
                       {"width", width_},
                       {"height", height_},
                       {"visible", visible_},
                       {"controls", std::move(controls)}});
}

void Form::noteChange(Control& control) {
  // Nothing is recorded before the host can see the form, since the next describe() carries the
  // full state.
  if (!window_ && showing_ == 0) return;
  // The flag keeps each control listed only once per report.
  if (!control.dirty_) {
    control.dirty_ = true;
    dirty_.push_back(&control);
  }
  scheduleFlush();
}

void Form::noteFormChange() {
  if (!window_ && showing_ == 0) return;
  formDirty_ = true;
  scheduleFlush();
}

void Form::scheduleFlush() {
  // At most one flush is queued. Without an event loop, changes wait for an explicit flush from
  // event, Show or MsgBox.
  if (flushQueued_ || !broker::EventLoop::exists()) return;
  flushQueued_ = true;
  // A weak pointer, so the queued task does not keep the form alive.
  std::weak_ptr<Object> weak = weak_from_this();
  broker::EventLoop::current().post([weak] {
    auto form = std::static_pointer_cast<Form>(weak.lock());
    if (!form) return;
    form->flushQueued_ = false;
    form->flush();
  });
}

void Form::flush() {
  if (!window_ || (dirty_.empty() && !formDirty_)) return;
  json report = json::object();
  // Form fields go out only if they changed.
  if (formDirty_) {
    report["form"] = {
        {"caption", caption_}, {"width", width_}, {"height", height_}, {"visible", visible_}};
  }
  json controls = json::array();
  for (Control* c : dirty_) {
    // The lists are emptied before the call, so changes made during it wait for the next report.
    c->dirty_ = false;
    controls.push_back(controlJson(*c));
  }
  dirty_.clear();
  formDirty_ = false;
  report["controls"] = std::move(controls);
  try {
    callWindow("Changed", {jsonText(report)});
  } catch (const AutomationError&) {
    // A report the host could not take is lost; the host reads the whole form again.
  }
}

}  // namespace sw::ui
