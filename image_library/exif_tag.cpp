/*
 * Turns one EXIF tag's raw bytes into numbers and display text. fromBigEndian first puts integer
 * and rational components into machine order, because componentValue, formatText and
 * componentNumber read them with native loads. formatText writes the text by format and keeps the
 * last shown component as numerator and denominator. It derives number and rounded from that pair,
 * then finishes the text with the tag's table row. componentNumber reads one component the same
 * way, or falls back to the values formatText stored for formats read as a whole.
 */
#include "image_library/exif_tag.h"

#include <bit>
#include <charconv>
#include <cstring>

namespace sw {
namespace {

// Bytes per component, indexed by the format number; index 0 is unused.
constexpr unsigned kComponentSize[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 1};
// Integer and rational tags print at most this many components and then " ...", so numerator and
// denominator hold the sixteenth one.
constexpr uint32_t kShownComponents = 16;

// Reads a T at any byte offset; memcpy avoids the alignment a pointer cast would need.
template <typename T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void appendInteger(std::string& out, int64_t v) {
  // 24 characters hold any int64_t, which needs at most 19 digits and a sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// "%02x": at least two lower-case hexadecimal digits.
void appendHex2(std::string& out, unsigned v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  // At least one digit is written, and more until there are two, so 5 gives "05" and 0x1ab gives
  // "1ab"; digits are gathered lowest first and then emitted in reverse.
  do {
    buf[n++] = kDigits[v & 0xF];
    v >>= 4;
  } while (v != 0 || n < 2);
  while (n)
    out += buf[--n];
}

void appendCharacter(std::string& out, unsigned c) {
  switch (c) {
    case 8:
      out += "\\b";
      return;
    case 9:
      out += "\\t";
      return;
    case 10:
      out += "\\n";
      return;
    case 13:
      out += "\\r";
      return;
    default:
      break;
  }
  // Other values become \0x plus hex, so 200 gives \0xc8 and a wide code unit 0x263a gives
  // \0x263a.
  if (c >= 32 && c <= 127) {
    out += static_cast<char>(c);
  } else {
    out += "\\0x";
    appendHex2(out, c);
  }
}

void appendTextRule(std::string& out, const uint8_t* p, size_t n) {
  // Stops at the first zero byte, so a terminating NUL is not shown.
  for (size_t i = 0; i < n && p[i] != 0; ++i)
    appendCharacter(out, p[i]);
}

void appendWideTextRule(std::string& out, const uint8_t* p, size_t n) {
  // Joins each byte pair low byte first, ends at a zero unit, and drops an odd trailing byte.
  for (size_t i = 0; i + 1 < n; i += 2) {
    unsigned c = p[i] | (p[i + 1] << 8);
    if (c == 0) break;
    appendCharacter(out, c);
  }
}

// An empty buffer counts as text.
bool textLike(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    if (!((c >= 32 && c <= 127) || c == 0 || c == 8 || c == 9 || c == 10 || c == 13)) return false;
  }
  return true;
}

// Numerator and denominator of component i of an integer or rational format.
bool componentValue(const CExifTag& tag, uint32_t i, int64_t& num, int64_t& den) {
  // No bounds check here; callers keep i below data.size() / width.
  const uint8_t* p = tag.data.data() + size_t(i) * exifComponentSize(tag.format);
  den = 1;
  switch (tag.format) {
    case kExifByte:
      num = p[0];
      return true;
    case kExifSignedByte:
      num = static_cast<int8_t>(p[0]);
      return true;
    case kExifShort:
      num = load<uint16_t>(p);
      return true;
    case kExifSignedShort:
      num = load<int16_t>(p);
      return true;
    case kExifLong:
      num = load<uint32_t>(p);
      return true;
    case kExifSignedLong:
      num = load<int32_t>(p);
      return true;
    case kExifRational:
      num = load<uint32_t>(p);
      den = load<uint32_t>(p + 4);
      return true;
    case kExifSignedRational:
      num = load<int32_t>(p);
      den = load<int32_t>(p + 4);
      return true;
    default:
      return false;
  }
}

}  // namespace

unsigned exifComponentSize(uint16_t format) {
  return format < 14 ? kComponentSize[format] : 0;
}

// Always four digits: 0x9003 gives "9003", 0x10 gives "0010".
void appendExifHex4(std::string& out, uint16_t id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += kDigits[(id >> shift) & 0xF];
}

std::string exifLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void CExifTag::fromBigEndian() {
  if constexpr (std::endian::native == std::endian::big) return;
  unsigned width = exifComponentSize(format);
  switch (format) {
    case kExifShort:
    case kExifSignedShort:
    case kExifLong:
    case kExifSignedLong:
      break;
    case kExifRational:
    case kExifSignedRational:
      width = 4;  // each half on its own
      break;
    default:
      return;
  }
  // A trailing partial component is left as read.
  size_t whole = data.size() - data.size() % width;
  for (size_t i = 0; i < whole; i += width) {
    uint8_t* p = data.data() + i;
    if (width == 2) {
      std::swap(p[0], p[1]);
    } else {
      std::swap(p[0], p[3]);
      std::swap(p[1], p[2]);
    }
  }
}

void CExifTag::formatText() {
  text.clear();
  const uint8_t* p = data.data();
  size_t n = data.size();
  switch (format) {
    case kExifText:
      appendTextRule(text, p, n);
      break;
    case kExifWideText:
      appendWideTextRule(text, p, n);
      break;
    case kExifUndefined:
    case kExifFloat:
    case kExifDouble:
      // Float and double are shown as text or as a byte dump, never as numbers.
      if (textLike(p, n)) {
        appendTextRule(text, p, n);
      } else {
        text = "{ ";
        // At most 16 bytes are dumped, so 20 bytes give 16 pairs followed by "... }".
        for (size_t i = 0; i < n && i < 16; ++i) {
          appendHex2(text, p[i]);
          text += ' ';
        }
        if (n > 16) text += "... ";
        text += '}';
        // The value tables of undefined tags (file source, scene type) match this number.
        numerator = p[n - 1];
        denominator = 1;
      }
      break;
    default: {
      unsigned width = exifComponentSize(format);
      // An unknown format has width 0, which gives no components and empty text.
      uint32_t components = width ? static_cast<uint32_t>(n / width) : 0;
      for (uint32_t i = 0; i < components; ++i) {
        if (i == kShownComponents) {
          text += " ...";
          break;
        }
        if (i) text += ' ';
        int64_t num, den;
        componentValue(*this, i, num, den);
        appendInteger(text, num);
        if (format == kExifRational || format == kExifSignedRational) {
          text += '/';
          appendInteger(text, den);
        }
        numerator = num;
        denominator = den;
      }
      break;
    }
  }
  // With denominator 0 (an unknown format, or a rational such as 5/0), number and rounded keep
  // their previous values.
  if (denominator != 0) {
    number = static_cast<double>(numerator) / static_cast<double>(denominator);
    // Adds 0.5 and truncates: 7/2 gives 4, and -7/2 gives -3.
    rounded = static_cast<int64_t>(number + 0.5);
  }
  if (entry) {
    switch (entry->kind) {
      case ExifValueKind::kUnit:
        text += ' ';
        text += entry->unit;
        break;
      case ExifValueKind::kLower:
        text = exifLower(text);
        break;
      case ExifValueKind::kList:
        // The first pair equal to rounded wins; with no match, the formatted text stays.
        for (const ExifValueName& v : entry->values) {
          if (v.number == rounded) {
            text = v.text;
            break;
          }
        }
        break;
      case ExifValueKind::kNone:
        break;
    }
  }
  // Drops trailing blanks, such as the one kUnit leaves when the unit is empty.
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
}

double CExifTag::componentNumber(uint32_t index, int64_t* roundedOut) const {
  double value = 0;
  int64_t r = 0;
  unsigned width = exifComponentSize(format);
  int64_t num, den;
  // The index must be below count and the component must lie wholly inside data; otherwise value
  // and rounded stay 0.
  if (width && index < count && size_t(index + 1) * width <= data.size() &&
      componentValue(*this, index, num, den)) {
    if (den != 0) {
      value = static_cast<double>(num) / static_cast<double>(den);
      r = static_cast<int64_t>(value + 0.5);
    }
  } else if (index < count &&
             (format == kExifText || format == kExifUndefined || format == kExifFloat ||
              format == kExifDouble || format == kExifWideText)) {
    // These formats consume all components at once: formatting again gives the tag's own values.
    value = number;
    r = rounded;
  }
  if (roundedOut) *roundedOut = r;
  return value;
}

}  // namespace sw
