/*
 * Turns script lines into calls on one Image. splitScriptLine breaks a line into words, and
 * runLine picks Get, Put or Method from how the words are laid out. The remaining words go to
 * Image::invoke as text arguments, and any non-empty result is printed to out. A member fails
 * either by throwing AutomationError, which is reported on err, or only by raising the image's
 * failure count, which runLine compares before and after; both set anyFailure_. lineNumber_ counts
 * every runLine call, so lines of a stream are numbered after any earlier -c lines.
 */
#include "image_library/pixmill_script.h"

#include <istream>
#include <ostream>

#include "image_library/image.h"

namespace sw {

std::optional<std::vector<std::string>> splitScriptLine(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  // A trailing \r counts as a blank, so lines read from CRLF files end without a stray character.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (true) {
    while (i < line.size() && blank(line[i]))
      ++i;
    if (i >= line.size()) break;
    std::string word;
    while (i < line.size() && !blank(line[i])) {
      // Quoted and unquoted parts that touch join into one word: a"b c"d gives "ab cd", and a lone
      // "" gives an empty word.
      if (line[i] != '"') {
        word += line[i++];
        continue;
      }
      // A quoted part: "" inside it stands for one quote.
      ++i;
      while (true) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            word += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word += line[i++];
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

PixmillScript::PixmillScript(Image& image, std::ostream& out, std::ostream& err)
    : image_(image), out_(out), err_(err) {}

bool PixmillScript::fail(const std::string& message) {
  err_ << "pixmill: line " << lineNumber_ << ": " << message << '\n';
  anyFailure_ = true;
  return false;
}

bool PixmillScript::runLine(std::string_view line) {
  ++lineNumber_;
  const auto words = splitScriptLine(line);
  if (!words) return fail("a double quote is not closed");
  if (words->empty() || words->front().front() == '#') return true;

  const std::string& name = words->front();
  if (!Image::members().find(name)) return fail("\"" + name + "\" is no member of Image");

  const bool put = words->size() >= 2 && (*words)[1] == "=";
  if (put && words->size() != 3) return fail("write a property as: Name = value");
  InvokeKind kind = put                  ? InvokeKind::Put
                    : words->size() == 1 ? InvokeKind::Get
                                         : InvokeKind::Method;
  Args args;
  for (size_t i = put ? 2 : 1; i < words->size(); ++i)
    args.emplace_back((*words)[i]);

  const int32_t failuresBefore = image_.failures();
  try {
    Variant result = image_.invoke(name, kind, args);
    if (!result.isEmpty()) out_ << result.toText() << '\n';
  } catch (const AutomationError& e) {
    return fail(name + ": " + e.description());
  }
  // No exception, but the image counted a failure (it lands in LastError), so nothing is written
  // to err.
  if (image_.failures() != failuresBefore) {
    anyFailure_ = true;
    return false;
  }
  return true;
}

bool PixmillScript::runStream(std::istream& in) {
  bool ok = true;
  std::string line;
  while (std::getline(in, line))
    ok = runLine(line) && ok;
  return ok;
}

}  // namespace sw
