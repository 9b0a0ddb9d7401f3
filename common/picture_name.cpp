/*
 * Builds camera picture file names from a capture name, a time stamp, an optional "~NN" set suffix
 * and an image letter, and reads them back. fileName() joins the four parts. parse() peels them
 * off from the end of a name: the letter first, then the suffix, then the stamp and its "_". It
 * keeps a result only when fileName() rebuilds exactly the input, so each file name has at most
 * one reading. captureNameFault() decides which capture names parse accepts.
 */
#include "common/picture_name.h"

#include <algorithm>
#include <cstdio>

namespace sw {
namespace {

constexpr std::string_view kExtension = ".jpg";
constexpr std::string_view kStampShape = "dddd-dd-dd_dd-dd-dd";  // d: a digit
constexpr size_t kStampLength = kStampShape.size();
// Image 28 and on: "z" and five digits.
constexpr size_t kNumberedLetterLength = 6;
// Index 2 gives 'a' and each step moves one letter on, so index 27 gives 'a' + 25, "z".
constexpr int32_t kLastLetterIndex = 27;  // "z"

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Callers pass only digits; "09" gives 9.
int number(std::string_view digits) {
  int n = 0;
  for (char c : digits)
    n = n * 10 + (c - '0');
  return n;
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// A stamp of the right shape whose fields make a time of day on a calendar day.
bool isStamp(std::string_view text) {
  if (text.size() != kStampLength) return false;
  for (size_t i = 0; i < kStampLength; ++i) {
    // 'd' positions take any digit and the rest must match the shape's own character, so
    // "2026-12-13_08-05-09" passes and "2026-12-13-08-05-09" fails at the "_".
    if (kStampShape[i] == 'd' ? !isDigit(text[i]) : text[i] != kStampShape[i]) return false;
  }
  const int month = number(text.substr(5, 2)), day = number(text.substr(8, 2));
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && number(text.substr(11, 2)) <= 23 &&
         number(text.substr(14, 2)) <= 59 && number(text.substr(17, 2)) <= 59;
}

}  // namespace

std::string imageLetter(int32_t index) {
  // The first image of a set, and any index below it, carries no letter.
  if (index <= 1) return {};
  if (index <= kLastLetterIndex) return std::string(1, static_cast<char>('a' + index - 2));
  char digits[8];
  // Clamped so the number never needs more than five digits: 100000 is written "z99999".
  std::snprintf(digits, sizeof digits, "%05d",
                static_cast<int>(std::min(index, kLastPictureIndex)));
  return std::string("z") + digits;
}

std::string pictureStamp(Date time) {
  return formatDate(time, "yyyy-mm-dd_Hh-Nn-Ss");
}

std::string PictureName::fileName() const {
  std::string name = captureName + "_" + stamp;
  if (suffix > 0) {
    char tag[16];
    // At least two digits: suffix 1 gives "~01", 9999 gives "~9999".
    std::snprintf(tag, sizeof tag, "~%02d", static_cast<int>(suffix));
    name += tag;
  }
  return name + imageLetter(index) + std::string(kExtension);
}

std::string PictureName::dateText() const {
  return stamp.substr(0, 10);
}

std::string PictureName::timeText() const {
  // Position 10 is the "_"; "08-05-09" becomes "08:05:09".
  std::string time = stamp.size() > 11 ? stamp.substr(11) : std::string();
  std::replace(time.begin(), time.end(), '-', ':');
  return time;
}

DateFields PictureName::taken() const {
  const std::string_view s = stamp;
  // A malformed stamp gives default-built fields.
  if (!isStamp(s)) return {};
  return {number(s.substr(0, 4)),  number(s.substr(5, 2)),  number(s.substr(8, 2)),
          number(s.substr(11, 2)), number(s.substr(14, 2)), number(s.substr(17, 2))};
}

std::optional<PictureName> PictureName::parse(std::string_view fileName) {
  if (!fileName.ends_with(kExtension)) return std::nullopt;
  std::string_view rest = fileName.substr(0, fileName.size() - kExtension.size());
  PictureName p;
  // From the end: the image letter, then the suffix, then the stamp and its "_".
  if (rest.size() > kNumberedLetterLength && rest[rest.size() - kNumberedLetterLength] == 'z' &&
      allDigits(rest.substr(rest.size() - kNumberedLetterLength + 1))) {
    p.index = number(rest.substr(rest.size() - kNumberedLetterLength + 1));
    rest.remove_suffix(kNumberedLetterLength);
  } else if (!rest.empty() && rest.back() >= 'a' && rest.back() <= 'z') {
    p.index = rest.back() - 'a' + 2;
    rest.remove_suffix(1);
  }
  size_t digits = 0;
  while (digits < rest.size() && isDigit(rest[rest.size() - 1 - digits]))
    ++digits;
  if (digits < rest.size() && rest[rest.size() - 1 - digits] == '~') {
    // Five or more digits, and "~00", both leave 0 and are refused.
    p.suffix = digits <= 4 ? number(rest.substr(rest.size() - digits)) : 0;
    if (p.suffix == 0) return std::nullopt;
    rest.remove_suffix(digits + 1);
  }
  if (rest.size() < kStampLength + 1) return std::nullopt;
  p.stamp = std::string(rest.substr(rest.size() - kStampLength));
  if (!isStamp(p.stamp) || rest[rest.size() - kStampLength - 1] != '_') return std::nullopt;
  p.captureName = std::string(rest.substr(0, rest.size() - kStampLength - 1));
  // One name, one reading: only what fileName() writes ("~1", "z00005" and "Frame_..." with a
  // "/" in it are not pictures of ours).
  if (!captureNameFault(p.captureName).empty() || p.fileName() != fileName) return std::nullopt;
  return p;
}

std::optional<PictureName> PictureName::parsePath(std::string_view path) {
  // A path ending in "/" leaves an empty name, which parse refuses.
  const size_t slash = path.rfind('/');
  return parse(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string captureFolderWithSeparator(std::string_view folder) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

bool isPictureOf(std::string_view fileName, std::string_view captureName) {
  const auto p = PictureName::parse(fileName);
  return p && p->captureName == captureName;
}

std::string captureNameFault(std::string_view captureName) {
  if (captureName.find_first_of("/\\") != std::string_view::npos)
    return "it holds a folder separator (\"/\" or \"\\\")";
  if (captureName.find("..") != std::string_view::npos) return "it holds \"..\"";
  for (char c : captureName) {
    const auto u = static_cast<unsigned char>(c);
    // Covers character 0, every other byte below 0x20, and 0x7F.
    if (u < 0x20 || u == 0x7F) return "it holds a control character";
  }
  return {};
}

}  // namespace sw
