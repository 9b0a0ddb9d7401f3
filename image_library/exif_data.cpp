/*
 * Reads the EXIF block near the start of a JPEG file into a CExifData. An ExifSource gives bounded
 * random reads, either from memory or from a stdio stream with a cached front part. ExifLoader
 * walks the main directory, the sub-directory and, for three makes, the maker note, turning each
 * 12-byte entry into a CExifTag filed under its lower-cased name. It then derives summary entries
 * such as Date, Flash and Focal, where a later source overwrites an earlier one. A failure throws
 * ExifError and skips the summary but keeps the tags already added, and Dump writes all tags as
 * HTML tables, one per name prefix.
 */
#include "image_library/exif_data.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <new>

namespace sw {
namespace {

// Cap on one tag's data size (count times component size); a larger tag ends the load with "NoComp
// field not understood".
constexpr size_t kMaxTagBytes = 65536;
constexpr uint32_t kMaxComponents = 65536;
// Entries may all point at the same 64 KiB of a small file; keep what one load may
// allocate for tag data far below what a hostile file could ask for.
constexpr uint64_t kDataBudget = 16u << 20;
// A JPEG APP1 segment holds at most 64 KiB: reading that much ahead covers nearly every file.
constexpr size_t kFirstRead = 4096;

// Random access to the file's bytes; every read stays inside the file.
class ExifSource {
 public:
  virtual ~ExifSource() = default;
  // Copies n bytes from offset; false when the file ends before.
  virtual bool read(uint64_t offset, void* out, size_t n) = 0;
  // Hint: the bytes before end will be read soon.
  virtual void prefetch(uint64_t /*end*/) {}
};

class MemorySource final : public ExifSource {
 public:
  MemorySource(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  bool read(uint64_t offset, void* out, size_t n) override {
    // Checking offset first keeps the subtraction from wrapping; a read that would end past size_
    // fails instead of copying part of it.
    if (offset > size_ || n > size_ - offset) return false;
    if (n) std::memcpy(out, bytes_ + offset, n);
    return true;
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
};

// Reads the front of the file once into memory; anything beyond is read on demand. A stream
// on a file descriptor is read with pread, which leaves the stream's position and buffer alone;
// others (memory streams) through stdio, and Load puts their position back.
class StreamSource final : public ExifSource {
 public:
  // A stream without a descriptor (fileno gives -1) makes readAt go through stdio. The first
  // kFirstRead bytes, or the whole file if it is shorter, are cached at once.
  explicit StreamSource(std::FILE* stream) : stream_(stream), fd_(fileno(stream)) {
    prefetch(kFirstRead);
  }

  bool usedStdio() const { return usedStdio_; }

  // Only a range lying wholly inside the cache is served from it; any other range is read in full
  // from the file, and a short read counts as failure.
  bool read(uint64_t offset, void* out, size_t n) override {
    if (offset <= size_ && n <= size_ - offset) {
      if (n) std::memcpy(out, cache_.get() + offset, n);
      return true;
    }
    return readAt(offset, static_cast<uint8_t*>(out), n) == n;
  }

  // Grows the cache to end bytes by copying what is held and reading only the missing tail. For
  // example, with 4096 bytes cached and end 20000, 15904 bytes are read from offset 4096. A short
  // read sets ended_, so no later call tries again, and requests beyond kMaxCache are left to
  // on-demand reads.
  void prefetch(uint64_t end) override {
    if (end <= size_ || ended_ || end > kMaxCache) return;
    auto bigger = std::make_unique_for_overwrite<uint8_t[]>(end);
    if (size_) std::memcpy(bigger.get(), cache_.get(), size_);
    cache_ = std::move(bigger);
    size_t got = readAt(size_, cache_.get() + size_, end - size_);
    if (got < end - size_) ended_ = true;
    size_ += got;
  }

 private:
  // A JFIF segment and an APP1 segment at most.
  static constexpr uint64_t kMaxCache = 3 * 65536;

  size_t readAt(uint64_t offset, uint8_t* out, size_t n) {
    // Offset plus length must fit in off_t; otherwise nothing is read.
    if (offset > uint64_t(INT64_MAX) - n) return 0;
    if (fd_ >= 0) {
      size_t done = 0;
      while (done < n) {
        // Retries after a signal interrupts the read and continues after a partial read; 0 (end of
        // file) or an error stops with the bytes read so far.
        ssize_t r = pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
      }
      return done;
    }
    // Recorded so Load knows it must seek the stream back, since fseeko and fread move the
    // stream's position.
    usedStdio_ = true;
    if (fseeko(stream_, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
    return std::fread(out, 1, n, stream_);
  }

  std::FILE* stream_;
  int fd_;
  std::unique_ptr<uint8_t[]> cache_;
  size_t size_ = 0;
  bool ended_ = false;
  bool usedStdio_ = false;
};

uint16_t get16(const uint8_t* p, ExifByteOrder order) {
  // Intel order is little-endian and Motorola big-endian: the bytes 2A 00 give 42 in Intel order
  // and 10752 in Motorola order.
  return order == ExifByteOrder::kIntel ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}

uint32_t get32(const uint8_t* p, ExifByteOrder order) {
  if (order == ExifByteOrder::kIntel)
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

[[noreturn]] void fail(const char* message) {
  throw ExifError(message);
}

// printf into a std::string.
template <typename... A>
std::string format(const char* pattern, A... args) {
  char buf[128];
  // snprintf returns the length it would have written, or a negative value on error. The clamp to
  // 0..127 keeps only what fits in buf.
  int n = std::snprintf(buf, sizeof buf, pattern, args...);
  return std::string(buf, static_cast<size_t>(std::clamp(n, 0, int(sizeof buf) - 1)));
}

// The integer part of a value as text; values beyond 64 bits keep their digits.
std::string truncatedText(double value) {
  double t = std::trunc(value);
  // Below 9e18 the value fits int64_t and prints exactly; anything larger goes through "%.0f".
  if (std::fabs(t) < 9.0e18) return format("%" PRId64, static_cast<int64_t>(t));
  return format("%.0f", t);
}

// A number as "%4.1f" without trailing zeros, trailing "." and leading blanks.
std::string shortNumber(double value) {
  // For example 50.0 prints "50.0", loses "0" and then "." to give "50"; 1.4 prints " 1.4" and
  // loses its leading blank; 0.0 ends as "0".
  std::string s = format("%4.1f", value);
  while (!s.empty() && s.back() == '0')
    s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  return s;
}

std::string range(double from, double to) {
  std::string a = shortNumber(from), b = shortNumber(to);
  // Equal ends collapse, so 50 to 50 gives "50" and 2.8 to 4 gives "2.8-4".
  return a == b ? a : a + "-" + b;
}

void writePageForm(ExifPageOutput& page, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Escapes the four characters that matter in HTML text and quoted attributes; all other bytes
  // pass unchanged.
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
        break;
    }
  }
  page.Write(out);
}

}  // namespace

// The reading state of one load.
struct ExifLoader {
  CExifData& d;
  ExifSource& src;
  // Offsets of directories already entered in this load, so a directory offset pointing back at
  // one is not read again.
  std::vector<uint64_t> directoriesRead = {};
  // Bytes of tag data still allowed in this load; each entry's size is taken off before its buffer
  // is allocated.
  uint64_t budget = kDataBudget;

  void readExact(uint64_t relative, void* out, size_t n) {
    // Offsets inside the TIFF block count from base_, so the same call serves the header and every
    // directory.
    if (!src.read(d.base_ + relative, out, n)) fail("Exif read data error");
  }

  void run() {
    uint8_t head[14];
    // head holds the start-of-image marker (0-1), the segment marker (2-3), its length (4-5),
    // "Exif\0\0" (6-11) and the byte order (12-13). A file shorter than that loads nothing without
    // error.
    if (!src.read(0, head, sizeof head)) return;
    bool jfif = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && head[3] == 0xE0 &&
                std::memcmp(head + 6, "JFIF", 4) == 0;
    if (jfif) {
      // Shift the base so an APP1 segment after the JFIF segment sits where it would sit
      // right after the start-of-image marker; the first two bytes then stand for that marker.
      d.base_ = uint64_t(head[4] << 8 | head[5]) + 2;
      if (!src.read(d.base_, head, sizeof head)) return;
    } else if (!(head[0] == 0xFF && head[1] == 0xD8)) {
      return;
    }
    if (!(head[2] == 0xFF && head[3] == 0xE1 && std::memcmp(head + 6, "Exif\0\0", 6) == 0)) return;
    if (head[12] == 'I' && head[13] == 'I')
      d.byteOrder_ = ExifByteOrder::kIntel;
    else if (head[12] == 'M' && head[13] == 'M')
      d.byteOrder_ = ExifByteOrder::kMotorola;
    else
      return;
    // The segment length counts its own two bytes, which start at base_ + 4, so the segment ends
    // at base_ + 4 + length.
    src.prefetch(d.base_ + 4 + (uint32_t(head[4]) << 8 | head[5]));
    uint8_t magic[2];
    // The TIFF header starts at base_ + 12 with its byte-order mark, and 42 follows it at base_ +
    // 14.
    if (!src.read(d.base_ + 14, magic, 2) || get16(magic, d.byteOrder_) != 42) return;
    d.base_ += 12;  // TIFF header: all offsets count from here

    uint8_t first[4];
    // The first directory's offset is the TIFF header's second field, at TIFF offset 4.
    readExact(4, first, 4);
    readDirectory(get32(first, d.byteOrder_), kExifMainTable, "Main.");
    if (const CExifTag* sub = d.find("main.exifoffset"))
      readDirectory(static_cast<uint64_t>(sub->rounded), kExifSubTable, "Sub.");

    std::string make = exifLower(d.Text("Main.Make"));
    std::string model = d.Text("Main.Model");
    const CExifTag* maker = d.find("sub.maker");
    // The make is matched as a lower-case substring, and only the first matching make's maker note
    // is read. A crop factor set here from the model takes precedence over the one summary derives
    // from the focal-plane resolution.
    if (maker && make.find("nikon") != std::string::npos) {
      readMakerNote(maker->position, kExifNikonTable, "Nikon.");
      if (model == "E990" || model == "E880") d.cropFactor_ = 0.209;
      if (model.find("D1X") != std::string::npos) d.cropFactor_ = 2.0 / 3.0;
    } else if (maker && make.find("olympus") != std::string::npos) {
      readMakerNote(maker->position + 8, kExifOlympusTable, "Oly.");
      if (model == "E-10") d.cropFactor_ = 0.2571;
    } else if (maker && make.find("canon") != std::string::npos) {
      readMakerNote(maker->position, kExifCanonTable, "Canon.");
      expand("canon.set1", kExifCanonSet1Table);
      expand("canon.set2", kExifCanonSet2Table);
    }
    // Reached only when nothing above threw, so a failed load has no summary entries.
    summary();
  }

  // A maker note is the camera maker's private block, and later models of the same make
  // use layouts this reader does not know: one it cannot read ends there, keeping the maker
  // note's tags read so far, and the rest of the file's data still counts.
  void readMakerNote(uint64_t relative, ExifTable table, std::string_view prefix) {
    try {
      readDirectory(relative, table, prefix);
    } catch (const ExifError&) {
    }
  }

  // Reads the entry count, then 12-byte entries from relative + 2 (entry 3 at relative + 38). The
  // next-directory offset after the entries is not followed.
  void readDirectory(uint64_t relative, ExifTable table, std::string_view prefix) {
    // Offsets that lead back to a directory already read would only repeat it.
    if (std::find(directoriesRead.begin(), directoriesRead.end(), relative) !=
        directoriesRead.end())
      return;
    directoriesRead.push_back(relative);
    uint8_t countBytes[2];
    readExact(relative, countBytes, 2);
    unsigned entries = get16(countBytes, d.byteOrder_);
    for (unsigned i = 0; i < entries; ++i) {
      uint64_t at = relative + 2 + 12 * uint64_t(i);
      uint8_t e[12];
      readExact(at, e, sizeof e);
      uint16_t id = get16(e, d.byteOrder_);
      uint16_t fmt = get16(e + 2, d.byteOrder_);
      uint32_t count = get32(e + 4, d.byteOrder_);
      if (id >= 0x9C9B && id <= 0x9C9F) fmt = kExifWideText;  // Windows' UCS-2 tags
      if (fmt == 0 || fmt > 13) fail("Tag format field not understood");
      // Computed in 64 bits, so a huge count cannot wrap to a small size and slip under the caps.
      uint64_t size = uint64_t(count) * exifComponentSize(fmt);
      if (size > kMaxTagBytes || count > kMaxComponents) fail("NoComp field not understood");
      if (size > budget) fail("Out of memory");
      budget -= size;

      std::unique_ptr<CExifTag> tag;
      try {
        tag = std::make_unique<CExifTag>();
        tag->data.resize(size);
      } catch (const std::bad_alloc&) {
        fail("Out of memory");
      }
      tag->id = id;
      tag->format = fmt;
      tag->count = count;
      tag->size = static_cast<uint32_t>(size);
      tag->entry = findExifRow(table, id);
      tag->name = prefix;
      if (tag->entry)
        tag->name += tag->entry->shortName;
      else
        appendExifHex4(tag->name, id);
      // Data of four bytes or fewer sits in the entry's own last four bytes, at + 8; larger data
      // lies at the offset stored there. Both are relative to base_.
      tag->position = size > 4 ? get32(e + 8, d.byteOrder_) : at + 8;
      readExact(tag->position, tag->data.data(), tag->data.size());
      // Converts Motorola data before formatting, so texts and numbers match those of the same
      // file in Intel order.
      if (d.byteOrder_ == ExifByteOrder::kMotorola) tag->fromBigEndian();
      tag->formatText();
      tag->key = exifLower(tag->name);
      d.add(std::move(tag));
    }
  }

  // Each table row's id is an index into the array of shorts. The loop stops at the first id the
  // array does not reach, so the rows must be in ascending id order. For example, a count of 7
  // keeps rows 0 to 6.
  void expand(std::string_view key, ExifTable table) {
    const CExifTag* array = d.find(key);
    if (!array || array->format != kExifShort) return;
    for (const ExifTableRow& row : table) {
      if (row.id >= array->count) break;
      auto tag = std::make_unique<CExifTag>();
      tag->id = row.id;
      tag->format = kExifShort;
      tag->count = 1;
      tag->size = 2;
      tag->entry = &row;
      tag->name = std::string("Canon.") + row.shortName;
      tag->position = array->position + 2 * uint64_t(row.id);
      // The new tag copies its two bytes from the array's data, and its position is the array's
      // position plus twice the index.
      tag->data.assign(array->data.begin() + 2 * row.id, array->data.begin() + 2 * row.id + 2);
      tag->formatText();
      tag->key = exifLower(tag->name);
      d.add(std::move(tag));
    }
  }

  // Summary entries ------------------------------------------------------------------------

  CExifTag& entry(const std::string& name) {
    // Summary names carry no prefix, so they never share a key with "Main.", "Sub." or maker tags.
    // The returned reference stays valid because each tag is owned on the heap.
    std::string key = exifLower(name);
    if (CExifTag* t = d.find(key)) return *t;
    auto tag = std::make_unique<CExifTag>();
    tag->format = kExifText;
    tag->name = name;
    tag->key = std::move(key);
    CExifTag& ref = *tag;
    d.add(std::move(tag));
    return ref;
  }
  // Overwrites the text, so a later set or copy of the same entry wins.
  void set(const std::string& name, std::string text) { entry(name).text = std::move(text); }
  void copy(const std::string& name, std::string_view source) {
    // Copies only when the source exists. Date therefore ends with Sub.DigTime if present, else
    // Sub.OrigTime, else Main.ModTime.
    if (const CExifTag* s = d.find(exifLower(source))) set(name, s->text);
  }
  void appendText(const std::string& name, const std::string& text) {
    CExifTag& e = entry(name);
    // Joins texts with " / ", for example "yes / new".
    e.text = e.text.empty() ? text : e.text + " / " + text;
  }
  void append(const std::string& name, std::string_view source, std::string_view skip = {}) {
    const CExifTag* s = d.find(exifLower(source));
    // Skips a missing or empty source, and one whose lower-cased text equals skip, such as "auto".
    if (!s || s->text.empty() || (!skip.empty() && exifLower(s->text) == skip)) return;
    appendText(name, s->text);
  }
  double number(std::string_view source) { return d.Number(source); }

  // The order of calls decides which source wins for each entry, and Flash must be set before its
  // maker texts are appended.
  void summary() {
    copy("Make", "Main.Make");
    copy("Model", "Main.Model");
    copy("Meter", "Sub.Meter");
    copy("ExpProg", "Sub.Prog");
    for (const char* n : {"Title", "Comments", "Author", "Keywords", "Subject"})
      copy(n, std::string("Main.") + n);

    copy("Date", "Main.ModTime");
    copy("Date", "Sub.OrigTime");
    copy("Date", "Sub.DigTime");

    copy("Software", "Main.Software");
    copy("Software", "Canon.Software");
    append("Software", "Oly.Software");

    set("Res", d.Text("Sub.Width") + " x " + d.Text("Sub.Height"));

    std::string flash = d.Text("Sub.Flash");
    set("Flash", flash);
    // The maker note's flash texts are appended only when Sub.Flash contains "yes".
    if (flash.find("yes") != std::string::npos) {
      append("Flash", "Nikon.Flash");
      append("Flash", "Canon.Flash");
      append("Flash", "Oly.Flash");
    }
    // For a D1X the Nikon flash and flash mode are appended whatever the flash text is.
    if (d.Text("Main.Model").find("D1X") != std::string::npos) {
      append("Flash", "Nikon.Flash");
      append("Flash", "Nikon.FlashMode");
    }

    // u converts the resolution unit to millimetres, with units 1 and 2 both taken as inches. For
    // example, 2048 px at 2000 px per inch gives 2048 × 25.4 / 2000 = 26.01 mm.
    double w = number("Sub.Width"), r = number("Sub.FPXRes"), u = 0;
    if (const CExifTag* unit = d.find("sub.fpresunit")) {
      switch (unit->rounded) {
        case 1:
        case 2:
          u = 25.4;
          break;
        case 3:
          u = 10;
          break;
        case 4:
          u = 1;
          break;
        case 5:
          u = 0.001;
          break;
        default:
          break;
      }
    }
    if (w != 0 && r != 0 && u != 0) {
      double sensorWidth = w * u / r;
      set("CCDWidth", format("%4.2fmm", sensorWidth));
      // From the example above, 26.01 / 35 = 0.743, so a 50 mm focal length shows as 50 / 0.743 +
      // 0.5 = 67.8, truncated to 67 mm.
      if (d.cropFactor_ == 0) d.cropFactor_ = sensorWidth / 35;
    }

    // With the E990's factor 0.209, 7.1 mm gives 7.1 / 0.209 + 0.5 = 34.5, shown as 34mm.
    if (const CExifTag* focal = d.find("sub.focal")) {
      if (d.cropFactor_ > 0)
        set("Focal", format("%4.1fmm  (35mm equivalent: ", focal->number) +
                         truncatedText(focal->number / d.cropFactor_ + 0.5) + "mm)");
      else
        set("Focal", format("%4.1fmm", focal->number));
    }

    // A time of 0.004 s gives 1 / 0.004 + 0.5 = 250.5, shown as "(1/250)".
    if (const CExifTag* s = d.find("sub.s")) {
      // No reciprocal for a time of 0 (or below): "1/inf" would tell the user nothing.
      if (s->number > 0 && s->number <= 0.5)
        set("s", format("%6.3fs (1/", s->number) + truncatedText(1 / s->number + 0.5) + ")");
      else
        set("s", format("%6.3fs", s->number));
    }

    if (const CExifTag* f = d.find("sub.f")) set("f", format("f/%3.1f", f->number));

    copy("ISO", "Sub.ISO");
    // Nikon's ISO stands in only when Sub.ISO is absent; it takes the rounded last component, so
    // {0, 200} gives "200".
    if (!d.find("iso")) {
      if (const CExifTag* iso = d.find("nikon.iso")) {
        int64_t rounded = 0;
        if (iso->count > 0) iso->componentNumber(iso->count - 1, &rounded);
        set("ISO", format("%" PRId64, rounded));
      }
    }

    double bias = number("Sub.eba");
    // The sign is printed explicitly: -2/3 gives "-0.67" and 1/3 gives "+0.33". A bias of 0 adds
    // no entry.
    if (bias != 0) set("ExpBias", format("%c%3.2f", bias < 0 ? '-' : '+', std::fabs(bias)));

    copy("WhiteBal", "Sub.ls");
    copy("WhiteBal", "Nikon.WhiteBal");

    append("Focus", "Nikon.Focus");
    append("Focus", "Oly.Macro", "normal");
    double distance = 0;
    if (const CExifTag* dist = d.find("sub.dist"))
      distance = (dist->numerator & 0xFFFFFFFF) == 0xFFFFFFFF ? -1 : dist->number;
    if (const CExifTag* manual = d.find("nikon.manfocus")) {
      // The Nikon manual focus replaces the sub-directory distance unless it is 0/0, and 1/0 marks
      // infinity.
      if (manual->numerator != 0 || manual->denominator != 0)
        distance = manual->numerator == 1 && manual->denominator == 0 ? -1 : manual->number;
    }
    if (distance > 0) appendText("Focus", format("%5.2fm", distance));
    if (distance < 0) appendText("Focus", "Infinite");

    copy("Qual", "Sub.bpp");
    copy("Qual", "Nikon.Quality");
    copy("Qual", "Oly.Quality");

    // The lens tag's four components are the shortest and longest focal lengths and the apertures
    // at each, so 24/1, 85/1, 28/10, 4/1 give "24-85mm f/2.8-4".
    if (const CExifTag* lens = d.find("nikon.lens")) {
      double c[4];
      for (uint32_t i = 0; i < 4; ++i)
        c[i] = lens->componentNumber(i);
      set("Lens", range(c[0], c[1]) + "mm f/" + range(c[2], c[3]));
      append("Lens", "Nikon.Adapter", "off");
    }
    append("ImageAdj", "Nikon.ImgAdjust", "auto");
    append("Sharpness", "Nikon.Sharp", "auto");
    append("Sharpness", "Oly.Sharp", "normal");
  }
};

void CExifData::Load(std::FILE* stream) {
  std::lock_guard guard(lock_);
  // A null stream does not mark the object loaded, so a later Load with a real stream still runs.
  if (!stream || loaded_) return;
  stream_ = stream;
  map_.reserve(256);
  off_t before = ftello(stream);
  if (before < 0) return;  // a stream we could not put back is left alone
  // Set before reading, so a load that throws is not retried until Clear.
  loaded_ = true;
  base_ = 0;
  // The JPEG decoder may still read its remaining input from this stream.
  StreamSource source(stream);
  // Its destructor runs on normal return and on a thrown ExifError alike. It is destroyed before
  // source, which it refers to. Seeking back is needed only after stdio reads, since pread leaves
  // the position alone, and clearerr drops an end-of-file flag set by reading past the end.
  struct Restore {
    std::FILE* f;
    off_t at;
    const StreamSource& source;
    ~Restore() {
      if (!source.usedStdio()) return;
      std::clearerr(f);
      fseeko(f, at, SEEK_SET);
    }
  } restore{stream, before, source};
  ExifLoader{*this, source}.run();
}

void CExifData::Load(const uint8_t* bytes, size_t size) {
  std::lock_guard guard(lock_);
  if (loaded_) return;
  loaded_ = true;
  base_ = 0;
  map_.reserve(256);
  MemorySource source(bytes, size);
  ExifLoader{*this, source}.run();
}

// key must already be lower-case; Lookup lowers it for callers.
CExifTag* CExifData::find(std::string_view key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

void CExifData::add(std::unique_ptr<CExifTag> tag) {
  // The map's key views the string inside the heap-owned tag, so moving the unique_ptr keeps it
  // valid. With a duplicate key the map points at the newest tag, while the older one stays in
  // tags_ and in Dump.
  map_[tag->key] = tag.get();
  tags_.push_back(std::move(tag));
}

const CExifTag* CExifData::Lookup(std::string_view name) const {
  return find(exifLower(name));
}

std::string CExifData::Text(std::string_view name) const {
  const CExifTag* t = Lookup(name);
  return t ? t->text : std::string();
}

double CExifData::Number(std::string_view name) const {
  const CExifTag* t = Lookup(name);
  return t ? t->number : 0;
}

// Consecutive tags that share the prefix up to the first dot go in one table, and summary names
// without a dot form the empty prefix. Each change of prefix opens a new table, so a prefix that
// reappears later gets a second one. Empty cells get "&nbsp;".
void CExifData::Dump(ExifPageOutput* page) const {
  if (!page) return;
  bool open = false;
  std::string_view group;
  for (const auto& tag : tags_) {
    std::string_view name = tag->name;
    size_t dot = name.find('.');
    std::string_view g =
        dot == std::string_view::npos ? std::string_view() : name.substr(0, dot + 1);
    if (!open || g != group) {
      if (open) page->Write("</table><br>");
      page->Write("<table border=1>");
      page->Write(
          "<tr bgcolor='#C0C0C0'><td>ShortName</td><td>Description</td><td>Value</td></tr>");
      open = true;
      group = g;
    }
    page->Write("<tr><td>");
    writePageForm(*page, tag->name);
    page->Write("</td><td>");
    if (tag->entry)
      writePageForm(*page, tag->entry->description);
    else
      page->Write("&nbsp;");
    page->Write("</td><td>");
    if (tag->text.empty())
      page->Write("&nbsp;");
    else
      writePageForm(*page, tag->text);
    page->Write("</td></tr>");
  }
  if (open) page->Write("</table>");
}

void CExifData::Clear() {
  // Resets every field under the lock, so the next Load reads the file again.
  std::lock_guard guard(lock_);
  map_.clear();
  tags_.clear();
  stream_ = nullptr;
  loaded_ = false;
  byteOrder_ = ExifByteOrder::kIntel;
  base_ = 0;
  cropFactor_ = 0;
}

}  // namespace sw
