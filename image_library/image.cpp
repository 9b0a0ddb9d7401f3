/*
 * Implements the Image object's members. Most of them run their work inside guarded, which turns
 * any exception into a "<message, context>" entry in lastError_ and, when a page is attached and
 * ErrorOutput is set, into bold HTML on that page. OpenImageFile maps the path, closes the
 * previous image and opens a reader chosen by the file's extension, leaving a pending decode step
 * that ChangeSize, Crop, GetPel and TextBox run before they touch pixels. ChangeSize keeps the
 * first decoded raster in source_ and resamples from it into working_. members() binds the
 * automation names to these functions.
 */
#include "image_library/image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <new>

#include "image_library/image_exception.h"
#include "image_library/page_form.h"

namespace sw {
namespace {

// Counts Image objects in the process: the constructor adds one, the destructor takes one away,
// and liveObjects reads it.
std::atomic<int32_t> gLiveObjects{0};

// E_POINTER, the status of a page member given no object.
constexpr int32_t kErrInvalidPointer = static_cast<int32_t>(0x80004003u);

// Serialises Thumb's check-and-create across all objects and threads of the process.
std::mutex& thumbnailLock() {
  // A function-local static is built on first use, and C++ makes that first construction
  // thread-safe.
  static std::mutex lock;
  return lock;
}

// The text after the last "." lower-cased; empty when there is no "." or the only one starts
// the path.
std::string extensionOf(const std::string& path) {
  // For example, "photo.JPG" gives "jpg", ".bmp" gives "" because its dot is at 0, and "a.b/c"
  // gives "b/c".
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return toLowerAscii(std::string_view(path).substr(dot + 1));
}

// Creates the folders of a file path, from the one after the first separator on; failures
// (an existing folder among them) are ignored.
void createFolders(const std::string& path) {
  // For "/tmp/a/b/x.jpg" the first separator is at 0, and the loop creates "/tmp", "/tmp/a" and
  // "/tmp/a/b", never the file name itself.
  const size_t first = path.find('/');
  if (first == std::string::npos) return;
  for (size_t pos = path.find('/', first + 1); pos != std::string::npos;
       pos = path.find('/', pos + 1)) {
    ::mkdir(path.substr(0, pos).c_str(), 0777);
  }
}

// Clamps to the int32_t range before converting, because an out-of-range conversion is undefined.
// NaN fails the first test and gives INT32_MIN.
int32_t truncated(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483648.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

Image::Image() {
  ++gLiveObjects;
}

Image::~Image() {
  // Close releases the stream, the file handle and the rasters before the page reference is
  // dropped.
  Close();
  page_.reset();
  --gLiveObjects;
}

int32_t Image::liveObjects() {
  return gLiveObjects.load();
}

// ---- Error protocol ----

void Image::pageWrite(const std::string& text) {
  if (page_ && errorOutput_) page_->Write(text);
}

// After a closed group, a new report replaces lastError_ and starts with "<"; otherwise the text
// joins the open group after ", ". reportFailure("Image not loaded", "GetExif failed") ends as
// "<Image not loaded, GetExif failed>".
void Image::addError(const std::string& text) {
  if (errorGroupClosed_) {
    lastError_ = "<" + text;
    pageWrite("<b>&lt;" + pageForm(text));
  } else {
    lastError_ += ", " + text;
    pageWrite(", " + pageForm(text));
  }
  errorGroupClosed_ = false;
}

// Calling it again does nothing, so guarded can always call it after its handlers.
void Image::closeErrorGroup() {
  if (errorGroupClosed_) return;
  lastError_ += ">";
  pageWrite("&gt;</b><br>");
  errorGroupClosed_ = true;
}

// Width and Height pass "", so their report carries only the message, e.g. "<Image not loaded>".
void Image::reportFailure(const std::string& message, const char* context) {
  ++failures_;
  addError(message);
  if (context && *context) addError(context);
  closeErrorGroup();
}

template <class F>
void Image::guarded(const char* context, F&& body) {
  // Each handler first forgets the frames the exception unwound (common/fiber_stack.h): the
  // annotation server runs the Image object on the event loop's fibers.
  try {
    body();
  } catch (const CImageException& e) {
    // CImageException derives from std::exception, so it must be caught before the last handler to
    // keep its own message.
    reportFailure(e.message(), context);
  } catch (const std::bad_alloc&) {
    // bad_alloc is caught ahead of std::exception so that it reports a fixed text instead of the
    // library's what().
    reportFailure("Out of memory", context);
  } catch (const AutomationError& e) {
    reportFailure(e.description(), context);
  } catch (const std::exception& e) {
    reportFailure(e.what(), context);
  }
  // A codec warning on a member that then succeeded leaves its group open; close it so that
  // LastError and the page never hold a half-written report.
  closeErrorGroup();
}

// ---- Shared steps ----

std::string Image::mapPath(const std::string& name) {
  // Names are mapped only while a page is attached and PhysicalPath is 0. The call throws only
  // when MapPath both fails and leaves the result empty.
  if (page_ && physicalPath_ == 0) {
    std::string mapped;
    if (!page_->MapPath(name, mapped) && mapped.empty()) {
      throw CImageException("Could not map path");
    }
    return mapped;
  }
  return name;
}

void Image::checkLoaded() const {
  // None means nothing is open; after a successful open pending_ holds a decode step or Finished.
  if (pending_ == PendingStep::None) throw CImageException("Image not loaded");
}

void Image::runPendingStep() {
  // Finished means the pixels are already in working_, so nothing is run again.
  switch (pending_) {
    case PendingStep::None:
      throw CImageException("Image not open");
    case PendingStep::JpegDecode:
      JpegDecode();
      break;
    case PendingStep::PictureDecode:
      PictureDecode();
      break;
    case PendingStep::Finished:
      break;
  }
}

// ---- Members ----

void Image::OnStartPage(const ObjectRef& page) {
  if (!page) raiseError(kErrInvalidPointer, "Invalid pointer");
  auto context = std::dynamic_pointer_cast<PageContext>(page);
  // The object must also be a PageContext, because mapPath, pageWrite and dumpExif use that
  // interface.
  if (!context) raiseError(kErrNotSupported);
  page_ = std::move(context);
}

void Image::setPageContext(std::shared_ptr<PageContext> page) {
  page_ = std::move(page);
}

void Image::OnEndPage() {
  page_.reset();
}

void Image::OpenImageFile(const std::string& imageName) {
  guarded("Image File Open failed", [&] {
    const std::string path = mapPath(imageName);
    // Closing comes after mapping, so a path that cannot be mapped leaves the previous image open.
    Close();
    const std::string ext = extensionOf(path);
    try {
      // extensionOf lower-cases its result, so "PHOTO.JPG" also opens as JPEG.
      if (ext == "jpg") {
        JpegOpen(path);
      } else if (ext == "gif") {
        GifOpen(path);
      } else if (ext == "bmp") {
        BmpOpen(path);
      } else {
        throw CImageException("Image format not understood");
      }
    } catch (...) {
      // A reader that failed part-way leaves no stream, decompressor or pending step, so later
      // members report "Image not loaded"; the rethrow lets guarded report the failure.
      decompressor_.reset();
      if (stream_) std::fclose(stream_);
      stream_ = nullptr;
      pending_ = PendingStep::None;
      throw;
    }
  });
}

int32_t Image::Width() {
  int32_t v = 0;
  guarded("", [&] {
    checkLoaded();
    v = width_;
  });
  return v;
}

int32_t Image::Height() {
  int32_t v = 0;
  guarded("", [&] {
    checkLoaded();
    v = height_;
  });
  return v;
}

void Image::ChangeSize(int32_t newWidth, int32_t newHeight) {
  guarded("Image ChangeSize failed", [&] {
    checkLoaded();
    // Decoded first: a top-down BMP reports a negative height until its pixels are read, and a
    // 0 must stand for the size the pixels really have.
    runPendingStep();
    // A 0 keeps that dimension as it is.
    int32_t w = newWidth == 0 ? width_ : newWidth;
    int32_t h = newHeight == 0 ? height_ : newHeight;
    // Without AllowEnlarge the size is capped at the original raster's size, which is source_ once
    // a resize has happened.
    if (!allowEnlarge_) {
      const CRaster& ref = source_ ? *source_ : *working_;
      if (w > ref.width()) w = ref.width();
      if (h > ref.height()) h = ref.height();
    }
    // Fits the image inside w by h. At 200x100 and a request of 50x50, r is 4 and height_/r is 25,
    // which is not over 50, so the result is 50x25. A request of 100x10 gives 50 > 10, so r
    // becomes 10 and the result is 20x10.
    if (keepAspect_) {
      double r = static_cast<double>(width_) / w;
      if (!(height_ / r > h)) {
        h = truncated(height_ / r);
      } else {
        r = static_cast<double>(height_) / h;
        w = truncated(width_ / r);
      }
    }
    // Resampling runs only when the size really changes.
    if (working_->width() != w || working_->height() != h) {
      // The new raster is made before anything is given up, so a refused size leaves the
      // image as it was.
      const CRaster& from = source_ ? *source_ : *working_;
      auto resized = std::make_unique<CRaster>();
      resized->Create(w, h, from.channels());
      resized->Resample(from);
      // source_ keeps the first decoded raster, so each later resize resamples the original pixels
      // and does not compound earlier reductions.
      if (!source_) source_ = std::move(working_);
      working_ = std::move(resized);
    }
    width_ = w;
    height_ = h;
  });
}

void Image::SaveJpgFile(const std::string& filename, int32_t quality) {
  guarded("Jpeg File Save failed", [&] {
    const std::string path = mapPath(filename);
    createFolders(path);
    writeJpeg(path, quality);
  });
}

void Image::Close() {
  decompressor_.reset();
  source_.reset();
  working_.reset();
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (fileHandle_ >= 0) ::close(fileHandle_);
  fileHandle_ = -1;
  clearExif();
  width_ = height_ = channels_ = 0;
  pending_ = PendingStep::None;
}

void Image::Thumb(const std::string& srcImage, int32_t width, int32_t height,
                  const std::string& dstImage, int32_t quality) {
  guarded("Jpeg thumb failed", [&] {
    const std::string path = mapPath(dstImage);
    std::error_code ec;
    // The first check skips the lock when the thumbnail already exists. The second check, under
    // the lock, covers another thread that created it meanwhile. The error_code overload keeps
    // exists from throwing.
    if (std::filesystem::exists(path, ec)) return;
    std::lock_guard<std::mutex> lock(thumbnailLock());
    if (std::filesystem::exists(path, ec)) return;
    // The nested members report their own failures. If the open failed, checkLoaded then throws
    // and stops the thumbnail under this member's context.
    OpenImageFile(srcImage);
    checkLoaded();
    ChangeSize(width, height);
    SaveJpgFile(dstImage, quality);
    Close();
  });
}

void Image::TextBox(int32_t pos, const std::string& text) {
  guarded("AddText  failed", [&] {
    // There is no checkLoaded here: with nothing open, runPendingStep throws "Image not open".
    runPendingStep();
    textBox(pos, text);
  });
}

void Image::SetTextColor(const std::string& color, int32_t opacity) {
  textColor_.set(CBlendColor::parse(color), opacity);
}

void Image::SetBoxColor(const std::string& color, int32_t opacity) {
  boxColor_.set(CBlendColor::parse(color), opacity);
}

void Image::Crop(int32_t x, int32_t y, int32_t dx, int32_t dy) {
  guarded("Image ChangeSize failed", [&] {
    checkLoaded();
    runPendingStep();
    // A rectangle given from right to left or bottom to top is the same rectangle.
    const RasterRect rect{std::min(x, dx), std::min(y, dy), std::max(x, dx), std::max(y, dy)};
    // 64-bit arithmetic keeps an extent such as INT32_MIN to INT32_MAX from overflowing.
    const int64_t cw = int64_t{rect.right} - rect.left + 1;
    const int64_t ch = int64_t{rect.bottom} - rect.top + 1;
    // A rectangle wider or taller than the working raster is refused before anything is allocated.
    if (cw > working_->width() || ch > working_->height()) {
      throw CImageException("Image CopyCrop Rects not the same size");
    }
    auto cropped = std::make_unique<CRaster>();
    cropped->Create(static_cast<int32_t>(cw), static_cast<int32_t>(ch), working_->channels());
    cropped->CopyRect({0, 0, cropped->width() - 1, cropped->height() - 1}, *working_, rect);
    working_ = std::move(cropped);
    width_ = working_->width();
    height_ = working_->height();
  });
}

int32_t Image::GetPel(int32_t x, int32_t y) {
  int32_t rgb = 0;
  guarded("Image ChangeSize failed", [&] {
    checkLoaded();
    runPendingStep();
    if (x < 0 || x >= width_ || y < 0 || y >= height_) {
      throw CImageException("GetPel coord not in image");
    }
    // Pixels are stored with their channel bytes side by side, so pixel x starts at x times
    // channels in its row.
    const uint8_t* p = working_->row(y) + static_cast<size_t>(x) * working_->channels();
    if (working_->channels() == 1) {
      // A grey pixel reads as the grey of equal red, green and blue.
      rgb = p[0] * 0x010101;
    } else {
      // The bytes {0x0A, 0x14, 0x1E} read as 0x1E140A, with p[2] in the high byte.
      rgb = (p[2] << 16) | (p[1] << 8) | p[0];
    }
  });
  return rgb;
}

std::string Image::GetExif(const std::string& tag) {
  std::string value;
  guarded("GetExif failed", [&] {
    checkLoaded();
    value = getExif(tag);
  });
  return value;
}

void Image::DumpExif() {
  guarded("GetExif failed", [&] {
    checkLoaded();
    dumpExif();
  });
}

void Image::LastError(const Variant& v) {
  // A value that is not a string leaves the error text empty.
  lastError_.clear();
  if (const std::string* s = v.getIf<std::string>()) lastError_ = *s;
}

// ---- Member table ----

namespace {

std::string text(const Args& args, size_t i) {
  return argument<std::string>(args, i);
}
int32_t number(const Args& args, size_t i) {
  return argument<int32_t>(args, i);
}

// Builds a property whose getter returns the member's value and whose setter takes the last
// argument as a long.
template <int32_t (Image::*Get)() const, void (Image::*Put)(int32_t)>
Member<Image> longProperty(std::string_view name) {
  return accessor<Image>(
      name, [](Image& self, Args&) { return Variant((self.*Get)()); },
      [](Image& self, Args& args) {
        (self.*Put)(args.back().toLong());
        return Variant();
      });
}

}  // namespace

// The table is built once, on first call, and its entries follow the interface's member order.
const MemberTable<Image>& Image::members() {
  using A = Args;
  static const MemberTable<Image> table{
      method<Image>("OnStartPage",
                    [](Image& s, A& a) {
                      // With no argument a null ObjectRef is passed, and OnStartPage raises its
                      // invalid-pointer error.
                      s.OnStartPage(a.empty() ? ObjectRef() : a[0].toObject());
                      return Variant();
                    }),
      method<Image>("OnEndPage",
                    [](Image& s, A&) {
                      s.OnEndPage();
                      return Variant();
                    }),
      method<Image>("OpenImageFile",
                    [](Image& s, A& a) {
                      s.OpenImageFile(text(a, 0));
                      return Variant();
                    }),
      getter<Image>("Width", [](Image& s, A&) { return Variant(s.Width()); }),
      getter<Image>("Height", [](Image& s, A&) { return Variant(s.Height()); }),
      method<Image>("ChangeSize",
                    [](Image& s, A& a) {
                      s.ChangeSize(number(a, 0), number(a, 1));
                      return Variant();
                    }),
      method<Image>("SaveJpgFile",
                    [](Image& s, A& a) {
                      s.SaveJpgFile(text(a, 0), number(a, 1));
                      return Variant();
                    }),
      method<Image>("Close",
                    [](Image& s, A&) {
                      s.Close();
                      return Variant();
                    }),
      longProperty<&Image::KeepAspect, &Image::KeepAspect>("KeepAspect"),
      longProperty<&Image::AllowEnlarge, &Image::AllowEnlarge>("AllowEnlarge"),
      method<Image>("Thumb",
                    [](Image& s, A& a) {
                      s.Thumb(text(a, 0), number(a, 1), number(a, 2), text(a, 3), number(a, 4));
                      return Variant();
                    }),
      method<Image>("TextBox",
                    [](Image& s, A& a) {
                      s.TextBox(number(a, 0), text(a, 1));
                      return Variant();
                    }),
      longProperty<&Image::TextMargin, &Image::TextMargin>("TextMargin"),
      longProperty<&Image::BoxMargin, &Image::BoxMargin>("BoxMargin"),
      method<Image>("SetTextColor",
                    [](Image& s, A& a) {
                      s.SetTextColor(text(a, 0), number(a, 1));
                      return Variant();
                    }),
      method<Image>("SetBoxColor",
                    [](Image& s, A& a) {
                      s.SetBoxColor(text(a, 0), number(a, 1));
                      return Variant();
                    }),
      longProperty<&Image::PhysicalPath, &Image::PhysicalPath>("PhysicalPath"),
      method<Image>("Crop",
                    [](Image& s, A& a) {
                      s.Crop(number(a, 0), number(a, 1), number(a, 2), number(a, 3));
                      return Variant();
                    }),
      method<Image>("GetPel",
                    [](Image& s, A& a) {
                      const int32_t rgb = s.GetPel(number(a, 0), number(a, 1));
                      // A third argument, when given, also receives the colour, as an out
                      // parameter.
                      if (a.size() > 2) a[2] = Variant(rgb);
                      return Variant(rgb);
                    }),
      method<Image>("GetExif", [](Image& s, A& a) { return Variant(s.GetExif(text(a, 0))); }),
      method<Image>("DumpExif",
                    [](Image& s, A&) {
                      s.DumpExif();
                      return Variant();
                    }),
      accessor<Image>(
          "LastError", [](Image& s, A&) { return Variant(s.LastError()); },
          [](Image& s, A& a) {
            // For a property put, the assigned value is the last argument.
            s.LastError(a.back());
            return Variant();
          }),
      longProperty<&Image::ErrorOutput, &Image::ErrorOutput>("ErrorOutput"),
      // The chart members take their arguments and do nothing.
      method<Image>("Chart", [](Image&, A&) { return Variant(); }),
      method<Image>("ChAxis", [](Image&, A&) { return Variant(); }),
      method<Image>("ChAxisInc", [](Image&, A&) { return Variant(); }),
      method<Image>("ChNewLine", [](Image&, A&) { return Variant(); }),
      method<Image>("ChPlot", [](Image&, A&) { return Variant(); }),
      method<Image>("ChRender", [](Image&, A&) { return Variant(); }),
  };
  return table;
}

}  // namespace sw
