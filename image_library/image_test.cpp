/*
 * Drives the Image object through its direct methods and through invoke by member name, using
 * scratch folders holding generated JPEG and BMP files. Most tests open a file, run one or more
 * operations, then compare LastError text, sizes or pixel values with fixed expectations. Page
 * behaviour is checked two ways: FakePage records mapped names and written text, and
 * DirectoryPageContext works over a real folder with symbolic links. Several tests rely on the
 * open-then-decode order, where OpenImageFile reads only the header and the first pixel access
 * builds the working raster.
 */
#include "image_library/image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "image_library/test_images.h"
#include "image_library/text_box.h"

namespace sw {
namespace {

using testing::makeBmp;
using testing::ScratchFolder;
using testing::writeFlatJpeg;

// A page that records what is written into it and maps names into a folder, or fails to map.
class FakePage : public Object, public PageContext {
 public:
  // The root is only used to build the mapped path; no file system check is made, so any name maps
  // while failMapping is false.
  explicit FakePage(std::string root) : root_(std::move(root)) {}
  Variant invoke(std::string_view, InvokeKind, Args&) override { return {}; }
  // Every name is recorded before the decision, so a test can tell whether the caller asked for a
  // mapping at all (PhysicalPath(1) must leave this list empty).
  bool MapPath(const std::string& name, std::string& path) override {
    mapped.push_back(name);
    // A failure still hands back failText, which lets a test check that a caller uses a text given
    // with a failure and only reports "Could not map path" when that text is empty.
    if (failMapping) {
      path = failText;
      return false;
    }
    path = root_ + "/" + name;
    return true;
  }
  // Text is appended, not replaced, so tests clear output before each step they want to check on
  // its own.
  void Write(const std::string& text) override { output += text; }

  std::string output;
  std::vector<std::string> mapped;
  bool failMapping = false;
  std::string failText;

 private:
  std::string root_;
};

// Pure primary colours in the four quarters of a w x h picture: red top-left, green top-right,
// blue bottom-left, white bottom-right.
std::vector<uint8_t> quarters(int x, int y, int w, int h) {
  // Halves use integer division: for a 40 x 30 picture, x 0 to 19 is left and y 0 to 14 is top, so
  // (20, 15) is already the white quarter.
  const bool right = x >= w / 2, bottom = y >= h / 2;
  if (!right && !bottom) return {255, 0, 0};
  if (right && !bottom) return {0, 255, 0};
  if (!right) return {0, 0, 255};
  return {255, 255, 255};
}

// Colours compare as 0xRRGGBB with a separate opacity, so black text is 0 at 100 and the white box
// is 0xFFFFFF at 60.
TEST(ImageTest, NewObjectState) {
  Image image;
  EXPECT_EQ(image.KeepAspect(), 1);
  EXPECT_EQ(image.AllowEnlarge(), 0);
  EXPECT_EQ(image.ErrorOutput(), 1);
  EXPECT_EQ(image.PhysicalPath(), 0);
  EXPECT_EQ(image.TextMargin(), 3);
  EXPECT_EQ(image.BoxMargin(), 5);
  EXPECT_EQ(image.LastError(), "");
  EXPECT_EQ(image.textColor().colour(), 0);
  EXPECT_EQ(image.textColor().opacity, 100);
  EXPECT_EQ(image.boxColor().colour(), 0xFFFFFF);
  EXPECT_EQ(image.boxColor().opacity, 60);
}

// The three flag members keep only the low byte, so 256 reads back 0 and -1 reads back 255, while
// PhysicalPath 2 and both margins keep the full value, including 100000 and -7.
TEST(ImageTest, FlagPropertiesKeepTheLowByte) {
  Image image;
  struct Case {
    const char* member;
    int32_t put, get;
  } cases[] = {
      {"KeepAspect", 256, 0}, {"KeepAspect", -1, 255}, {"AllowEnlarge", 257, 1},
      {"PhysicalPath", 2, 2}, {"ErrorOutput", 512, 0}, {"TextMargin", 100000, 100000},
      {"BoxMargin", -7, -7},
  };
  for (const auto& c : cases) {
    Args put{Variant(c.put)};
    image.invoke(c.member, InvokeKind::Put, put);
    Args none;
    EXPECT_EQ(image.invoke(c.member, InvokeKind::Get, none), Variant(c.get)) << c.member;
  }
}

// The member table must list names in exactly this order; the comparison is of the whole vector.
TEST(ImageTest, MembersInInterfaceOrder) {
  std::vector<std::string> names;
  for (const auto& m : Image::members().members())
    names.emplace_back(m.name);
  const std::vector<std::string> expected = {
      "OnStartPage", "OnEndPage", "OpenImageFile", "Width",        "Height",       "ChangeSize",
      "SaveJpgFile", "Close",     "KeepAspect",    "AllowEnlarge", "Thumb",        "TextBox",
      "TextMargin",  "BoxMargin", "SetTextColor",  "SetBoxColor",  "PhysicalPath", "Crop",
      "GetPel",      "GetExif",   "DumpExif",      "LastError",    "ErrorOutput",  "Chart",
      "ChAxis",      "ChAxisInc", "ChNewLine",     "ChPlot",       "ChRender"};
  EXPECT_EQ(names, expected);

  Image image;
  Args args{Variant("Line"), Variant("#FF0000"), Variant(50), Variant(0), Variant(int32_t{42})};
  // The lower-case "chnewline" still resolves, so member lookup ignores case; the call returns an
  // empty Variant.
  EXPECT_TRUE(image.invoke("chnewline", InvokeKind::Method, args).isEmpty());
  EXPECT_EQ(args[4], Variant(int32_t{42}));  // lineno is left as the caller set it
}

// Each failure text has the form "<cause, operation failed>", and the texts are compared exactly,
// spacing included. A missing JPEG reports "File not found" from the JPEG open, while BMP and GIF
// report "Could not open source file" from their shared open step. Only ".jpg" style extensions
// are read: ".jpeg", no extension and a name that is only an extension all count as not
// understood.
TEST(ImageTest, ErrorTextsOfCommonFailures) {
  ScratchFolder dir;
  writeFlatJpeg(dir / "photo.jpeg", 8, 8);
  struct Case {
    const char* what;
    std::function<void(Image&)> call;
    std::string lastError;
  } cases[] = {
      {"Width on nothing", [](Image& i) { i.Width(); }, "<Image not loaded>"},
      {"Height on nothing", [](Image& i) { i.Height(); }, "<Image not loaded>"},
      {"ChangeSize on nothing", [](Image& i) { i.ChangeSize(10, 10); },
       "<Image not loaded, Image ChangeSize failed>"},
      {"Crop on nothing", [](Image& i) { i.Crop(0, 0, 1, 1); },
       "<Image not loaded, Image ChangeSize failed>"},
      {"GetPel on nothing", [](Image& i) { i.GetPel(0, 0); },
       "<Image not loaded, Image ChangeSize failed>"},
      {"GetExif on nothing", [](Image& i) { i.GetExif("Make"); },
       "<Image not loaded, GetExif failed>"},
      {"SaveJpgFile on nothing", [&](Image& i) { i.SaveJpgFile(dir / "x.jpg", 75); },
       "<Image not open, Jpeg File Save failed>"},
      {"TextBox on nothing", [](Image& i) { i.TextBox(0, "x"); },
       "<Image not open, AddText  failed>"},
      {"jpeg is no extension we read", [&](Image& i) { i.OpenImageFile(dir / "photo.jpeg"); },
       "<Image format not understood, Image File Open failed>"},
      {"no extension", [&](Image& i) { i.OpenImageFile(dir / "photo"); },
       "<Image format not understood, Image File Open failed>"},
      {"a dot only at the start", [](Image& i) { i.OpenImageFile(".jpg"); },
       "<Image format not understood, Image File Open failed>"},
      {"missing JPEG", [&](Image& i) { i.OpenImageFile(dir / "none.jpg"); },
       "<File not found, Image File Open failed>"},
      {"missing BMP", [&](Image& i) { i.OpenImageFile(dir / "none.bmp"); },
       "<Could not open source file, Image File Open failed>"},
      {"missing GIF", [&](Image& i) { i.OpenImageFile(dir / "none.GIF"); },
       "<Could not open source file, Image File Open failed>"},
      {"Thumb of a missing source",
       [&](Image& i) { i.Thumb(dir / "none.jpg", 10, 10, dir / "t.jpg", 75); },
       "<Image not loaded, Jpeg thumb failed>"},
  };
  for (const auto& c : cases) {
    Image image;
    c.call(image);
    EXPECT_EQ(image.LastError(), c.lastError) << c.what;
  }
  // Neither the failed save nor the failed thumb may leave an output file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dir / "t.jpg"));
}

// The first error stays: a later successful open and Width call do not clear "<Image not loaded>".
TEST(ImageTest, LastErrorStaysUntilReplacedOrWritten) {
  ScratchFolder dir;
  writeFlatJpeg(dir / "a.jpg", 8, 8);
  Image image;
  image.Width();
  image.OpenImageFile(dir / "a.jpg");
  EXPECT_EQ(image.Width(), 8);
  EXPECT_EQ(image.LastError(), "<Image not loaded>");
  image.LastError(Variant("mine"));
  EXPECT_EQ(image.LastError(), "mine");
  // Setting a string replaces the text; a Variant of any other kind, here an integer, empties it.
  image.LastError(Variant(int32_t{5}));  // any other kind just empties it
  EXPECT_EQ(image.LastError(), "");
  image.GetPel(-1, 0);
  // A new failure replaces whatever text was there, even one set by the caller.
  EXPECT_EQ(image.LastError(), "<GetPel coord not in image, Image ChangeSize failed>");
}

// With a page attached and ErrorOutput on, each error is written HTML-escaped inside
// "<b>...</b><br>", so "<" and ">" arrive as entities.
TEST(ImageTest, ErrorsGoIntoThePageInPageForm) {
  ScratchFolder dir;
  auto page = std::make_shared<FakePage>(dir.path().string());
  Image image;
  Args args{Variant(ObjectRef(page))};
  image.invoke("OnStartPage", InvokeKind::Method, args);
  image.ChangeSize(1, 1);
  EXPECT_EQ(page->output, "<b>&lt;Image not loaded, Image ChangeSize failed&gt;</b><br>");

  page->output.clear();
  image.OpenImageFile("a\"b&<c>.png");
  // The name goes to MapPath exactly as given, quotes and ampersand included; only the page output
  // is escaped.
  EXPECT_EQ(page->mapped.back(), "a\"b&<c>.png");
  EXPECT_EQ(page->output, "<b>&lt;Image format not understood, Image File Open failed&gt;</b><br>");

  page->output.clear();
  // ErrorOutput(0) stops the writing to the page but LastError is still set.
  image.ErrorOutput(0);
  image.Width();
  EXPECT_EQ(page->output, "");
  EXPECT_EQ(image.LastError(), "<Image not loaded>");

  image.ErrorOutput(1);
  page->failMapping = true;
  image.OpenImageFile("x.jpg");
  EXPECT_EQ(image.LastError(), "<Could not map path, Image File Open failed>");
  // Here mapping fails yet returns a real path, and the open goes on to that path, giving "File
  // not found" instead of the mapping error.
  page->failText = dir / "missing.jpg";  // a failure that gives a text uses the text
  image.OpenImageFile("x.jpg");
  EXPECT_EQ(image.LastError(), "<File not found, Image File Open failed>");

  page->mapped.clear();
  image.PhysicalPath(1);  // names are used unchanged, even inside a page
  image.OpenImageFile(dir / "missing.jpg");
  EXPECT_TRUE(page->mapped.empty());

  // After OnEndPage the page is no longer written to.
  image.OnEndPage();
  page->output.clear();
  image.Width();
  EXPECT_EQ(page->output, "");

  Args none{Variant::nothing()};
  // OnStartPage with an argument that holds nothing throws instead of setting LastError.
  EXPECT_THROW(image.invoke("OnStartPage", InvokeKind::Method, none), AutomationError);
}

// The path on failure must be the empty string, not the "unchanged" placeholder, so MapPath always
// writes its output.
TEST(ImageTest, DirectoryPageMapsBelowItsRoot) {
  ScratchFolder dir;
  namespace fs = std::filesystem;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "sub");
  fs::create_directories(dir.path() / "outside");
  fs::create_directory_symlink("../outside", root / "out");
  fs::create_directory_symlink(dir.path() / "outside", root / "abs");
  fs::create_directory_symlink("sub", root / "in");
  fs::create_symlink("../outside/new.jpg", root / "new.jpg");  // dangling: writing creates it
  fs::create_symlink("loop", root / "loop");
  std::ostringstream out;
  DirectoryPageContext page(root, out);
  struct Case {
    const char* name;
    const char* mapped;  // below the root; null when the name does not map
  } cases[] = {
      {"/pics/a.jpg", "pics/a.jpg"},
      {"pics/../b.jpg", "b.jpg"},
      {"in/a.jpg", "sub/a.jpg"},  // a link that stays inside is followed
      {"out/../root/c.jpg", "c.jpg"},  // ".." after a link is the link target's parent
      {"../x.jpg", nullptr},
      {"/a/../../x.jpg", nullptr},
      {"a/../../x.jpg", nullptr},
      {"out/x.jpg", nullptr},
      {"abs/x.jpg", nullptr},
      {"out/new/folder/x.jpg", nullptr},
      {"new.jpg", nullptr},
      {"in/../out/x.jpg", nullptr},
      {"loop/x.jpg", nullptr},
  };
  for (const auto& c : cases) {
    std::string path = "unchanged";
    EXPECT_EQ(page.MapPath(c.name, path), c.mapped != nullptr) << c.name;
    EXPECT_EQ(path, c.mapped ? (root / c.mapped).string() : "") << c.name;
  }
  page.Write("<b>");
  EXPECT_EQ(out.str(), "<b>");

  // Through the object: nothing outside the root is read, written or made.
  writeFlatJpeg(dir / "outside/secret.jpg", 8, 8);
  writeFlatJpeg(root / "sub/a.jpg", 8, 8);
  auto context = std::make_shared<DirectoryPageContext>(root, out);
  Image image;
  image.setPageContext(context);
  image.ErrorOutput(0);
  image.OpenImageFile("out/secret.jpg");
  EXPECT_EQ(image.LastError(), "<Could not map path, Image File Open failed>");
  image.OpenImageFile("in/a.jpg");
  for (const char* name : {"out/made/x.jpg", "new.jpg", "abs/x.jpg"}) {
    image.SaveJpgFile(name, 75);
    EXPECT_EQ(image.LastError(), "<Could not map path, Jpeg File Save failed>") << name;
  }
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir.path() / "outside"), {}),
            std::vector<fs::path>{dir.path() / "outside/secret.jpg"});
  // A save through a link that stays inside writes to the link's target folder.
  image.SaveJpgFile("in/b.jpg", 75);
  EXPECT_TRUE(fs::is_regular_file(root / "sub/b.jpg"));
}

// Width, Height and channels come from the header alone; the raster stays null until a pixel is
// asked for.
TEST(ImageTest, OpenReadsOnlyTheHeaderAndDecodesOnDemand) {
  ScratchFolder dir;
  writeFlatJpeg(dir / "A.JPG", 64, 48);
  Image image;
  image.OpenImageFile(dir / "A.JPG");
  EXPECT_EQ(image.LastError(), "");
  EXPECT_EQ(image.Width(), 64);
  EXPECT_EQ(image.Height(), 48);
  EXPECT_EQ(image.channels(), 3);
  EXPECT_EQ(image.workingRaster(), nullptr);
  image.GetPel(0, 0);
  ASSERT_NE(image.workingRaster(), nullptr);
  EXPECT_EQ(image.workingRaster()->width(), 64);

  // Close drops the raster and the open file, so Width afterwards fails as on a new object.
  image.Close();
  EXPECT_EQ(image.workingRaster(), nullptr);
  image.Width();
  EXPECT_EQ(image.LastError(), "<Image not loaded>");
}

// With aspect kept, the box scale is the smaller ratio: 160 x 160 on 640 x 480 gives min(0.25,
// 0.333) = 0.25, so 160 x 120. A 0 side keeps the image's own size, so 0 x 60 is a 640 x 60 box
// giving 80 x 60. Without enlargement a side is capped at the source, so 2000 x 10 without aspect
// is 640 x 10.
TEST(ImageTest, ChangeSizeAspectAndEnlargement) {
  ScratchFolder dir;
  writeFlatJpeg(dir / "a.jpg", 640, 480);
  struct Case {
    int keepAspect, allowEnlarge, w, h, expectW, expectH;
  } cases[] = {
      {1, 0, 160, 160, 160, 120},    {1, 0, 0, 60, 80, 60},      {1, 0, 2000, 2000, 640, 480},
      {1, 0, 160, 0, 160, 120},  // 0 keeps the height: the box is 160 x 480, width wins
      {1, 0, 100, 100, 100, 75},     {0, 0, 100, 100, 100, 100}, {0, 0, 2000, 10, 640, 10},
      {1, 1, 1280, 1280, 1280, 960}, {0, 1, 700, 500, 700, 500}, {1, 0, 0, 0, 640, 480},
  };
  for (const auto& c : cases) {
    Image image;
    image.KeepAspect(c.keepAspect);
    image.AllowEnlarge(c.allowEnlarge);
    image.OpenImageFile(dir / "a.jpg");
    image.ChangeSize(c.w, c.h);
    EXPECT_EQ(image.LastError(), "");
    EXPECT_EQ(image.Width(), c.expectW) << c.w << "x" << c.h;
    EXPECT_EQ(image.Height(), c.expectH) << c.w << "x" << c.h;
    EXPECT_EQ(image.workingRaster()->width(), c.expectW);
    EXPECT_EQ(image.workingRaster()->height(), c.expectH);
  }
}

// A negative size fails with the out-of-memory text yet leaves the decoded image in place.
TEST(ImageTest, NegativeSizesFailAndKeepTheImage) {
  ScratchFolder dir;
  writeFlatJpeg(dir / "a.jpg", 64, 48);
  Image image;
  image.KeepAspect(0);
  image.OpenImageFile(dir / "a.jpg");
  image.ChangeSize(-10, 20);
  EXPECT_EQ(image.LastError(), "<Out of memory, Image ChangeSize failed>");
  EXPECT_EQ(image.Width(), 64);
  image.GetPel(63, 47);
  // A successful GetPel does not clear the earlier error text.
  EXPECT_EQ(image.LastError(), "<Out of memory, Image ChangeSize failed>");  // still readable
}

// Crop corners are inclusive, so (0,0)-(9,9) is 10 wide; in the 20 x 20 resize it is all red. The
// next ChangeSize resamples the 40 x 40 source, not the crop, so (4, 4) of the 5 x 5 result is in
// the white quarter.
TEST(ImageTest, ResamplingReadsTheSourceAgain) {
  ScratchFolder dir;
  testing::writeBytes(dir / "q.bmp",
                      makeBmp(40, 40, [](int x, int y) { return quarters(x, y, 40, 40); }));
  Image image;
  image.OpenImageFile(dir / "q.bmp");
  image.ChangeSize(20, 20);
  image.Crop(0, 0, 9, 9);  // only the red quarter is left
  EXPECT_EQ(image.Width(), 10);
  EXPECT_EQ(image.GetPel(9, 9), 0xFF0000);
  image.ChangeSize(5, 5);  // resamples the 40 x 40 source: the crop is lost
  EXPECT_EQ(image.Width(), 5);
  EXPECT_EQ(image.GetPel(4, 4), 0xFFFFFF);

  // A crop before the first resize survives it, since that raster becomes the source.
  Image first;
  first.OpenImageFile(dir / "q.bmp");
  first.Crop(20, 20, 39, 39);
  first.ChangeSize(10, 10);
  first.ChangeSize(5, 5);
  EXPECT_EQ(first.GetPel(0, 0), 0xFFFFFF);
  EXPECT_EQ(first.LastError(), "");
}

// Example: (10,10)-(19,29) is 10 x 20, and its corner (10,10) lies in the red quarter since x < 20
// and y < 15. Corners given in reverse order name the same rectangle. A corner past the last
// column or row, or a negative one, fails with the CopyCrop text and leaves the 40 x 30 image.
TEST(ImageTest, CropRectangles) {
  ScratchFolder dir;
  testing::writeBytes(dir / "q.bmp",
                      makeBmp(40, 30, [](int x, int y) { return quarters(x, y, 40, 30); }));
  struct Case {
    int x, y, dx, dy;
    int w, h;  // 0: fails
    int32_t topLeft;
  } cases[] = {
      {10, 10, 19, 29, 10, 20, 0xFF0000},
      {0, 0, 39, 29, 40, 30, 0xFF0000},
      {39, 29, 20, 15, 20, 15, 0xFFFFFF},  // given backwards: the same rectangle
      {0, 0, 40, 29, 0, 0, 0},
      {0, 0, 39, 30, 0, 0, 0},
      {-1, 0, 10, 10, 0, 0, 0},
      {0, 0, INT32_MAX, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Image image;
    image.OpenImageFile(dir / "q.bmp");
    image.Crop(c.x, c.y, c.dx, c.dy);
    if (c.w == 0) {
      EXPECT_EQ(image.LastError(),
                "<Image CopyCrop Rects not the same size, Image ChangeSize failed>")
          << c.x << "," << c.y << "," << c.dx << "," << c.dy;
      EXPECT_EQ(image.Width(), 40);
      continue;
    }
    EXPECT_EQ(image.LastError(), "");
    EXPECT_EQ(image.Width(), c.w);
    EXPECT_EQ(image.Height(), c.h);
    EXPECT_EQ(image.GetPel(0, 0), c.topLeft);
  }
}

// GetPel returns 0xRRGGBB; through invoke the value is also written back into the third argument,
// replacing the 7 given.
TEST(ImageTest, GetPelReadsRedGreenBlue) {
  ScratchFolder dir;
  testing::writeBytes(dir / "q.bmp",
                      makeBmp(4, 2, [](int x, int y) { return quarters(x, y, 4, 2); }));
  Image image;
  image.OpenImageFile(dir / "q.bmp");
  EXPECT_EQ(image.GetPel(0, 0), 0xFF0000);
  EXPECT_EQ(image.GetPel(3, 0), 0x00FF00);
  EXPECT_EQ(image.GetPel(0, 1), 0x0000FF);
  Args args{Variant(int32_t{3}), Variant(int32_t{1}), Variant(int32_t{7})};
  EXPECT_EQ(image.invoke("GetPel", InvokeKind::Method, args), Variant(int32_t{0xFFFFFF}));
  EXPECT_EQ(args[2], Variant(int32_t{0xFFFFFF}));
  // Each point is one step outside on one axis; the error text is reset each time so that every
  // point must set it again.
  for (auto [x, y] : {std::pair{4, 0}, {0, 2}, {-1, 0}, {0, -1}}) {
    image.LastError(Variant());
    EXPECT_EQ(image.GetPel(x, y), 0);
    EXPECT_EQ(image.LastError(), "<GetPel coord not in image, Image ChangeSize failed>");
  }
}

// A grey JPEG keeps one channel through decode, resize and save; the tolerance of 1 allows JPEG
// rounding.
TEST(ImageTest, GreyStaysOneChannel) {
  ScratchFolder dir;
  testing::writeTestJpeg(
      dir / "g.jpg", 16, 8, 1, JCS_GRAYSCALE, [](int, int) { return std::vector<uint8_t>{100}; },
      100);
  Image image;
  image.OpenImageFile(dir / "g.jpg");
  EXPECT_EQ(image.channels(), 1);
  // A grey pixel reads as equal red, green and blue.
  const int32_t pel = image.GetPel(15, 7);
  EXPECT_EQ(pel, (pel & 0xFF) * 0x010101);
  EXPECT_NEAR(pel & 0xFF, 100, 1);
  image.ChangeSize(8, 4);
  EXPECT_EQ(image.channels(), 1);
  image.SaveJpgFile(dir / "out.jpg", 80);
  EXPECT_EQ(image.LastError(), "");
  EXPECT_EQ(testing::readJpegInfo(dir / "out.jpg").components, 1);
  EXPECT_EQ(testing::readJpegInfo(dir / "out.jpg").width, 8);
}

// Four components are reported before decoding; the decode converts CMYK, after which the same
// image reports three channels and saves as a three-component JPEG.
TEST(ImageTest, CmykIsConvertedOnDecode) {
  ScratchFolder dir;
  testing::writeTestJpeg(
      dir / "c.jpg", 16, 16, 4, JCS_CMYK,
      [](int, int) {
        return std::vector<uint8_t>{255, 255, 255, 255};
      },
      100);
  Image image;
  image.OpenImageFile(dir / "c.jpg");
  EXPECT_EQ(image.channels(), 4);
  EXPECT_EQ(image.GetPel(3, 3), 0xFEFEFE);
  EXPECT_EQ(image.channels(), 3);
  image.SaveJpgFile(dir / "out.jpg", 0);
  EXPECT_EQ(testing::readJpegInfo(dir / "out.jpg").components, 3);
}

// Two components fall outside the JPEG open's accepted counts of 1, 3 and 4, and the failed open
// leaves nothing loaded.
TEST(ImageTest, ComponentCountsWeDoNotRead) {
  ScratchFolder dir;
  testing::writeTestJpeg(dir / "two.jpg", 8, 8, 2, JCS_UNKNOWN, [](int, int) {
    return std::vector<uint8_t>{1, 2};
  });
  Image image;
  image.OpenImageFile(dir / "two.jpg");
  EXPECT_EQ(image.LastError(), "<Input color depth not supported, Image File Open failed>");
  image.Width();
  EXPECT_EQ(image.LastError(), "<Image not loaded>");
}

// Saving the same image at different qualities compares the output bytes: q0 must equal q75 and
// q500 must equal q100.
TEST(ImageTest, SaveQualityAndFolders) {
  ScratchFolder dir;
  testing::writeTestJpeg(dir / "a.jpg", 32, 32, 3, JCS_RGB, [](int x, int y) {
    return std::vector<uint8_t>{uint8_t(x * 8), uint8_t(y * 8), uint8_t((x ^ y) * 8)};
  });
  Image image;
  image.OpenImageFile(dir / "a.jpg");
  for (int q : {0, 75, 100, 500, -3})
    image.SaveJpgFile(dir / ("q" + std::to_string(q) + ".jpg"), q);
  EXPECT_EQ(image.LastError(), "");
  // 0 leaves libjpeg's default quality, 75; values outside 1 to 100 are limited.
  EXPECT_EQ(testing::readBytes(dir / "q0.jpg"), testing::readBytes(dir / "q75.jpg"));
  EXPECT_NE(testing::readBytes(dir / "q100.jpg"), testing::readBytes(dir / "q75.jpg"));
  EXPECT_EQ(testing::readBytes(dir / "q500.jpg"), testing::readBytes(dir / "q100.jpg"));
  EXPECT_EQ(testing::readBytes(dir / "q-3.jpg").size() < testing::readBytes(dir / "q75.jpg").size(),
            true);

  // Missing folders on the way to the file are created.
  image.SaveJpgFile(dir / "new/deeper/out.jpg", 75);
  EXPECT_EQ(image.LastError(), "");
  EXPECT_EQ(testing::readJpegInfo(dir / "new/deeper/out.jpg").width, 32);

  // Folders are made even when nothing is open; the file is not.
  Image empty;
  empty.SaveJpgFile(dir / "made/out.jpg", 75);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "made"));
  EXPECT_FALSE(std::filesystem::exists(dir / "made/out.jpg"));
  EXPECT_EQ(empty.LastError(), "<Image not open, Jpeg File Save failed>");

  // Passing a folder as the destination fails at opening the output.
  image.SaveJpgFile(dir.path().string(), 75);  // a folder cannot be opened as a file
  EXPECT_EQ(image.LastError(), "<Could not open output jpeg file, Jpeg File Save failed>");
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The limit is passed to a child process so that the save fails partway; 1000 bytes, half the size
// and 100 bytes short of it cover a failure on the first, a middle and the last write. Each time
// the old file must survive byte for byte and no extra name may remain.
TEST(ImageTest, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  ScratchFolder dir;
  // Noise makes a JPEG of tens of kilobytes, which libjpeg writes in many pieces.
  testing::writeTestJpeg(dir / "big.jpg", 256, 256, 3, JCS_RGB, [](int x, int y) {
    // Mixing both coordinates gives uneven bytes that compress poorly, so the output is large
    // enough to need many writes.
    const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u);
    return std::vector<uint8_t>{uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)};
  });
  writeFlatJpeg(dir / "out.jpg", 16, 16);
  ::chmod((dir / "out.jpg").c_str(), 0640);
  const auto old = testing::readBytes(dir / "out.jpg");
  Image image;
  image.OpenImageFile(dir / "big.jpg");
  // The same image at the same quality gives the byte count used for the limits below.
  image.SaveJpgFile(dir / "whole.jpg", 95);  // what the saves below would write
  const size_t whole = testing::readBytes(dir / "whole.jpg").size();
  ASSERT_GT(whole, 20000u);

  struct Case {
    const char* name;
    rlim_t limit;
  } cases[] = {
      {"the disk fills at the start", 1000},
      {"the disk fills in the middle", whole / 2},
      {"the disk fills in the last piece", whole - 100},
  };
  for (const auto& c : cases) {
    const std::string lastError = testing::inChildProcess(c.limit, [&] {
      Image child;
      child.OpenImageFile(dir / "big.jpg");
      child.SaveJpgFile(dir / "out.jpg", 95);
      return child.LastError();
    });
    EXPECT_EQ(lastError, "<Output file write error --- out of disk space?, Jpeg File Save failed>")
        << c.name;
    EXPECT_EQ(testing::readBytes(dir / "out.jpg"), old) << c.name;
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"big.jpg", "out.jpg", "whole.jpg"}))
        << c.name;
  }

  // A save that goes through replaces the file whole and keeps its permissions.
  image.SaveJpgFile(dir / "out.jpg", 95);
  EXPECT_EQ(image.LastError(), "");
  EXPECT_EQ(testing::readBytes(dir / "out.jpg"), testing::readBytes(dir / "whole.jpg"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"big.jpg", "out.jpg", "whole.jpg"}));
}

// Thumb fits each source inside a 160 x 120 box: 640 x 480 scales by 0.25 to 160 x 120, and 480 x
// 640 by min(0.333, 0.1875) to 90 x 120.
TEST(ImageTest, ThumbSizesAndExistingDestinations) {
  ScratchFolder dir;
  writeFlatJpeg(dir / "wide.jpg", 640, 480);
  writeFlatJpeg(dir / "tall.jpg", 480, 640);
  struct Case {
    const char* source;
    int w, h;
  } cases[] = {{"wide.jpg", 160, 120}, {"tall.jpg", 90, 120}};
  for (const auto& c : cases) {
    Image image;
    image.Thumb(dir / c.source, 160, 120, dir / ("t_" + std::string(c.source)), 75);
    EXPECT_EQ(image.LastError(), "");
    const auto info = testing::readJpegInfo(dir / ("t_" + std::string(c.source)));
    EXPECT_EQ(info.width, c.w) << c.source;
    EXPECT_EQ(info.height, c.h) << c.source;
    image.Width();
    EXPECT_EQ(image.LastError(), "<Image not loaded>");  // Thumb leaves nothing open
  }

  // An existing destination: nothing happens, and the open image stays.
  Image image;
  image.OpenImageFile(dir / "tall.jpg");
  const auto before = testing::readBytes(dir / "t_wide.jpg");
  // When the destination already exists, as a file or as a folder, Thumb does nothing and reports
  // no error, and the image already open stays open.
  image.Thumb(dir / "wide.jpg", 10, 10, dir / "t_wide.jpg", 75);
  EXPECT_EQ(testing::readBytes(dir / "t_wide.jpg"), before);
  EXPECT_EQ(image.Width(), 480);
  image.Thumb(dir / "wide.jpg", 10, 10, dir.path().string(), 75);  // a folder counts too
  EXPECT_EQ(image.Width(), 480);
  EXPECT_EQ(image.LastError(), "");
}

// Four threads write the same thumbnail into a folder that does not yet exist; each must finish
// with no error and the result must be a valid 80 wide JPEG.
TEST(ImageTest, ConcurrentThumbsOfOneFileMakeIt) {
  ScratchFolder dir;
  writeFlatJpeg(dir / "a.jpg", 320, 240);
  std::vector<std::thread> threads;
  std::vector<std::string> errors(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      Image image;
      image.Thumb(dir / "a.jpg", 80, 60, dir / "t/a.jpg", 75);
      errors[i] = image.LastError();
    });
  }
  for (auto& t : threads)
    t.join();
  for (const auto& e : errors)
    EXPECT_EQ(e, "");
  EXPECT_EQ(testing::readJpegInfo(dir / "t/a.jpg").width, 80);
}

// Column positions are 5, (200 - 40) / 2 = 80 and 200 - 40 - 5 = 155; rows are 5, (100 - 20) / 2 =
// 40 and 100 - 20 - 5 = 75. Out-of-range values still land on the grid: -1 gives the top-right
// place, -2 top-centre and 9 bottom-left.
TEST(ImageTest, TextBoxPlacesOnAThreeByThreeGrid) {
  // 200 x 100 image, 40 x 20 box, margin 5.
  struct Case {
    int pos, x, y;
  } cases[] = {{0, 5, 5},
               {1, 80, 5},
               {2, 155, 5},
               {3, 5, 40},
               {4, 80, 40},
               {5, 155, 40},
               {6, 5, 75},
               {7, 80, 75},
               {8, 155, 75},
               {-1, 155, 5},  // remainders are signed: -2 %
                              // 3 is -2, -3 % 3 is 0
               {-2, 80, 5},
               {9, 5, 75}};
  for (const auto& c : cases) {
    const BoxPlace p = textBoxPlace(c.pos, 200, 100, 40, 20, 5);
    EXPECT_EQ(p.x, c.x) << c.pos;
    EXPECT_EQ(p.y, c.y) << c.pos;
  }
}

}  // namespace
}  // namespace sw
