#include "annotation_server/image_util.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "common/automation_date.h"
#include "common/conversions.h"
#include "common/error_styles.h"
#include "common/picture_name.h"

namespace sw {
namespace {

constexpr const char* kSettingsFile = "hspi_Snapwatch.ini";
constexpr int32_t kErrDivisionByZero = 11;

// One call's work: its own log on the host and shared state it was given, and its own Image
// object, whose LastError is read after each member.
class ImageWork {
 public:
  ImageWork(const ObjectRef& host, const ObjectRef& state) : gb(state) {
    log.setHost(host);
    log.setSharedState(state);
  }

  void makeImage(const AnnotationServices& services) { image_ = services.createImage(); }
  // A member call, a property read and a property write on the image; a failure the image
  // library reports ends the call, with what failed and on which file.
  Variant call(std::string_view member, Args args = {}, const std::string& file = {}) {
    Variant result = callMethod(image_, member, std::move(args));
    check(member, file);
    return result;
  }
  Variant get(std::string_view property) {
    Variant result = getProperty(image_, property);
    check(property, {});
    return result;
  }
  void put(std::string_view property, Variant value) {
    putProperty(image_, property, std::move(value));
    check(property, {});
  }
  void setColoursAndMargin() {
    call("SetTextColor", {gb.gsTextColor(), gb.gnTextOpacity()});
    call("SetBoxColor", {gb.gsBGColor(), gb.gnBGOpacity()});
    put("BoxMargin", Variant(int16_t{3}));
  }

  Log log = Log::forAnnotationServer();
  SharedState gb;

 private:
  void check(std::string_view member, const std::string& file) {
    const std::string error = getProperty(image_, "LastError").toText();
    if (error.empty()) return;
    raiseError(kErrAutomation, "Image library: " + error + " (" + std::string(member) +
                                   (file.empty() ? "" : " " + file) + ")");
  }

  ObjectRef image_;
};

// Reports a failure as stopAndReport does, and keeps it to be raised to the caller.
class ReportAndKeep final : public ErrorReporter {
 public:
  explicit ReportAndKeep(Log& log) : log_(log) {}
  void ErrorReport(int32_t number, const std::string& description,
                   const std::string& routine) override {
    log_.ErrorReport(number, description, routine);
    failure = AutomationError(number, description);
  }
  std::optional<AutomationError> failure;

 private:
  Log& log_;
};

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

// The shared state goes first, then the host. The process goes on serving its other objects;
// the broker ends it when the last one has been released.
ImageUtil::~ImageUtil() {
  gb_ = SharedState();
  host_.reset();
}

void ImageUtil::holdObjects(const ObjectRef& ohs, const ObjectRef& ooGB) {
  gb_ = SharedState();
  host_.reset();
  host_ = ohs;
  gb_ = SharedState(ooGB);
}

Variant ImageUtil::AddOverlay(const ObjectRef& ohs, const ObjectRef& ooGB,
                              const std::string& vsLastCaptureFileName, Date vdtNow) {
  ImageWork work(ohs, ooGB);
  ReportAndKeep report(work.log);
  stopAndReport(report, "AddOverlay()", [&] {
    holdObjects(ohs, ooGB);
    work.log.writelog("Entered AddOverlay", kLogDebug);
    work.makeImage(services_);
    work.call("OpenImageFile", {vsLastCaptureFileName}, vsLastCaptureFileName);
    work.setColoursAndMargin();
    const SharedState& gb = work.gb;
    const std::string prefix = "<font size=" + std::to_string(gb.gnFontSize()) + ">";
    if (const int16_t at = gb.gnNameLoc(); at > -1) {
      work.call("TextBox", {at, prefix + gb.gsCameraName()});
    }
    if (const int16_t at = gb.gnDateLoc(); at > -1) {
      work.call("TextBox", {at, prefix + formatDate(vdtNow, "yyyy-mm-dd")});
    }
    if (const int16_t at = gb.gnTimeLoc(); at > -1) {
      work.call("TextBox", {at, prefix + formatDate(vdtNow, "Hh:Nn:Ss")});
    }
    // Saved over the capture in place; the image library writes beside it and renames, so the
    // capture is either the raw one or the whole captioned one, never half of a save.
    work.call("SaveJpgFile", {vsLastCaptureFileName, gb.gnJPGQuality()}, vsLastCaptureFileName);
    work.call("Close");
  });
  // The caller (the capture server) learns why its picture has no caption.
  if (report.failure) throw *report.failure;
  return Variant();
}

int32_t ImageUtil::MakeThumb(const ObjectRef& ohs, const ObjectRef& ooGB,
                             const std::string& vsSourceFile, const std::string& vsDestThumb,
                             int16_t vnWidth, int16_t vnHeight, int16_t vnQuality,
                             int16_t vnFontSize) {
  ImageWork work(ohs, ooGB);
  int32_t result = 0;
  stopAndReport(work.log, "Grabworks_MakeThumb()", [&] {
    holdObjects(ohs, ooGB);
    // Where each caption goes comes from the settings file; whether it is drawn follows the
    // main caption settings.
    auto position = [&](const char* key, const char* fallback) {
      return callMethod(ohs, "GetIniSetting", {"Thumbs", key, fallback, iniFile_}).toInteger();
    };
    const int16_t nameAt = position("NameLoc", "0");
    const int16_t dateAt = position("DateLoc", "3");
    const int16_t timeAt = position("TimeLoc", "6");
    work.makeImage(services_);
    // The captions come from the picture's own name, matched from its end; never from its
    // folder, whatever "_" the folder or the capture name holds.
    const std::optional<PictureName> picture = PictureName::parsePath(vsSourceFile);
    if (!picture) raiseError(kErrSubscript);

    work.call("OpenImageFile", {vsSourceFile}, vsSourceFile);
    work.put("KeepAspect", Variant(true));
    const int32_t width = work.get("Width").toLong();
    const int32_t height = work.get("Height").toLong();
    const int32_t factor = reductionFactor(width, height, vnWidth, vnHeight);
    work.call("ChangeSize", {reduced(width, factor), reduced(height, factor)});

    work.setColoursAndMargin();
    const SharedState& gb = work.gb;
    const std::string prefix =
        "<font face='Comic Sans MS' size=" + std::to_string(vnFontSize) + ">";
    if (gb.gnNameLoc() >= 0) work.call("TextBox", {nameAt, prefix + picture->captureName});
    if (gb.gnDateLoc() >= 0) work.call("TextBox", {dateAt, prefix + picture->dateText()});
    if (gb.gnTimeLoc() >= 0) work.call("TextBox", {timeAt, prefix + picture->timeText()});
    work.call("SaveJpgFile", {vsDestThumb, vnQuality}, vsDestThumb);
    work.call("Close");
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
