// The pixmill command language: one member call of an Image object per line.
//   Name arg "arg with blanks" ...   calls a member; a value it gives is printed
//   Name = value                     puts a property
//   Name                             gets a property (or calls a member without arguments)
// Blank lines and lines starting with "#" are skipped; "" inside quotes is one quote.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sw {

class Image;

// The words of a line; no value when a quote is not closed.
std::optional<std::vector<std::string>> splitScriptLine(std::string_view line);

class PixmillScript {
 public:
  PixmillScript(Image& image, std::ostream& out, std::ostream& err);

  // Runs one line; false when it named no member, could not be called, or the member reported
  // a failure.
  bool runLine(std::string_view line);
  // Runs every line of `in`; false when any of them failed.
  bool runStream(std::istream& in);

  bool anyFailure() const { return anyFailure_; }

 private:
  bool fail(const std::string& message);

  Image& image_;
  std::ostream& out_;
  std::ostream& err_;
  int lineNumber_ = 0;
  bool anyFailure_ = false;
};

}  // namespace sw
