/*
 * Tests CExifData on JPEG files built in memory. Entry describes one directory entry and Tiff
 * serialises directories in either byte order. jpegWith wraps the TIFF block in an APP1 segment,
 * optionally after a JFIF segment, and build assembles a camera file with main, sub and maker-note
 * directories. Loaded loads such bytes in its constructor, while loadError returns the ExifError
 * message or an empty string. The groups cover lookups, formatting, summary entries, the dump,
 * malformed files and the stream Load, which must leave the stream's position as it found it.
 */
#include "image_library/exif_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace sw {
namespace {

using Bytes = std::vector<uint8_t>;

// One directory entry: numbers for the integer and rational formats (a rational takes two),
// or raw bytes for text and undefined data, or `at`: data that already lies at that offset.
struct Entry {
  // Written as-is into the entry; the loader treats 0x9C9B to 0x9C9F as wide text whatever format
  // is given here.
  uint16_t id;
  uint16_t format;
  std::vector<int64_t> numbers = {};
  std::string bytes = {};
  uint32_t count = 0;  // 0: derived from numbers or bytes
  // -1 writes the serialised value. A value of 0 or more writes this offset into the entry
  // instead, and the serialised bytes are dropped, so data already in the block can be shared.
  int64_t at = -1;
};

// Builds a TIFF block (what follows "Exif\0\0") in either byte order.
class Tiff {
 public:
  explicit Tiff(bool motorola) : motorola_(motorola) {
    // Byte-order mark, 42 in that order, and a first-directory offset of 0 that setFirst patches
    // once the main directory's place is known.
    b_ = motorola ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 0} : Bytes{'I', 'I', 42, 0, 0, 0, 0, 0};
  }
  // Appends a directory and its data; returns its offset.
  uint32_t directory(const std::vector<Entry>& entries) {
    // Lays out the count, 12 bytes per entry, a 4-byte next offset, then the out-of-line data. A
    // directory at offset 8 with three entries has its entries at 10 to 45, its next offset at 46
    // to 49, and data from 50.
    uint32_t start = static_cast<uint32_t>(b_.size());
    put16(static_cast<uint16_t>(entries.size()));
    size_t dataAt = b_.size() + 12 * entries.size() + 4;
    Bytes data;
    for (const Entry& e : entries) {
      Bytes value = serialise(e);
      uint32_t size = static_cast<uint32_t>(value.size());
      // An explicit count overrides the derived one, which lets a case claim more components than
      // there are bytes.
      uint32_t count = e.count ? e.count : componentCount(e, size);
      put16(e.id);
      put16(e.format);
      put32(count);
      if (e.at >= 0) {
        put32(static_cast<uint32_t>(e.at));
      } else if (size > 4) {
        put32(static_cast<uint32_t>(dataAt + data.size()));
        data.insert(data.end(), value.begin(), value.end());
      } else {
        // Shorter values are padded with zeros to fill the entry's four-byte field.
        value.resize(4);
        b_.insert(b_.end(), value.begin(), value.end());
      }
    }
    put32(0);  // next directory: not followed
    b_.insert(b_.end(), data.begin(), data.end());
    return start;
  }
  void setFirst(uint32_t offset) { patch32(4, offset); }
  Bytes bytes() const { return b_; }
  size_t size() const { return b_.size(); }

 private:
  // Byte-sized data counts one component per byte, and rational formats take two numbers per
  // component, so {1, 250} in format 5 has a count of 1.
  static uint32_t componentCount(const Entry& e, uint32_t size) {
    if (!e.bytes.empty() || e.at >= 0) return size;
    if (e.format == 5 || e.format == 10) return static_cast<uint32_t>(e.numbers.size() / 2);
    return static_cast<uint32_t>(e.numbers.size());
  }
  Bytes serialise(const Entry& e) {
    Bytes out(e.bytes.begin(), e.bytes.end());
    for (int64_t n : e.numbers) {
      // Shorts take 2 bytes, single bytes 1, and everything else 4, so a rational becomes two
      // 4-byte halves. Each number is cut to its width, so -1 as a short becomes FF FF.
      int width = (e.format == 3 || e.format == 8) ? 2 : (e.format == 1 || e.format == 6) ? 1 : 4;
      for (int i = 0; i < width; ++i) {
        // Motorola puts the high byte first, Intel the low byte.
        int shift = motorola_ ? 8 * (width - 1 - i) : 8 * i;
        out.push_back(static_cast<uint8_t>(uint64_t(n) >> shift));
      }
    }
    return out;
  }
  void put16(uint16_t v) {
    b_.push_back(motorola_ ? v >> 8 : v & 0xFF);
    b_.push_back(motorola_ ? v & 0xFF : v >> 8);
  }
  void put32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b_.push_back(static_cast<uint8_t>(v >> (motorola_ ? 24 - 8 * i : 8 * i)));
  }
  // Rewrites four bytes in place in the block's byte order; used only for the first-directory
  // offset at 4.
  void patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b_[at + i] = static_cast<uint8_t>(v >> (motorola_ ? 24 - 8 * i : 8 * i));
  }
  bool motorola_;
  Bytes b_;
};

// A JPEG start with the TIFF block in an APP1 "Exif" segment; optionally after a JFIF segment.
Bytes jpegWith(const Bytes& tiff, bool jfif = false) {
  Bytes out{0xFF, 0xD8};  // start of image
  if (jfif) {
    // APP0, length 16, "JFIF\0", version 1.01, no units, density 1x1, no thumbnail
    Bytes app0{0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    out.insert(out.end(), app0.begin(), app0.end());
  }
  // The APP1 length counts its own two bytes, the six of "Exif\0\0" and the TIFF block.
  size_t length = 2 + 6 + tiff.size();
  Bytes app1{0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), tiff.begin(), tiff.end());
  // An end-of-image marker closes the file, so no test relies on the data ending right at the TIFF
  // block.
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

std::string rawText(const char* s, size_t n) {
  // Takes an explicit length so embedded NULs stay in the string.
  return std::string(s, n);
}

// A camera file: main and EXIF directories, optionally a maker note.
struct Camera {
  // With a maker note, these defaults give the E990's crop factor of 0.209.
  std::string make = "NIKON";
  std::string model = "E990";
  std::vector<Entry> sub = {};
  std::vector<Entry> maker = {};
  int makerShift = 0;  // bytes before the maker note's directory (Olympus: 8)
  std::vector<Entry> main = {};
};

// Writes the maker-note directory first, then the sub-directory, then the main directory. Main
// points at the sub-directory through its 0x8769 entry, and the first-directory offset is patched
// to main's offset.
Bytes build(const Camera& c, bool motorola = false, bool jfif = false) {
  Tiff t(motorola);
  std::vector<Entry> sub = c.sub;
  if (!c.maker.empty()) {
    // The maker note's data starts makerShift bytes before its directory.
    uint32_t noteStart = static_cast<uint32_t>(t.size());
    t.directory(c.maker);
    uint32_t noteEnd = static_cast<uint32_t>(t.size());
    sub.push_back(
        {0x927C, 7, {}, {}, noteEnd - noteStart + c.makerShift, int64_t(noteStart) - c.makerShift});
  }
  uint32_t subAt = t.directory(sub);
  // Make and Model, each ending in NUL, always come first in the main directory, so c.main's
  // entries start at tags()[2].
  std::vector<Entry> main = {{0x010F, 2, {}, c.make + '\0'}, {0x0110, 2, {}, c.model + '\0'}};
  main.insert(main.end(), c.main.begin(), c.main.end());
  main.push_back({0x8769, 4, {subAt}});
  t.setFirst(t.directory(main));
  return jpegWith(t.bytes(), jfif);
}

struct Loaded : CExifData {
  // A throwing load would escape the constructor, so Loaded is used only for files expected to
  // load.
  explicit Loaded(const Bytes& file) { Load(file.data(), file.size()); }
};

std::string loadError(const Bytes& file, CExifData& d) {
  try {
    d.Load(file.data(), file.size());
  } catch (const ExifError& e) {
    return e.what();
  }
  return {};
}

const std::vector<Entry> kTypicalSub = {
    {0x829A, 5, {1, 250}},  // exposure 1/250 s
    {0x829D, 5, {28, 10}},  // f/2.8
    {0x8827, 3, {100}},     // ISO 100
    {0x9003, 2, {}, std::string("2003:07:04 12:00:00") + '\0'},
    {0x9204, 10, {-2, 3}},  // bias -2/3
    {0x9207, 3, {5}},       // multi-segment
    {0x9209, 3, {1}},       // flash fired
    {0x920A, 5, {71, 10}},  // 7.1 mm
    {0xA002, 4, {2048}},
    {0xA003, 4, {1536}},
    {0xA420, 2, {}, std::string("ABC123") + '\0'},  // image unique id: in no table
};

// Lookups ------------------------------------------------------------------------------------

TEST(ExifLookup, NamesMatchWithoutRegardToCase) {
  // "Make" and "make" find the summary entry and the others find the raw tag; both carry "NIKON".
  Loaded d(build({.sub = kTypicalSub}));
  for (const char* name : {"main.make", "Main.Make", "MAIN.MAKE", "MAKE", "make"})
    EXPECT_EQ(d.Text(name), "NIKON") << name;
  EXPECT_EQ(d.Text("Main.Nothing"), "");
  EXPECT_EQ(d.Lookup("Main.Nothing"), nullptr);
  // The f-number 28/10 gives 2.8 through any case of the name.
  EXPECT_DOUBLE_EQ(d.Number("SUB.F"), 2.8);
  EXPECT_EQ(d.Number("Sub.Nothing"), 0);
}

TEST(ExifLookup, TagOutsideItsTableGoesByItsHexadecimalId) {
  // 0xA420 is in no table, so its name is the prefix plus the id in four lower-case hexadecimal
  // digits.
  Loaded d(build({.sub = kTypicalSub}));
  ASSERT_NE(d.Lookup("Sub.a420"), nullptr);
  EXPECT_EQ(d.Text("sub.A420"), "ABC123");
  EXPECT_EQ(d.Lookup("Sub.a420")->name, "Sub.a420");
  EXPECT_EQ(d.Lookup("Sub.a420")->entry, nullptr);
}

TEST(ExifLoad, MotorolaAndIntelGiveTheSameTexts) {
  Camera c{.sub = kTypicalSub,
           .maker = {{0x0002, 3, {0, 200}},
                     {0x0008, 2, {}, std::string("NEW\0", 4)},
                     {0x0084, 5, {24, 1, 85, 1, 28, 10, 4, 1}}}};
  // 0x9C9B has format 1 here yet is read as wide text, which gives "Hi" as Main.Title.
  c.main = {{0x011A, 5, {72, 1}}, {0x0213, 3, {2}}, {0x9C9B, 1, {}, rawText("H\0i\0\0\0", 6)}};
  Loaded intel(build(c, false));
  Loaded motorola(build(c, true));
  EXPECT_EQ(intel.byteOrder(), ExifByteOrder::kIntel);
  EXPECT_EQ(motorola.byteOrder(), ExifByteOrder::kMotorola);
  ASSERT_EQ(intel.tags().size(), motorola.tags().size());
  // More than 20 tags, so main, sub, maker and summary entries are all compared.
  ASSERT_GT(intel.tags().size(), 20u);
  for (size_t i = 0; i < intel.tags().size(); ++i) {
    EXPECT_EQ(intel.tags()[i]->name, motorola.tags()[i]->name);
    if (intel.tags()[i]->name == "Sub.Maker") continue;  // raw bytes, in the file's own order
    EXPECT_EQ(intel.tags()[i]->text, motorola.tags()[i]->text) << intel.tags()[i]->name;
    EXPECT_EQ(intel.tags()[i]->number, motorola.tags()[i]->number) << intel.tags()[i]->name;
  }
  EXPECT_EQ(intel.Text("Main.Title"), "Hi");
  EXPECT_EQ(intel.Text("Lens"), "24-85mm f/2.8-4");
}

TEST(ExifLoad, JfifSegmentShiftsTheBase) {
  // The third argument inserts a JFIF segment, so the APP1 segment is found through the shifted
  // base.
  Loaded d(build({.sub = kTypicalSub}, false, true));
  EXPECT_EQ(d.Text("Model"), "E990");
  EXPECT_EQ(d.Text("ISO"), "100");
}

TEST(ExifLoad, FilesWithoutExifLoadNothingAndRaiseNothing) {
  // A good file whose bytes each case below spoils at a known place: byte order at 12 and 13, the
  // 42 at 14 in Intel order, and the first NUL after "Exif" at 10.
  Bytes app1 = build({});
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"shorter than a header", {0xFF, 0xD8, 0xFF}},
      {"no start of image", Bytes(app1.begin() + 2, app1.end())},
      {"APP0 that is not JFIF",
       {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'A', 'V', 'I', '1', 0, 0, 0, 0, 0, 0}},
      {"plain JPEG", {0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xD9}},
      {"byte order XX",
       [&] {
         Bytes b = app1;
         b[12] = 'X';
         b[13] = 'X';
         return b;
       }()},
      {"magic 43",
       [&] {
         Bytes b = app1;
         b[14] = 43;
         return b;
       }()},
      {"Exif1",
       [&] {
         Bytes b = app1;
         b[10] = '1';
         return b;
       }()},
  };
  // Each case must return without error, leave no tags and still count as loaded.
  for (const Case& c : cases) {
    CExifData d;
    EXPECT_EQ(loadError(c.bytes, d), "") << c.what;
    EXPECT_TRUE(d.tags().empty()) << c.what;
    EXPECT_TRUE(d.loaded()) << c.what;
  }
}

// Formatting -----------------------------------------------------------------------------------

TEST(ExifFormat, ComponentsAndTextRules) {
  // Each entry goes in the main directory, after Make and Model. Text escapes control and high
  // bytes, stops at a NUL and drops trailing blanks. Undefined data that is not printable shows as
  // hex in braces, at most 16 bytes followed by "...". Wide text keeps ASCII and escapes other
  // characters as hexadecimal.
  struct Case {
    Entry entry;
    const char* text;
  } cases[] = {
      {{0xA500, 1, {1, 2, 255}}, "1 2 255"},
      {{0xA500, 6, {-1, 5}}, "-1 5"},
      {{0xA500, 3, {65535}}, "65535"},
      {{0xA500, 8, {-300}}, "-300"},
      {{0xA500, 4, {4000000000}}, "4000000000"},
      {{0xA500, 9, {-70000}}, "-70000"},
      {{0xA500, 5, {1, 3, 4294967295, 1}}, "1/3 4294967295/1"},
      {{0xA500, 10, {-1, 3}}, "-1/3"},
      {{0xA500, 2, {}, rawText("a\tb\nc\rd\be\x01\xff", 12)}, "a\\tb\\nc\\rd\\be\\0x01\\0xff"},
      {{0xA500, 2, {}, rawText("up to\0zero", 10)}, "up to"},
      {{0xA500, 2, {}, "trailing   "}, "trailing"},
      {{0xA500, 7, {}, rawText("0220", 4)}, "0220"},
      {{0xA500, 7, {}, rawText("\x01\x02\x03\x00", 4)}, "{ 01 02 03 00 }"},
      {{0xA500, 7, {}, std::string(17, '\x07')},
       "{ 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 ... }"},
      {{0xA500, 11, {}, rawText("\x00\x00\x80\x3f", 4), 1}, "{ 00 00 80 3f }"},
      {{0x9C9C, 13, {}, rawText("A\0\xe9\0\x01\x20\0\0B\0", 10)}, "A\\0xe9\\0x2001"},
      // The XP tags are wide text whatever format the file gives.
      {{0x9C9F, 1, {}, rawText("x\0y\0", 4)}, "xy"},
  };
  for (const Case& c : cases) {
    Loaded d(build({.main = {c.entry}}));
    // tags()[2] is the case's entry because main is read in entry order before anything else.
    const CExifTag* t = d.tags().size() > 2 ? d.tags()[2].get() : nullptr;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, c.text) << t->name;
  }
}

TEST(ExifFormat, SixteenComponentsThenAnEllipsis) {
  std::vector<int64_t> n16(16, 7), n17(17, 7), n40(40, 9);
  // Sixteen components print in full and the seventeenth adds " ..."; the 40 bytes of 9 keep their
  // first value as the numerator.
  Loaded d(build({.main = {{0xA501, 3, n16}, {0xA502, 3, n17}, {0xA503, 1, n40}}}));
  std::string sixteen = "7 7 7 7 7 7 7 7 7 7 7 7 7 7 7 7";
  EXPECT_EQ(d.Text("Main.a501"), sixteen);
  EXPECT_EQ(d.Text("Main.a502"), sixteen + " ...");
  EXPECT_EQ(d.Lookup("Main.a503")->numerator, 9);
}

TEST(ExifFormat, ValueTablesUnitsAndNumbers) {
  // 99 is outside the light-source list, so it prints as a number. 7/2 gives the unit text "7/2
  // m", the number 3.5 and the rounded 4, and a denominator of 0 gives the number 0.
  Loaded d(build({.sub = {{0x9207, 3, {2}},         // list
                          {0x9208, 3, {99}},        // not in the list
                          {0x9206, 5, {7, 2}},      // unit
                          {0xA300, 7, {}, "\x03"},  // undefined byte in a list
                          {0xA001, 3, {65535}},
                          {0x829A, 5, {1, 0}}},  // denominator 0
                  .maker = {{0x0003, 2, {}, std::string("COLOR\0", 6)}}}));
  EXPECT_EQ(d.Text("Sub.meter"), "center weighted");
  EXPECT_EQ(d.Text("Sub.ls"), "99");
  EXPECT_EQ(d.Text("Sub.dist"), "7/2 m");
  EXPECT_DOUBLE_EQ(d.Number("Sub.dist"), 3.5);
  EXPECT_EQ(d.Lookup("Sub.dist")->rounded, 4);
  EXPECT_EQ(d.Text("Sub.FileSource"), "digital still camera");
  EXPECT_EQ(d.Text("Sub.ColorSpace"), "uncalibrated");
  EXPECT_EQ(d.Text("Nikon.Color"), "color");
  EXPECT_EQ(d.Number("Sub.s"), 0);
}

// Summary entries -----------------------------------------------------------------------------

TEST(ExifSummary, ExposureEntries) {
  // A null text means the entry must be missing from the summary.
  struct Case {
    const char* model;
    std::vector<Entry> sub;
    const char* entry;
    const char* text;  // nullptr: the entry is absent
  } cases[] = {
      {"E990", {{0x920A, 5, {71, 10}}}, "Focal", " 7.1mm  (35mm equivalent: 34mm)"},
      {"E880", {{0x920A, 5, {71, 10}}}, "Focal", " 7.1mm  (35mm equivalent: 34mm)"},
      {"Other", {{0x920A, 5, {71, 10}}}, "Focal", " 7.1mm"},
      {"D1X", {{0x920A, 5, {50, 1}}}, "Focal", "50.0mm  (35mm equivalent: 75mm)"},
      // Sensor width from the focal plane: 2048 px / (2000 px per inch) = 26.01 mm.
      {"Other",
       {{0x920A, 5, {50, 1}}, {0xA002, 4, {2048}}, {0xA20E, 5, {2000, 1}}, {0xA210, 3, {2}}},
       "Focal",
       "50.0mm  (35mm equivalent: 67mm)"},
      {"Other",
       {{0xA002, 4, {2048}}, {0xA20E, 5, {2000, 1}}, {0xA210, 3, {2}}},
       "CCDWidth",
       "26.01mm"},
      {"Other", {{0xA002, 4, {2048}}, {0xA20E, 5, {2000, 1}}}, "CCDWidth", nullptr},
      {"Other", {}, "Focal", nullptr},
      {"Other", {{0x829A, 5, {1, 250}}}, "s", " 0.004s (1/250)"},
      {"Other", {{0x829A, 5, {1, 2}}}, "s", " 0.500s (1/2)"},
      {"Other", {{0x829A, 5, {2, 1}}}, "s", " 2.000s"},
      {"Other", {{0x829A, 5, {0, 1}}}, "s", " 0.000s"},
      {"Other", {{0x829A, 5, {1, 4294967295}}}, "s", " 0.000s (1/4294967295)"},
      {"Other", {{0x829D, 5, {28, 10}}}, "f", "f/2.8"},
      {"Other", {{0x829D, 5, {11, 1}}}, "f", "f/11.0"},
      {"Other", {{0x9204, 10, {-2, 3}}}, "ExpBias", "-0.67"},
      {"Other", {{0x9204, 10, {1, 3}}}, "ExpBias", "+0.33"},
      {"Other", {{0x9204, 10, {0, 3}}}, "ExpBias", nullptr},
      {"Other", {{0x8827, 3, {400}}}, "ISO", "400"},
      {"Other", {{0xA002, 4, {640}}, {0xA003, 4, {480}}}, "Res", "640 x 480"},
      {"Other", {}, "Res", " x "},
      {"Other", {{0x9209, 3, {0}}}, "Flash", "no"},
      {"Other", {}, "Flash", ""},
      {"Other", {{0x9102, 5, {3, 1}}}, "Qual", "fine"},
      {"Other", {{0x9206, 5, {250, 100}}}, "Focus", " 2.50m"},
      {"Other", {{0x9206, 5, {4294967295, 1}}}, "Focus", "Infinite"},
  };
  for (const Case& c : cases) {
    // The model sets the crop factor only for Nikon cameras with a maker note.
    bool nikon = std::string(c.model).starts_with("E") || std::string(c.model) == "D1X";
    Camera camera{.make = nikon ? "NIKON" : "Maker", .model = c.model, .sub = c.sub};
    // The crop factor is set by the model only inside the Nikon maker-note branch, so Nikon cases
    // need a maker note.
    if (nikon) camera.maker = {{0x0002, 3, {0, 100}}};
    Loaded d(build(camera));
    const CExifTag* t = d.Lookup(c.entry);
    std::string where = std::string(c.model) + " " + c.entry;
    if (!c.text) {
      EXPECT_EQ(t, nullptr) << where;
      continue;
    }
    ASSERT_NE(t, nullptr) << where;
    EXPECT_EQ(t->text, c.text) << where;
  }
}

TEST(ExifSummary, DateSoftwareAndTheLastPresentSource) {
  // Sub.OrigTime is copied after Main.ModTime and so wins. Meter has no source, so it is absent.
  Loaded d(build({.sub = {{0x9003, 2, {}, std::string("2001:01:01 00:00:00\0", 20)}},
                  .main = {{0x0132, 2, {}, std::string("2002:02:02 00:00:00\0", 20)},
                           {0x0131, 2, {}, std::string("v1.0\0", 5)}}}));
  EXPECT_EQ(d.Text("Date"), "2001:01:01 00:00:00");
  EXPECT_EQ(d.Text("Software"), "v1.0");
  EXPECT_EQ(d.Lookup("Meter"), nullptr);
}

TEST(ExifSummary, NikonMakerNote) {
  Camera c{.sub = {{0x9209, 3, {1}}, {0x9208, 3, {1}}},
           .maker = {
               {0x0002, 3, {0, 200}},
               {0x0004, 2, {}, std::string("FINE \0", 6)},
               {0x0005, 2, {}, std::string("AUTO\0", 5)},
               {0x0007, 2, {}, std::string("AF-S\0", 5)},
               {0x0008, 2, {}, std::string("NEW\0", 4)},
               {0x0080, 2, {}, std::string("AUTO\0", 5)},
               {0x0082, 2, {}, std::string("OFF\0", 4)},
               {0x0084, 5, {50, 1, 50, 1, 14, 10, 14, 10}},
               {0x0085, 5, {1, 0}},
               {0x0006, 2, {}, std::string("HIGH\0", 5)},
           }};
  Loaded d(build(c));
  // Sub.Flash gives "yes", which lets Nikon.Flash be appended.
  EXPECT_EQ(d.Text("Flash"), "yes / new");
  EXPECT_EQ(d.Text("Nikon.Quality"), "fine");
  EXPECT_EQ(d.Text("ISO"), "200");
  // Nikon.WhiteBal is copied after Sub.ls and so wins.
  EXPECT_EQ(d.Text("WhiteBal"), "auto");  // the maker note wins over Sub.ls
  // The focus text comes first, then manual focus 1/0 appends "Infinite".
  EXPECT_EQ(d.Text("Focus"), "af-s / Infinite");
  // The lens range 50 to 50 collapses to "50" and 14/10 to 14/10 to "1.4".
  EXPECT_EQ(d.Text("Lens"), "50mm f/1.4");
  EXPECT_EQ(d.Lookup("ImageAdj"), nullptr);  // "auto" is skipped
  EXPECT_EQ(d.Text("Sharpness"), "high");
  EXPECT_EQ(d.Text("Qual"), "fine");
  // The E990 factor, set from the model because a Nikon maker note is present.
  EXPECT_DOUBLE_EQ(d.cropFactor(), 0.209);

  // Without a flash the maker note's flash text is not appended.
  c.sub = {{0x9209, 3, {0}}};
  EXPECT_EQ(Loaded(build(c)).Text("Flash"), "no");
  // The D1X always shows the maker note's flash and flash mode.
  c.model = "NIKON D1X";
  c.maker.push_back({0x0009, 2, {}, std::string("TTL\0", 4)});
  EXPECT_EQ(Loaded(build(c)).Text("Flash"), "no / new / ttl");
}

TEST(ExifSummary, OlympusMakerNoteAfterItsEightByteHeader) {
  // makerShift 8 places the note's data eight bytes before its directory, as the loader expects
  // for Olympus.
  Camera c{.make = "OLYMPUS OPTICAL CO.,LTD",
           .model = "E-10",
           .sub = {{0x920A, 5, {9, 1}}, {0x9209, 3, {1}}},
           .maker = {{0x0201, 3, {3}},
                     {0x0202, 3, {1}},
                     {0x0207, 2, {}, std::string("OV1\0", 4)},
                     {0x1004, 3, {2}},
                     {0x100F, 3, {0}}},
           .makerShift = 8,
           .main = {{0x0131, 2, {}, std::string("Cam 1\0", 6)}}};
  Loaded d(build(c));
  EXPECT_EQ(d.Text("Oly.Quality"), "SHQ");
  EXPECT_EQ(d.Text("Qual"), "SHQ");
  EXPECT_EQ(d.Text("Focus"), "macro");
  // Main.Software is copied and the Olympus software is appended with " / ".
  EXPECT_EQ(d.Text("Software"), "Cam 1 / OV1");
  EXPECT_EQ(d.Text("Flash"), "yes / fill");
  EXPECT_EQ(d.Lookup("Sharpness"), nullptr);  // "normal" is skipped
  // E-10 factor 0.2571: 9 / 0.2571 + 0.5 = 35.5, truncated to 35.
  EXPECT_EQ(d.Text("Focal"), " 9.0mm  (35mm equivalent: 35mm)");
}

TEST(ExifSummary, CanonSettingsArrays) {
  std::vector<int64_t> set1(33, 0), set2(20, 0);
  set1[1] = 2;       // macro off
  set1[4] = 5;       // auto + red-eye
  set1[13] = 65535;  // low contrast
  set1[19] = 12291;  // center
  set2[7] = 1;       // sunny
  set2[19] = 250;
  // set1 and set2 are the arrays of shorts that expand turns into one Canon tag per index.
  Camera c{.make = "Canon",
           .model = "Canon PowerShot S40",
           .sub = {{0x9209, 3, {1}}},
           .maker = {{0x0001, 3, set1},
                     {0x0004, 3, set2},
                     {0x0007, 2, {}, std::string("Firmware 1.1\0", 13)}}};
  Loaded d(build(c));
  struct {
    const char* name;
    const char* text;
  } expected[] = {
      {"Canon.Macro", "off"},       {"Canon.Flash", "auto + red-eye"}, {"Canon.Contrast", "low"},
      {"Canon.AFPoint", "center"},  {"Canon.FocusMode", "0"},          {"Canon.WhiteBal", "sunny"},
      {"Canon.SubjectDist", "250"}, {"Flash", "yes / auto + red-eye"}, {"Software", "Firmware 1.1"},
  };
  for (const auto& e : expected)
    EXPECT_EQ(d.Text(e.name), e.text) << e.name;

  // A short array stops at the first index it does not reach.
  c.maker = {{0x0001, 3, {0, 1, 0, 0, 3, 0, 0}}};
  // Seven components reach indexes 1 and 4 only, so rows from index 7 on are not created.
  Loaded shortArray(build(c));
  EXPECT_EQ(shortArray.Text("Canon.Macro"), "macro");
  EXPECT_EQ(shortArray.Text("Canon.Flash"), "red-eye");
  EXPECT_EQ(shortArray.Lookup("Canon.Focus"), nullptr);
  // An array that is not made of shorts is not expanded.
  c.maker = {{0x0001, 4, {0, 1, 0, 0, 3}}};
  // Format 4 fails the short-array check in expand, so no tags are created.
  EXPECT_EQ(Loaded(build(c)).Lookup("Canon.Macro"), nullptr);
}

// Dump ----------------------------------------------------------------------------------------

struct PageText : ExifPageOutput {
  std::string text;
  void Write(std::string_view t) override { text += t; }
};

TEST(ExifDump, TablesPerGroupInPageForm) {
  // The make holds all four escaped characters, and a text of a single NUL formats to empty and
  // shows as "&nbsp;".
  Camera c{.make = "A&B \"<x>\"", .model = "M", .sub = {{0xA420, 2, {}, std::string("\0", 1)}}};
  Loaded d(build(c));
  PageText page;
  d.Dump(&page);
  const std::string head =
      "<table border=1><tr bgcolor='#C0C0C0'><td>ShortName</td><td>Description</td>"
      "<td>Value</td></tr>";
  // Three tables in order: Main., Sub. and the unprefixed summary entries. Only the last table
  // lacks the trailing "<br>".
  std::string expected =
      head +
      "<tr><td>Main.Make</td><td>Camera Make</td><td>A&amp;B &quot;&lt;x&gt;&quot;</td></tr>"
      "<tr><td>Main.Model</td><td>Camera Model</td><td>M</td></tr>"
      "<tr><td>Main.ExifOffset</td><td>Sub IFD Offset</td><td>" +
      std::to_string(d.Lookup("Main.ExifOffset")->rounded) + "</td></tr></table><br>" + head +
      "<tr><td>Sub.a420</td><td>&nbsp;</td><td>&nbsp;</td></tr></table><br>" + head +
      "<tr><td>Make</td><td>&nbsp;</td><td>A&amp;B &quot;&lt;x&gt;&quot;</td></tr>"
      "<tr><td>Model</td><td>&nbsp;</td><td>M</td></tr>"
      "<tr><td>Res</td><td>&nbsp;</td><td> x </td></tr>"
      "<tr><td>Flash</td><td>&nbsp;</td><td>&nbsp;</td></tr></table>";
  EXPECT_EQ(page.text, expected);

  d.Dump(nullptr);  // outside a page: nothing, no crash
  // An object never loaded writes nothing, not even an empty table.
  CExifData empty;
  PageText none;
  empty.Dump(&none);
  EXPECT_EQ(none.text, "");
}

// Malformed files ----------------------------------------------------------------------------

TEST(ExifMalformed, EachEndsInItsMessageKeepingWhatWasRead) {
  // Each case follows a good Make entry, which must survive the failure. No summary entry may
  // exist afterwards, and the object still counts as loaded.
  struct Case {
    const char* what;
    std::vector<Entry> main;
    const char* message;
  } cases[] = {
      {"format 0", {{0x0131, 0, {}, "x"}}, "Tag format field not understood"},
      {"format 14", {{0x0131, 14, {}, "x"}}, "Tag format field not understood"},
      {"count above 65536", {{0x0131, 1, {}, "x", 65537}}, "NoComp field not understood"},
      {"size above 65536", {{0x0131, 3, {}, "x", 40000}}, "NoComp field not understood"},
      {"count overflows the size",
       {{0x0131, 5, {}, "x", 0x20000001}},
       "NoComp field not understood"},
      {"data beyond the file", {{0x0131, 2, {}, {}, 100, 0x7FFF0000}}, "Exif read data error"},
      {"data runs past the end", {{0x0131, 2, {}, {}, 60000, 8}}, "Exif read data error"},
      {"offset near 4 GiB", {{0x0131, 2, {}, {}, 8, 0xFFFFFFFC}}, "Exif read data error"},
      {"sub directory outside", {{0x8769, 4, {0x7FFFFFF0}}}, "Exif read data error"},
  };
  for (const Case& c : cases) {
    Tiff t(false);
    std::vector<Entry> main = {{0x010F, 2, {}, std::string("Good\0", 5)}};
    main.insert(main.end(), c.main.begin(), c.main.end());
    t.setFirst(t.directory(main));
    CExifData d;
    EXPECT_EQ(loadError(jpegWith(t.bytes()), d), c.message) << c.what;
    EXPECT_EQ(d.Text("Main.Make"), "Good") << c.what;
    EXPECT_EQ(d.Lookup("Make"), nullptr) << c.what;  // no summary after a failure
    EXPECT_TRUE(d.loaded()) << c.what;
  }
}

TEST(ExifMalformed, TruncatedAndLoopingDirectories) {
  Bytes whole = build({.sub = kTypicalSub});
  // Every prefix of a good file either loads or ends in a message; none reads beyond.
  for (size_t n = 0; n < whole.size(); ++n) {
    Bytes part(whole.begin(), whole.begin() + n);
    CExifData d;
    std::string error = loadError(part, d);
    EXPECT_TRUE(error.empty() || error == "Exif read data error") << n << ": " << error;
  }

  // The sub-directory offset points back at the main directory: read once.
  Tiff t(false);
  uint32_t mainAt = static_cast<uint32_t>(t.size());
  t.setFirst(mainAt);
  // The main directory's 0x8769 entry points at itself. directoriesRead skips the second visit, so
  // no Sub. tags exist.
  t.directory({{0x010F, 2, {}, std::string("Loop\0", 5)}, {0x8769, 4, {mainAt}}});
  Loaded d(jpegWith(t.bytes()));
  EXPECT_EQ(d.Text("Make"), "Loop");
  EXPECT_EQ(d.Lookup("Sub.Make"), nullptr);
  EXPECT_EQ(d.Lookup("Sub.010f"), nullptr);
}

TEST(ExifMalformed, UnreadableMakerNoteKeepsTheRestOfTheFile) {
  // Nikon's later maker notes start with their own header, not with a directory.
  Tiff t(false);
  std::string note = std::string("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18) + std::string(16, '\0');
  // The maker note is undefined bytes that do not form a readable directory. The loader's failure
  // there is swallowed, and the f-number from the same sub-directory still yields "f/4.0".
  uint32_t sub = t.directory({{0x829D, 5, {4, 1}}, {0x927C, 7, {}, note}});
  t.setFirst(t.directory({{0x010F, 2, {}, std::string("NIKON\0", 6)}, {0x8769, 4, {sub}}}));
  CExifData d;
  EXPECT_EQ(loadError(jpegWith(t.bytes()), d), "");
  EXPECT_EQ(d.Text("Make"), "NIKON");
  EXPECT_EQ(d.Text("f"), "f/4.0");
}

TEST(ExifMalformed, ManyEntriesSharingOneLargeBlockAreBounded) {
  // 2000 entries, each 64 KiB of the same bytes: 125 MiB of tag data from a 90 KiB file.
  Tiff t(false);
  // Every entry asks for the same 65536 bytes at offset 8. The 16 MiB budget holds 16 × 2^20 /
  // 65536 = 256 of them, so the 257th fails.
  std::vector<Entry> entries(2000, Entry{0xA500, 7, {}, {}, 65536, 8});
  t.setFirst(t.directory(entries));
  Bytes tiff = t.bytes();
  tiff.resize(tiff.size() + 65536);
  // The APP1 length here is the largest a segment can state; the reads beyond it are served on
  // demand.
  Bytes file{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0};
  file.insert(file.end(), tiff.begin(), tiff.end());
  CExifData d;
  EXPECT_EQ(loadError(file, d), "Out of memory");
  EXPECT_LE(d.tags().size(), 256u);
}

// The stream -----------------------------------------------------------------------------------

TEST(ExifStream, LoadsOnceAndPutsTheStreamBack) {
  Bytes file = build({.sub = kTypicalSub});
  // A memory stream has no descriptor, so reads go through stdio and Restore must seek back to 7.
  std::FILE* f = fmemopen(file.data(), file.size(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, 7, SEEK_SET), 0);
  CExifData d;
  d.Load(f);
  EXPECT_EQ(std::ftell(f), 7);
  EXPECT_EQ(d.Text("Model"), "E990");
  size_t count = d.tags().size();
  // A second Load on a loaded object reads nothing.
  d.Load(f);  // loaded once per opened image
  EXPECT_EQ(d.tags().size(), count);

  // Clear also drops the E990 crop factor, and the next Load reads again and restores the position
  // once more.
  d.Clear();
  EXPECT_FALSE(d.loaded());
  EXPECT_TRUE(d.tags().empty());
  EXPECT_EQ(d.Text("Model"), "");
  EXPECT_EQ(d.cropFactor(), 0);
  d.Load(f);
  EXPECT_EQ(d.Text("Model"), "E990");
  EXPECT_EQ(std::ftell(f), 7);
  std::fclose(f);

  CExifData none;
  // A null stream leaves the object unloaded and without tags.
  none.Load(static_cast<std::FILE*>(nullptr));  // images not read by the JPEG reader
  EXPECT_FALSE(none.loaded());
  EXPECT_EQ(none.Text("Make"), "");
}

TEST(ExifStream, FileStreamReadsOnAfterTheLoadAsBefore) {
  // A stream part way through its buffer, as the JPEG decoder leaves it after the header.
  Bytes file = build({.sub = kTypicalSub});
  std::string path = ::testing::TempDir() + "exif_stream_test.jpg";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);
  // A file stream has a descriptor, so the load uses pread. The stdio position of 20 and its
  // buffer stay as fread left them, and the rest of the file reads on unchanged.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint8_t first[20];
  ASSERT_EQ(std::fread(first, 1, sizeof first, f), sizeof first);
  CExifData d;
  d.Load(f);
  EXPECT_EQ(d.Text("Model"), "E990");
  EXPECT_EQ(std::ftell(f), 20);
  Bytes rest(file.size() - 20);
  EXPECT_EQ(std::fread(rest.data(), 1, rest.size(), f), rest.size());
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), file.begin() + 20));
  std::fclose(f);
  std::remove(path.c_str());
}

TEST(ExifStream, PutsTheStreamBackAfterAFailure) {
  Tiff t(false);
  // Format 0 makes the load throw after the Make and Model are read.
  t.setFirst(t.directory({{0x0131, 0, {}, "x"}}));
  Bytes file = jpegWith(t.bytes());
  std::FILE* f = fmemopen(file.data(), file.size(), "rb");
  ASSERT_NE(f, nullptr);
  CExifData d;
  EXPECT_THROW(d.Load(f), ExifError);
  // Restore's destructor ran during the throw, so the position is back at 0.
  EXPECT_EQ(std::ftell(f), 0);
  EXPECT_TRUE(d.loaded());
  // loaded_ was set before the failure, so the second call returns without reading or throwing.
  EXPECT_NO_THROW(d.Load(f));  // not retried until cleared
  std::fclose(f);
}

}  // namespace
}  // namespace sw
