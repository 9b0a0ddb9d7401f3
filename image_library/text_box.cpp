#include "image_library/text_box.h"

#include <algorithm>
#include <array>
#include <new>
#include <string_view>
#include <vector>

#include "image_library/font_engine.h"
#include "image_library/image_exception.h"

namespace sw {
namespace {

// A line of the layout, kept from measuring into rendering.
struct CTextLine {
  int32_t ascent = 0;     // largest font ascent used on the line
  int32_t height = 0;     // largest font height plus external leading used on the line
  int64_t width = 0;      // where the line's last run ended
  int32_t alignment = 3;  // 0 left, 1 centre, 2 right, 3 not yet set
  int64_t offset = 0;     // added to every run's x when rendering
};

enum class Tag { Br, B, I, U, Big, Small, Left, Center, Right, Font };

struct TagName {
  std::string_view name;
  Tag tag;
};

constexpr std::array<TagName, 10> kTags = {{
    {"br", Tag::Br},
    {"b", Tag::B},
    {"i", Tag::I},
    {"u", Tag::U},
    {"big", Tag::Big},
    {"small", Tag::Small},
    {"left", Tag::Left},
    {"center", Tag::Center},
    {"right", Tag::Right},
    {"font", Tag::Font},
}};

struct Entity {
  std::string_view name;
  std::string_view replacement;
};

// Tried in this order.
constexpr std::array<Entity, 6> kEntities = {{
    {"nbsp;", " "},
    {"copy;", "(c)"},
    {"quot;", "\""},
    {"lt;", "<"},
    {"gt;", ">"},
    {"amp;", "&"},
}};

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A blank, a control character or the end of the text.
bool isSpaceOrControl(char c) {
  return static_cast<uint8_t>(c) <= 32;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

struct CTextBox::State final : GlyphPixels {
  explicit State(FontEngine& e) : engine(e) {}

  FontEngine& engine;
  CBlendColor textColor{0, 100};
  CBlendColor boxColor{0xFFFFFF, 60};
  CBlendColor givenTextColor{0, 100};  // the caller's, restored before each pass
  std::string markup;

  int64_t margin = 0;
  int64_t boxWidth = 0, boxHeight = 0;
  int64_t x = 0, y = 0;
  int64_t baselineOffset = 0;
  int32_t alignment = 0;
  std::string face;
  int64_t size = 10;
  int32_t italic = 0, bold = 0, underline = 0;
  std::vector<CTextLine> lines;
  size_t lineIndex = 0;
  std::string run;
  std::shared_ptr<Font> font;
  FontMetrics fontMetrics;
  bool measured = false;

  // Rendering: the part of the box that lies inside the target, and its mask.
  const BlendTarget* target = nullptr;
  int64_t boxX = 0, boxY = 0;
  int64_t visibleLeft = 0, visibleTop = 0, visibleRight = 0, visibleBottom = 0;
  int64_t maskStride = 0;
  std::vector<uint8_t> mask;

  void restart(int64_t m) {
    margin = m;
    x = y = m;
    size = 10;
    italic = bold = underline = 0;
    face = kDefaultFace;
    alignment = 0;
    lineIndex = 0;
    run.clear();
    textColor = givenTextColor;
  }

  // Makes the font from the font state and takes its metrics into the current line.
  void makeFont() {
    FontRequest request;
    request.face = face;
    request.pixelHeight = size * 96 / 72;
    request.weight = bold != 0 ? FontWeight::Bold : FontWeight::Regular;
    request.italic = italic != 0;
    request.underline = underline != 0;
    font = engine.font(request);
    fontMetrics = font->metrics();
    const int32_t fontAscent = fontMetrics.ascent;
    const int32_t fontHeight = fontMetrics.height() + fontMetrics.externalLeading;
    while (lines.size() <= lineIndex)
      lines.emplace_back();
    CTextLine& line = lines[lineIndex];
    line.ascent = std::max(line.ascent, fontAscent);
    line.height = std::max(line.height, fontHeight);
    baselineOffset = line.ascent - fontAscent;
  }

  void flush() {
    if (run.empty()) return;
    CTextLine& line = lines[lineIndex];
    if (line.alignment == 3) line.alignment = alignment;
    const RunExtent extent = font->extent(run);
    const int64_t right = x + extent.cx;
    const int64_t bottom = y + baselineOffset + extent.cy;
    boxWidth = std::max(boxWidth, right);
    boxHeight = std::max(boxHeight, bottom);
    if (target != nullptr) font->draw(run, x + line.offset, y + baselineOffset, *this);
    x = right;
    if (target == nullptr) line.width = right;  // rendering keeps the measured widths
    run.clear();
  }

  // A glyph span in box coordinates: each pixel that joins the mask takes the text colour now,
  // so a pixel is blended once, with the colour of the run that drew it first.
  void span(int64_t row, int64_t x0, int64_t x1) override {
    const int64_t ty = boxY + row;
    if (ty < visibleTop || ty >= visibleBottom) return;
    x0 = std::max(boxX + x0, visibleLeft);
    x1 = std::min(boxX + x1, visibleRight);
    if (x0 >= x1) return;
    uint8_t* maskRow = mask.data() + (ty - visibleTop) * maskStride;
    uint8_t* pixels = target->rows[ty];
    const int32_t channels = target->channels;
    for (int64_t tx = x0; tx < x1; ++tx) {
      const int64_t bit = tx - visibleLeft;
      uint8_t& byte = maskRow[bit >> 3];
      const auto flag = static_cast<uint8_t>(0x80 >> (bit & 7));
      if (byte & flag) continue;
      byte |= flag;
      blend(textColor, pixels + tx * channels, channels);
    }
  }

  static void blend(const CBlendColor& color, uint8_t* pixel, int32_t channels) {
    if (channels == 1) {
      color.blendGrey(pixel);
    } else {
      color.blend(pixel);
    }
  }

  void read() {
    const std::string_view text = markup;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
      const char c = text[i];
      if (c == '\t' || c == '\n' || c == '\r') {
        run.push_back(' ');
        ++i;
      } else if (c == '&') {
        i = entity(text, i);
      } else if (c == '<') {
        i = tag(text, i);
      } else {
        run.push_back(c);
        ++i;
      }
    }
    flush();
  }

  // Whether `name` stands at `at`, letters of the text in either case, followed by a blank, a
  // control character, ">" or the end.
  static bool nameAt(std::string_view text, size_t at, std::string_view name) {
    if (at > text.size() || text.size() - at < name.size()) return false;
    for (size_t k = 0; k < name.size(); ++k) {
      if (lower(text[at + k]) != name[k]) return false;
    }
    const size_t after = at + name.size();
    return after == text.size() || isSpaceOrControl(text[after]) || text[after] == '>';
  }

  // "&" at `at`; returns where reading goes on.
  size_t entity(std::string_view text, size_t at) {
    for (const Entity& e : kEntities) {
      if (nameAt(text, at + 1, e.name)) {
        run.append(e.replacement);
        return at + 1 + e.name.size();
      }
    }
    if (at + 1 < text.size() && text[at + 1] == '#') {
      // A numeric reference: hexadecimal digits after "#", then an optional ";". Without a
      // digit the "&" is plain text.
      size_t k = at + 2;
      uint8_t code = 0;
      while (k < text.size() && hexDigit(text[k]) >= 0) {
        code = static_cast<uint8_t>(code * 16 + hexDigit(text[k]));
        ++k;
      }
      if (k > at + 2) {
        if (code != 0) run.push_back(static_cast<char>(code));
        if (k < text.size() && text[k] == ';') ++k;
        return k;
      }
    }
    run.push_back('&');
    return at + 1;
  }

  // "<" at `at`; returns where reading goes on.
  size_t tag(std::string_view text, size_t at) {
    const bool closing = at + 1 < text.size() && text[at + 1] == '/';
    const size_t nameStart = at + 1 + (closing ? 1 : 0);
    const TagName* known = nullptr;
    for (const TagName& t : kTags) {
      if (nameAt(text, nameStart, t.name)) {
        known = &t;
        break;
      }
    }
    if (known == nullptr) {
      // Drawn as text: "<" and, for a closing tag, the name without its "/".
      run.push_back('<');
      return nameStart;
    }
    const size_t afterName = nameStart + known->name.size();
    switch (known->tag) {
      case Tag::Br:
        flush();
        y += lines[lineIndex].height;
        x = margin;
        ++lineIndex;
        break;
      case Tag::B:
        flush();
        bold = closing ? std::max(bold - 1, 0) : bold + 1;
        break;
      case Tag::I:
        flush();
        italic = closing ? std::max(italic - 1, 0) : italic + 1;
        break;
      case Tag::U:
        flush();
        underline = closing ? std::max(underline - 1, 0) : underline + 1;
        break;
      case Tag::Big:
        flush();
        size = closing ? std::max<int64_t>(size - 1, 0) : size + 1;
        break;
      case Tag::Small:
        flush();
        size = closing ? size + 1 : std::max<int64_t>(size - 1, 0);
        break;
      case Tag::Left:
      case Tag::Center:
      case Tag::Right:
        if (closing) {
          alignment = 0;
        } else {
          alignment = known->tag == Tag::Left ? 0 : known->tag == Tag::Center ? 1 : 2;
          lines[lineIndex].alignment = alignment;
        }
        break;
      case Tag::Font:
        flush();
        if (!closing) fontAttributes(text, afterName);
        break;
    }
    const size_t end = text.find('>', afterName);
    makeFont();
    return end == std::string_view::npos ? text.size() : end + 1;
  }

  // The attributes of a "font" tag, from `at` up to ">" or the end.
  void fontAttributes(std::string_view text, size_t at) {
    std::string name, value;
    bool inValue = false, quoted = false;
    for (size_t k = at; k < text.size() && text[k] != '>'; ++k) {
      const char c = text[k];
      const auto code = static_cast<uint8_t>(c);
      if (!inValue) {
        if (c == '=') {
          inValue = true;
          quoted = false;
        } else if (code >= 65 && code <= 127) {
          name.push_back(c);
        }
      } else if (c == '"' || c == '\'') {
        if (quoted) {
          applyAttribute(name, value);
          inValue = false;
        } else {
          quoted = true;
        }
      } else if (!quoted && isSpaceOrControl(c)) {
        applyAttribute(name, value);
        inValue = false;
      } else {
        value.push_back(c);
      }
    }
    applyAttribute(name, value);
  }

  void applyAttribute(std::string& name, std::string& value) {
    for (char& c : name)
      c = lower(c);
    if (name == "face") {
      face = value.substr(0, 31);
    } else if (name == "size") {
      size = std::max(attributeNumber(value), 8);
    } else if (name == "color") {
      textColor.setColour(colorValue(value));
    } else if (name == "opacity") {
      textColor.setOpacity(attributeNumber(value));
    }
    name.clear();
    value.clear();
  }
};

CTextBox::CTextBox(FontEngine& engine) : state_(std::make_unique<State>(engine)) {}

CTextBox::~CTextBox() = default;

void CTextBox::setText(std::string markup) {
  const size_t end = markup.find('\0');
  if (end != std::string::npos) markup.resize(end);
  state_->markup = std::move(markup);
}

void CTextBox::setColors(const CBlendColor& text, const CBlendColor& box) {
  state_->givenTextColor = text;
  state_->textColor = text;
  state_->boxColor = box;
}

BoxSize CTextBox::measure(int32_t margin) {
  State& s = *state_;
  s.target = nullptr;
  s.lines.clear();
  s.boxWidth = s.boxHeight = 0;
  s.restart(0);
  s.makeFont();
  s.read();
  s.margin = margin;
  s.boxWidth += 2 * static_cast<int64_t>(margin);
  s.boxHeight += 2 * static_cast<int64_t>(margin);
  s.measured = true;
  return {s.boxWidth, s.boxHeight};
}

void CTextBox::render(const BlendTarget& target, int64_t x, int64_t y) {
  State& s = *state_;
  if (!s.measured) measure(0);
  const int64_t m = s.margin;
  const int64_t bw = s.boxWidth;
  const int64_t bh = s.boxHeight;
  if (bw < 0 || bh < 0) throw CImageException("Failed to create bitmap");

  s.restart(m);
  for (CTextLine& line : s.lines) {
    if (line.alignment == 1) line.offset = (bw - 2 * m - line.width) / 2;
    if (line.alignment == 2) line.offset = bw - 2 * m - line.width;
  }

  // Only the part of the box inside the target is drawn, so the mask covers just that part.
  s.boxX = x;
  s.boxY = y;
  s.visibleLeft = std::clamp<int64_t>(x, 0, target.width);
  s.visibleTop = std::clamp<int64_t>(y, 0, target.height);
  s.visibleRight = std::clamp<int64_t>(x + bw, 0, target.width);
  s.visibleBottom = std::clamp<int64_t>(y + bh, 0, target.height);
  if (s.visibleRight < s.visibleLeft) s.visibleRight = s.visibleLeft;
  if (s.visibleBottom < s.visibleTop) s.visibleBottom = s.visibleTop;
  s.maskStride = (s.visibleRight - s.visibleLeft + 7) / 8;
  try {
    s.mask.assign(static_cast<size_t>(s.maskStride * (s.visibleBottom - s.visibleTop)), 0);
  } catch (const std::bad_alloc&) {
    throw CImageException("Out of memory");
  }
  s.target = &target;

  s.makeFont();
  s.read();

  // The box colour goes wherever no glyph went.
  const CBlendColor& box = s.boxColor;
  for (int64_t ty = s.visibleTop; ty < s.visibleBottom; ++ty) {
    const uint8_t* maskRow = s.mask.data() + (ty - s.visibleTop) * s.maskStride;
    uint8_t* pixels = target.rows[ty];
    for (int64_t tx = s.visibleLeft; tx < s.visibleRight; ++tx) {
      const int64_t bit = tx - s.visibleLeft;
      if (maskRow[bit >> 3] & (0x80 >> (bit & 7))) continue;
      State::blend(box, pixels + tx * target.channels, target.channels);
    }
  }
  s.target = nullptr;
  s.mask.clear();
  s.mask.shrink_to_fit();
}

}  // namespace sw

namespace sw {

BoxPlace textBoxPlace(int32_t pos, int64_t width, int64_t height, int64_t bw, int64_t bh,
                      int64_t boxMargin) {
  // Remainders are the signed ones: other codes fall back on the left and top.
  const int64_t p = pos;
  BoxPlace place{boxMargin, boxMargin};
  if ((p - 1) % 3 == 0) place.x = (width - bw) / 2;
  if ((p - 2) % 3 == 0) place.x = width - bw - boxMargin;
  if (p > 2) place.y = (height - bh) / 2;
  if (p > 5) place.y = height - bh - boxMargin;
  return place;
}

}  // namespace sw
