// The EXIF data of one image object: read on demand from the open JPEG file's stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "image_library/exif_tag.h"

namespace sw {

// A failure while reading; the image object reports its message.
class ExifError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the dump goes: the page's Write.
class ExifPageOutput {
 public:
  virtual ~ExifPageOutput() = default;
  virtual void Write(std::string_view text) = 0;
};

enum class ExifByteOrder : uint8_t { kIntel, kMotorola };

class CExifData {
 public:
  CExifData() = default;
  CExifData(const CExifData&) = delete;
  CExifData& operator=(const CExifData&) = delete;

  // Reads the EXIF block of the open JPEG file once; puts the stream back where it was.
  // Throws ExifError; the tags read before the failure stay.
  void Load(std::FILE* stream);
  // Reads the same from bytes in memory (tests, fuzzing, benchmarks).
  void Load(const uint8_t* bytes, size_t size);

  const CExifTag* Lookup(std::string_view name) const;
  std::string Text(std::string_view name) const;
  double Number(std::string_view name) const;
  // Writes the tables of all tags; nothing without a page.
  void Dump(ExifPageOutput* page) const;
  void Clear();

  bool loaded() const { return loaded_; }
  ExifByteOrder byteOrder() const { return byteOrder_; }
  double cropFactor() const { return cropFactor_; }
  const std::vector<std::unique_ptr<CExifTag>>& tags() const { return tags_; }

 private:
  friend struct ExifLoader;
  CExifTag* find(std::string_view key) const;
  void add(std::unique_ptr<CExifTag> tag);

  mutable std::recursive_mutex lock_;
  std::FILE* stream_ = nullptr;
  bool loaded_ = false;
  ExifByteOrder byteOrder_ = ExifByteOrder::kIntel;
  uint64_t base_ = 0;
  double cropFactor_ = 0;
  std::vector<std::unique_ptr<CExifTag>> tags_;
  // Keys point into the tags' own keys: the tags live as long as the map.
  std::unordered_map<std::string_view, CExifTag*> map_;
};

}  // namespace sw
