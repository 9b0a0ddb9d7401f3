// For tests: the host's side of windows, in-process. Its host object takes ShowWindow and
// MsgBox; each window shown gets a window object that keeps the form's state as the host's
// pages would show it (the description, then every reported change), and answers message
// boxes and the folder picker from scripted answers (the first button, and a cancel, when none
// is left). Events go to the form as the host sends them.
//
//   ui::testing::FakeDesk desk;
//   form->setHost(desk.host());
//   desk.answers.push_back("Cancel");
//   form->Show();
//   desk.send("Caption", {.type = ui::UiEvent::Type::Click, .control = "cmdOk"});
#pragma once

#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/member_table.h"
#include "platform/host/host_windows.h"
#include "platform/ui/form.h"

namespace sw::ui::testing {

struct ShownWindow {
  int id = 0;
  std::weak_ptr<Object> form;  // the host holds no form alive
  nlohmann::json state;        // as the pages show it
  bool open = true;
  int reports = 0;  // Changed calls

  // The control as the pages show it; null json when there is none.
  const nlohmann::json& control(const std::string& name, int index = -1) const {
    static const nlohmann::json none;
    for (const auto& c : state["controls"]) {
      if (c["name"] == name && c.value("index", -1) == index) return c;
    }
    return none;
  }
};

struct BoxShown {
  std::string text, buttons, title, answer;
};

class FakeDesk {
 public:
  FakeDesk() : host_(std::make_shared<HostSide>(*this)) {}

  ObjectRef host() const { return host_; }

  // The open window with `caption`, or null.
  std::shared_ptr<ShownWindow> window(const std::string& caption) const {
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      if ((*it)->open && (*it)->state["caption"] == caption) return *it;
    return nullptr;
  }
  // Calls the form's Event member as the host does for a browser's event.
  void send(const std::string& caption, const UiEvent& e) {
    auto w = window(caption);
    if (!w) throw std::runtime_error("no open window " + caption);
    Args args{typeName(e.type), e.control, e.index};
    args.push_back(e.type == UiEvent::Type::Change ? Variant(e.text) : Variant(e.number));
    args.push_back(e.col);
    callMethod(w->form.lock(), "Event", std::move(args));
  }
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> out;
    for (const auto& b : boxes)
      out.push_back(b.text);
    return out;
  }

  // Scripted answers, used in order.
  std::deque<std::string> answers;                 // message boxes
  std::deque<std::optional<std::string>> folders;  // folder picker: a path, or cancelled
  // Runs while a message box waits for its answer (a person doing something meanwhile).
  std::function<void(const BoxShown&)> whileBoxShown;
  bool noWindows = false;  // ShowWindow answers Nothing, as a host without pages

  std::vector<std::shared_ptr<ShownWindow>> windows;
  std::vector<BoxShown> boxes;
  std::vector<std::string> pickerTitles;
  std::vector<std::string> helpPages;

 private:
  static const char* typeName(UiEvent::Type type) {
    switch (type) {
      case UiEvent::Type::Click:
        return "click";
      case UiEvent::Type::Change:
        return "change";
      case UiEvent::Type::Select:
        return "select";
      case UiEvent::Type::Check:
        return "check";
      case UiEvent::Type::LostFocus:
        return "lostfocus";
      case UiEvent::Type::Page:
        return "page";
      case UiEvent::Type::Cell:
        return "cell";
      case UiEvent::Type::Close:
        return "close";
    }
    return "";
  }

  std::string box(const std::string& text, const std::string& buttons, const std::string& title) {
    BoxShown b{text, buttons, title, buttons.substr(0, buttons.find(','))};
    if (!answers.empty()) {
      b.answer = answers.front();
      answers.pop_front();
    }
    if (whileBoxShown) whileBoxShown(b);
    boxes.push_back(b);
    return b.answer;
  }

  class WindowSide final : public Object {
   public:
    WindowSide(FakeDesk& desk, std::shared_ptr<ShownWindow> shown)
        : desk_(desk), shown_(std::move(shown)) {}
    Variant invoke(std::string_view member, InvokeKind, Args& a) override {
      if (equalsIgnoreCase(member, "Changed")) {
        ++shown_->reports;
        auto report = nlohmann::json::parse(a.at(0).toText());
        if (report.contains("form"))
          for (auto& [k, v] : report["form"].items())
            shown_->state[k] = v;
        for (auto& c : report["controls"]) {
          bool replaced = false;
          for (auto& old : shown_->state["controls"]) {
            if (old["name"] == c["name"] && old.value("index", -1) == c.value("index", -1)) {
              old = c;
              replaced = true;
            }
          }
          if (!replaced) shown_->state["controls"].push_back(c);
        }
        return Variant();
      }
      if (equalsIgnoreCase(member, "Closed")) {
        shown_->open = false;
        return Variant();
      }
      if (equalsIgnoreCase(member, "MsgBox"))
        return Variant(desk_.box(a.at(0).toText(), a.at(1).toText(), a.at(2).toText()));
      if (equalsIgnoreCase(member, "BrowseForFolder")) {
        desk_.pickerTitles.push_back(a.at(0).toText());
        if (desk_.folders.empty()) return Variant("");
        auto answer = desk_.folders.front();
        desk_.folders.pop_front();
        return Variant(answer.value_or(""));
      }
      if (equalsIgnoreCase(member, "ShowHelp")) {
        desk_.helpPages.push_back(a.at(0).toText());
        return Variant();
      }
      raiseError(kErrNotSupported);
    }

   private:
    FakeDesk& desk_;
    std::shared_ptr<ShownWindow> shown_;
  };

  class HostSide final : public Object {
   public:
    explicit HostSide(FakeDesk& desk) : desk_(desk) {}
    Variant invoke(std::string_view member, InvokeKind, Args& a) override {
      if (equalsIgnoreCase(member, "ShowWindow")) {
        if (desk_.noWindows) return Variant::nothing();
        auto shown = std::make_shared<ShownWindow>();
        shown->id = static_cast<int>(desk_.windows.size()) + 1;
        shown->form = a.at(0).toObject();
        shown->state = nlohmann::json::parse(a.at(1).toText());
        desk_.windows.push_back(shown);
        return Variant(ObjectRef(std::make_shared<WindowSide>(desk_, shown)));
      }
      if (equalsIgnoreCase(member, "MsgBox"))
        return Variant(desk_.box(a.at(0).toText(), a.at(1).toText(), a.at(2).toText()));
      raiseError(kErrNotSupported);
    }

   private:
    FakeDesk& desk_;
  };

  ObjectRef host_;
};

// The host object's windows handed to a FakeDesk: for tests with the real host object.
class DeskWindows final : public HostWindows {
 public:
  explicit DeskWindows(FakeDesk& desk) : desk_(desk) {}
  ObjectRef ShowWindow(const ObjectRef& form, const std::string& description) override {
    const Variant w = callMethod(desk_.host(), "ShowWindow", {form, description});
    return w.isNothing() ? nullptr : w.toObject();
  }
  std::string MsgBox(const std::string& text, const std::string& buttons,
                     const std::string& title) override {
    return callMethod(desk_.host(), "MsgBox", {text, buttons, title}).toText();
  }

 private:
  FakeDesk& desk_;
};

}  // namespace sw::ui::testing
