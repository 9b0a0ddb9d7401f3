// The Image object: one open image file at a time, its size, resizing, cropping, captions,
// single pixels, EXIF data and JPEG output, behind the automation interface IImage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/member_table.h"
#include "image_library/blend_color.h"
#include "image_library/page_context.h"
#include "image_library/raster.h"

namespace sw {

class CExifData;
struct JpegDecompressor;
struct JpegDecompressorDeleter {
  void operator()(JpegDecompressor* p) const;
};
struct ExifDataDeleter {
  void operator()(CExifData* p) const;
};


class Image final : public AutomationObject<Image> {
 public:
  static constexpr const char* kClassId = "{6F1D2B0A-5C3E-4E8B-9A57-3C2E1D4B7A10}";
  static constexpr const char* kInterfaceId = "{6F1D2B0B-5C3E-4E8B-9A57-3C2E1D4B7A10}";
  static constexpr const char* kTypeLibId = "{6F1D2B0C-5C3E-4E8B-9A57-3C2E1D4B7A10}";

  Image();
  ~Image() override;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // The members of IImage in interface order.
  static const MemberTable<Image>& members();

  // Objects alive in this process (for DllCanUnloadNow).
  static int32_t liveObjects();

  // Page members. OnStartPage takes an object that is also a PageContext.
  void OnStartPage(const ObjectRef& page);
  void setPageContext(std::shared_ptr<PageContext> page);
  void OnEndPage();

  void OpenImageFile(const std::string& imageName);
  int32_t Width();
  int32_t Height();
  void ChangeSize(int32_t newWidth, int32_t newHeight);
  void SaveJpgFile(const std::string& filename, int32_t quality);
  void Close();
  int32_t KeepAspect() const { return keepAspect_; }
  void KeepAspect(int32_t v) { keepAspect_ = static_cast<uint8_t>(v); }
  int32_t AllowEnlarge() const { return allowEnlarge_; }
  void AllowEnlarge(int32_t v) { allowEnlarge_ = static_cast<uint8_t>(v); }
  void Thumb(const std::string& srcImage, int32_t width, int32_t height,
             const std::string& dstImage, int32_t quality);
  void TextBox(int32_t pos, const std::string& text);
  int32_t TextMargin() const { return textMargin_; }
  void TextMargin(int32_t v) { textMargin_ = v; }
  int32_t BoxMargin() const { return boxMargin_; }
  void BoxMargin(int32_t v) { boxMargin_ = v; }
  void SetTextColor(const std::string& color, int32_t opacity);
  void SetBoxColor(const std::string& color, int32_t opacity);
  int32_t PhysicalPath() const { return physicalPath_; }
  void PhysicalPath(int32_t v) { physicalPath_ = static_cast<uint8_t>(v); }
  void Crop(int32_t x, int32_t y, int32_t dx, int32_t dy);
  int32_t GetPel(int32_t x, int32_t y);
  std::string GetExif(const std::string& tag);
  void DumpExif();
  const std::string& LastError() const { return lastError_; }
  void LastError(const Variant& v);
  int32_t ErrorOutput() const { return errorOutput_; }
  void ErrorOutput(int32_t v) { errorOutput_ = static_cast<uint8_t>(v); }

  // Read-only views for tests and the library's own parts.
  int32_t channels() const { return channels_; }
  const CRaster* workingRaster() const { return working_.get(); }
  const CBlendColor& textColor() const { return textColor_; }
  const CBlendColor& boxColor() const { return boxColor_; }

  // How many failures the members have reported so far.
  int32_t failures() const { return failures_; }

  // Adds a text to the error report (codec warnings come in here).
  void addError(const std::string& text);

 private:
  enum class PendingStep { None, JpegDecode, PictureDecode, Finished };
  enum class Reader { None, Jpeg, Bmp, Gif };

  // Error protocol: reports the exception in flight under `context` (empty: no context).
  void reportFailure(const std::string& message, const char* context);
  void closeErrorGroup();
  void pageWrite(const std::string& text);
  // Runs `body`; a CImageException (or any other failure) is reported under `context`.
  template <class F>
  void guarded(const char* context, F&& body);

  std::string mapPath(const std::string& name);
  void checkLoaded() const;
  void runPendingStep();

  // Readers (image_readers.cpp).
  void JpegOpen(const std::string& path);
  void JpegDecode();
  void BmpOpen(const std::string& path);
  void GifOpen(const std::string& path);
  void PictureDecode();
  void openExclusive(const std::string& path);

  // Writer (jpeg_writer.cpp).
  void writeJpeg(const std::string& path, int32_t quality);

  // Caption rendering and placement (image_text_box.cpp): runs after the pending step.
  void textBox(int32_t pos, const std::string& text);
  // EXIF (image_exif.cpp): the formatted value of a tag, the table for the page, and emptying
  // the data on Close. The JPEG stream stays open for them in stream_ (put it back where it was).
  std::string getExif(const std::string& tag);
  void dumpExif();
  void clearExif();

  // Flags, margins and colours.
  uint8_t physicalPath_ = 0;
  uint8_t keepAspect_ = 1;
  uint8_t allowEnlarge_ = 0;
  uint8_t errorOutput_ = 1;
  int32_t textMargin_ = 3;
  int32_t boxMargin_ = 5;
  CBlendColor textColor_{0, 100};
  CBlendColor boxColor_{0xFFFFFF, 60};

  // The open image.
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t channels_ = 0;
  std::unique_ptr<CRaster> working_;
  std::unique_ptr<CRaster> source_;
  Reader reader_ = Reader::None;
  FILE* stream_ = nullptr;                // JPEG: open from OpenImageFile until Close
  std::unique_ptr<char[]> streamBuffer_;  // stream_'s buffer; kept for the object's life
  std::unique_ptr<JpegDecompressor, JpegDecompressorDeleter> decompressor_;
  int fileHandle_ = -1;  // BMP, GIF: open from OpenImageFile until Close
  PendingStep pending_ = PendingStep::None;
  std::unique_ptr<CExifData, ExifDataDeleter> exif_;

  // Error report.
  std::string lastError_;
  bool errorGroupClosed_ = true;
  int32_t failures_ = 0;

  std::shared_ptr<PageContext> page_;
};

}  // namespace sw
