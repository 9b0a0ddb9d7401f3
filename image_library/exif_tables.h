// The tag tables of the EXIF reader: the main (IFD0) and EXIF sub-directory tables, the
// Nikon, Olympus and Canon maker-note tables and the two Canon camera-settings arrays.
#pragma once

#include <cstdint>
#include <span>

namespace sw {

// How a tag's formatted text is finished off by its table row.
enum class ExifValueKind : uint8_t {
  kNone,
  kUnit,   // the unit is appended after a blank
  kLower,  // the text is lower-cased
  kList,   // the text is replaced by the pair whose number equals the rounded value
};

struct ExifValueName {
  int64_t number;
  const char* text;
};

struct ExifTableRow {
  uint16_t id;
  const char* shortName;
  const char* description;
  ExifValueKind kind = ExifValueKind::kNone;
  const char* unit = nullptr;
  std::span<const ExifValueName> values = {};
};

using ExifTable = std::span<const ExifTableRow>;

extern const ExifTable kExifMainTable;
extern const ExifTable kExifSubTable;
extern const ExifTable kExifNikonTable;
extern const ExifTable kExifOlympusTable;
extern const ExifTable kExifCanonTable;
extern const ExifTable kExifCanonSet1Table;
extern const ExifTable kExifCanonSet2Table;

// The row with this id, or null.
const ExifTableRow* findExifRow(ExifTable table, uint16_t id);

}  // namespace sw
