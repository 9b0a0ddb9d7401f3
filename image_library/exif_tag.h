// One EXIF tag: its raw components in the machine's byte order and their formatted text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image_library/exif_tables.h"

namespace sw {

// The twelve TIFF field types plus this reader's own wide text (UCS-2, little-endian).
enum ExifFormat : uint16_t {
  kExifByte = 1,
  kExifText = 2,
  kExifShort = 3,
  kExifLong = 4,
  kExifRational = 5,
  kExifSignedByte = 6,
  kExifUndefined = 7,
  kExifSignedShort = 8,
  kExifSignedLong = 9,
  kExifSignedRational = 10,
  kExifFloat = 11,
  kExifDouble = 12,
  kExifWideText = 13,
};

// Bytes per component of a format from 1 to 13.
unsigned exifComponentSize(uint16_t format);

// The id as "%04x".
void appendExifHex4(std::string& out, uint16_t id);

// ASCII lower case: tag keys and lookups ignore case.
std::string exifLower(std::string_view text);

class CExifTag {
 public:
  uint16_t id = 0;
  uint16_t format = kExifText;
  uint32_t count = 0;
  uint32_t size = 0;
  std::vector<uint8_t> data;  // machine byte order
  uint64_t position = 0;      // relative to the TIFF header
  std::string name;
  std::string key;
  const ExifTableRow* entry = nullptr;
  std::string text;
  int64_t numerator = 0;
  int64_t denominator = 0;
  double number = 0;
  int64_t rounded = 0;

  // Converts the data, read in big-endian (Motorola) order, to the machine's order.
  void fromBigEndian();
  // Formats the text, the numbers of the last component and applies the table row.
  void formatText();
  // The number and rounded value of one component; 0 outside the components.
  double componentNumber(uint32_t index, int64_t* roundedOut = nullptr) const;
};

}  // namespace sw
