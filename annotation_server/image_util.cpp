#include "annotation_server/image_util.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "common/automation_date.h"
#include "common/conversions.h"
#include "common/error_styles.h"

namespace sw {
namespace {

constexpr const char* kSettingsFile = "hspi_Snapwatch.ini";
constexpr int32_t kErrDivisionByZero = 11;

// The captions of a thumbnail, taken from its source's name:
// <folder>/<capture name>_<yyyy-mm-dd>_<hh-nn-ss><letter>.jpg
struct ThumbCaptions {
  std::string name, date, time;
};

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// Raises 9 "Subscript out of range" for a name with fewer than two "_".
ThumbCaptions captionsFromName(const std::string& sourceFile) {
  const std::vector<std::string> parts = splitAt(sourceFile, '_');
  if (parts.size() < 3) raiseError(kErrSubscript);
  ThumbCaptions captions;
  const size_t slash = parts[0].rfind('/');
  captions.name = slash == std::string::npos ? parts[0] : parts[0].substr(slash + 1);
  captions.date = parts[1];
  // Up to the extension's dot: "08-05-09b.jpg" gives "08:05:09", the image letter cut off.
  const size_t dot = parts[2].find('.');
  std::string time = dot == std::string::npos ? std::string() : parts[2].substr(0, dot + 1);
  std::replace(time.begin(), time.end(), '-', ':');
  captions.time = time.substr(0, 8);
  return captions;
}

// A division as the runtime does it, in floating point: 0 / 0 overflows and any other number
// divided by 0 raises "Division by zero".
double divide(int32_t dividend, int32_t divisor) {
  if (divisor == 0) raiseError(dividend == 0 ? kErrOverflow : kErrDivisionByZero);
  return static_cast<double>(dividend) / divisor;
}

// The whole reduction factor of a thumbnail: the larger of the two side ratios rounded halves
// to even, but at least 1.
int32_t reductionFactor(int32_t width, int32_t height, int16_t vnWidth, int16_t vnHeight) {
  const int32_t f1 = toLong(divide(width, vnWidth));
  const int32_t f2 = toLong(divide(height, vnHeight));
  return std::max({f1, f2, int32_t{1}});
}

int32_t reduced(int32_t side, int32_t factor) {
  return toLong(std::floor(static_cast<double>(side) / factor));
}

// Width × 10000 + height in 32 bits; raises 6 "Overflow" beyond.
int32_t sizeCode(int32_t width, int32_t height) {
  const int64_t code = int64_t{width} * 10000 + height;
  if (code < std::numeric_limits<int32_t>::min() || code > std::numeric_limits<int32_t>::max())
    raiseError(kErrOverflow);
  return static_cast<int32_t>(code);
}

}  // namespace

ImageUtil::ImageUtil(AnnotationServices services)
    : services_(std::move(services)), iniFile_(kSettingsFile) {}

// The image object goes first, then the shared state, then the host; the server process has
// no other work and ends at once.
ImageUtil::~ImageUtil() {
  image_.reset();
  gb_ = SharedState();
  log_.setSharedState(nullptr);
  host_.reset();
  log_.setHost(nullptr);
  if (services_.endProcess) services_.endProcess();
}

void ImageUtil::holdObjects(const ObjectRef& ohs, const ObjectRef& ooGB) {
  dropObjects();
  host_ = ohs;
  log_.setHost(ohs);
  gb_ = SharedState(ooGB);
  log_.setSharedState(ooGB);
}

void ImageUtil::dropObjects() {
  host_.reset();
  log_.setHost(nullptr);
  gb_ = SharedState();
  log_.setSharedState(nullptr);
}

void ImageUtil::createImageOnFirstUse() {
  if (!image_) image_ = services_.createImage();
}

Variant ImageUtil::img(std::string_view member, Args args) {
  return callMethod(image_, member, std::move(args));
}

void ImageUtil::setColoursAndMargin() {
  img("SetTextColor", {gb_.gsTextColor(), gb_.gnTextOpacity()});
  img("SetBoxColor", {gb_.gsBGColor(), gb_.gnBGOpacity()});
  putProperty(image_, "BoxMargin", Variant(int16_t{3}));
}

Variant ImageUtil::AddOverlay(const ObjectRef& ohs, const ObjectRef& ooGB,
                              const std::string& vsLastCaptureFileName, Date vdtNow) {
  stopAndReport(log_, "AddOverlay()", [&] {
    holdObjects(ohs, ooGB);
    log_.writelog("Entered AddOverlay", kLogDebug);
    createImageOnFirstUse();
    img("OpenImageFile", {vsLastCaptureFileName});
    setColoursAndMargin();
    const std::string prefix = "<font size=" + std::to_string(gb_.gnFontSize()) + ">";
    if (const int16_t at = gb_.gnNameLoc(); at > -1) {
      img("TextBox", {at, prefix + gb_.gsCameraName()});
    }
    if (const int16_t at = gb_.gnDateLoc(); at > -1) {
      img("TextBox", {at, prefix + formatDate(vdtNow, "yyyy-mm-dd")});
    }
    if (const int16_t at = gb_.gnTimeLoc(); at > -1) {
      img("TextBox", {at, prefix + formatDate(vdtNow, "Hh:Nn:Ss")});
    }
    // Saved over the capture in place; the image library writes beside it and renames, so the
    // capture is either the raw one or the whole captioned one, never half of a save.
    img("SaveJpgFile", {vsLastCaptureFileName, gb_.gnJPGQuality()});
    img("Close");
  });
  return Variant();
}

int32_t ImageUtil::MakeThumb(const ObjectRef& ohs, const ObjectRef& ooGB,
                             const std::string& vsSourceFile, const std::string& vsDestThumb,
                             int16_t vnWidth, int16_t vnHeight, int16_t vnQuality,
                             int16_t vnFontSize) {
  int32_t result = 0;
  stopAndReport(log_, "Grabworks_MakeThumb()", [&] {
    holdObjects(ohs, ooGB);
    // Where each caption goes comes from the settings file; whether it is drawn follows the
    // main caption settings.
    auto position = [&](const char* key, const char* fallback) {
      return callMethod(host_, "GetIniSetting", {"Thumbs", key, fallback, iniFile_}).toInteger();
    };
    const int16_t nameAt = position("NameLoc", "0");
    const int16_t dateAt = position("DateLoc", "3");
    const int16_t timeAt = position("TimeLoc", "6");
    createImageOnFirstUse();
    const ThumbCaptions captions = captionsFromName(vsSourceFile);

    img("OpenImageFile", {vsSourceFile});
    putProperty(image_, "KeepAspect", Variant(true));
    const int32_t width = getProperty(image_, "Width").toLong();
    const int32_t height = getProperty(image_, "Height").toLong();
    const int32_t factor = reductionFactor(width, height, vnWidth, vnHeight);
    img("ChangeSize", {reduced(width, factor), reduced(height, factor)});

    setColoursAndMargin();
    const std::string prefix =
        "<font face='Comic Sans MS' size=" + std::to_string(vnFontSize) + ">";
    if (gb_.gnNameLoc() >= 0) img("TextBox", {nameAt, prefix + captions.name});
    if (gb_.gnDateLoc() >= 0) img("TextBox", {dateAt, prefix + captions.date});
    if (gb_.gnTimeLoc() >= 0) img("TextBox", {timeAt, prefix + captions.time});
    img("SaveJpgFile", {vsDestThumb, vnQuality});
    img("Close");
    result = sizeCode(width, height);
  });
  return result;
}

const MemberTable<ImageUtil>& ImageUtil::members() {
  using S = std::string;
  static const MemberTable<ImageUtil> table{
      method<ImageUtil>("MakeThumb",
                        [](ImageUtil& u, Args& a) {
                          return Variant(
                              u.MakeThumb(argument<ObjectRef>(a, 0), argument<ObjectRef>(a, 1),
                                          argument<S>(a, 2), argument<S>(a, 3),
                                          argument<int16_t>(a, 4), argument<int16_t>(a, 5),
                                          argument<int16_t>(a, 6), argument<int16_t>(a, 7)));
                        }),
      method<ImageUtil>("AddOverlay",
                        [](ImageUtil& u, Args& a) {
                          return u.AddOverlay(argument<ObjectRef>(a, 0), argument<ObjectRef>(a, 1),
                                              argument<S>(a, 2), argument<Date>(a, 3));
                        }),
  };
  return table;
}

}  // namespace sw
