// The host's windows: the forms of any process shown on the host's web pages, and message boxes.
// The web interface provides them; a host without one shows no window.
#pragma once

#include <string>

#include "common/variant.h"

namespace sw {

class HostWindows {
 public:
  virtual ~HostWindows() = default;

  // Takes `form` (a form of the form model, of any process) onto the pages, drawn from
  // `description` (its Describe text). Gives the window object the form reports its changes
  // and closing to, and raises its message boxes, folder picker and help through; null when the
  // pages cannot show it. Raises 5 for a description that is not one.
  virtual ObjectRef ShowWindow(const ObjectRef& form, const std::string& description) = 0;

  // A message box owned by no window: `buttons` lists the answers ("OK,Cancel"), the first the
  // default. Waits for a person's answer; when no one watches the pages, it is logged and
  // answered with its default after a bound.
  virtual std::string MsgBox(const std::string& text, const std::string& buttons,
                             const std::string& title) = 0;
};

}  // namespace sw
