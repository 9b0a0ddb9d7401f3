/*
 * Checks the pixmill script layer against a real Image: word splitting, a run of calls with their
 * printed values, which failures print a message, and a page root that maps names and prints
 * reports. The registration tests write class keys into a scratch registry file named by
 * SNAPWATCH_CLASSES, then check the class factory and its live-object count.
 */
#include "image_library/pixmill_script.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sstream>

#include "common/class_registry.h"
#include "image_library/image.h"
#include "image_library/test_images.h"
#include "platform/broker/inproc_server.h"

namespace sw {
namespace {

using testing::ScratchFolder;

// Tabs count as blanks, an empty quoted argument stays as an empty word, and a line of nothing
// gives no words at all.
TEST(PixmillScriptTest, SplitsWordsAndQuotes) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"OpenImageFile a.jpg", {"OpenImageFile", "a.jpg"}},
      {"  Crop\t1 2  3 4 ", {"Crop", "1", "2", "3", "4"}},
      {"TextBox 4 \"two words\"", {"TextBox", "4", "two words"}},
      {"TextBox 4 \"say \"\"hi\"\"\"", {"TextBox", "4", "say \"hi\""}},
      {"LastError = \"\"", {"LastError", "=", ""}},
      {"a\"b c\"d", {"ab cd"}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(splitScriptLine(c.line), c.words) << c.line;
  EXPECT_FALSE(splitScriptLine("TextBox 4 \"open"));
}

TEST(PixmillScriptTest, RunsMembersAndPrintsValues) {
  ScratchFolder dir;
  testing::writeFlatJpeg(dir / "in.jpg", 640, 480);
  Image image;
  std::ostringstream out, err;
  PixmillScript script(image, out, err);
  // Member names match whatever their case. After changesize 160 0 the height is expected to read
  // 120, that is 480 × 160 / 640.
  const std::string lines[] = {
      "# a comment",
      "",
      "OpenImageFile \"" + dir / "in.jpg" + "\"",
      "width",
      "changesize 160 0",
      "Width",
      "HEIGHT",
      "KeepAspect = 256",
      "KeepAspect",
      "SaveJpgFile \"" + dir / "out.jpg" + "\" 75",
      "GetPel 0 0",
      "ChNewLine a b 1 2",
      "LastError",
  };
  for (const auto& l : lines)
    EXPECT_TRUE(script.runLine(l)) << l;
  EXPECT_EQ(err.str(), "");
  const std::string pel = std::to_string(image.GetPel(0, 0));
  // Only getters and members that give a value add lines; the put and the calls that open, resize
  // and save print nothing.
  EXPECT_EQ(out.str(), "640\n160\n120\n0\n" + pel + "\n\n");
  EXPECT_EQ(testing::readJpegInfo(dir / "out.jpg").width, 160);
  EXPECT_FALSE(script.anyFailure());
}

TEST(PixmillScriptTest, FailuresAreCounted) {
  struct Case {
    const char* line;
    bool message;  // a message on standard error (else the failure is in LastError)
  } cases[] = {
      {"Width", false},           {"Frobnicate 1 2", true}, {"TextBox 4 \"open", true},
      {"KeepAspect = 1 2", true}, {"ChangeSize x y", true}, {"ChangeSize", true},
  };
  // Each case gets a fresh image and script, so its failure cannot come from an earlier line.
  // "Width" with nothing open fails only through the failure count.
  for (const auto& c : cases) {
    Image image;
    std::ostringstream out, err;
    PixmillScript script(image, out, err);
    EXPECT_FALSE(script.runLine(c.line)) << c.line;
    EXPECT_TRUE(script.anyFailure());
    EXPECT_EQ(!err.str().empty(), c.message) << c.line << ": " << err.str();
    EXPECT_TRUE(script.runLine("Close"));  // later lines still run
  }
}

TEST(PixmillScriptTest, PageRootMapsNamesAndPrintsReports) {
  ScratchFolder dir;
  testing::writeFlatJpeg(dir / "in.jpg", 64, 48);
  auto image = std::make_shared<Image>();
  std::ostringstream out, err;
  image->setPageContext(std::make_shared<DirectoryPageContext>(dir.path(), out));
  PixmillScript script(*image, out, err);
  // A leading "/" maps below the page root. The 64×48 picture fitted into 32×32 is expected to
  // come out 32 wide.
  EXPECT_TRUE(script.runLine("Thumb /in.jpg 32 32 /thumbs/in.jpg 75"));
  EXPECT_EQ(testing::readJpegInfo(dir / "thumbs/in.jpg").width, 32);
  // ".." climbs above the root, so MapPath refuses it, and the report reaches out with its angle
  // brackets escaped.
  EXPECT_FALSE(script.runLine("OpenImageFile ../in.jpg"));
  EXPECT_EQ(out.str(), "<b>&lt;Could not map path, Image File Open failed&gt;</b><br>");
}

TEST(RegistrationTest, WritesAndRemovesTheClassKeys) {
  ScratchFolder dir;
  const std::string file = dir / "classes.reg";
  ::setenv("SNAPWATCH_CLASSES", file.c_str(), 1);
  ClassRegistry registry(file);
  // An unrelated key written first must survive both registration and unregistration.
  registry.write({{"CLSID/{other}", "@", "Another class"}});
  ASSERT_EQ(DllRegisterServer(), kInprocOk);

  const std::string key = std::string("CLSID/") + Image::kClassId;
  struct Case {
    std::string key, name, value;
  } cases[] = {
      {"Pixmill.Image.1", "@", "Image Class"},
      {"Pixmill.Image.1", "CLSID", Image::kClassId},
      {"Pixmill.Image", "@", "Image Class"},
      {"Pixmill.Image", "CLSID", Image::kClassId},
      {"Pixmill.Image", "CurVer", "Pixmill.Image.1"},
      {key, "@", "Image Class"},
      {key, "ProgID", "Pixmill.Image.1"},
      {key, "VersionIndependentProgID", "Pixmill.Image"},
      {key + "/InprocServer32", "ThreadingModel", "Apartment"},
      {key + "/TypeLib", "@", Image::kTypeLibId},
  };
  for (const auto& c : cases)
    EXPECT_EQ(registry.value(c.key, c.name), c.value) << c.key << " " << c.name;
  EXPECT_TRUE(registry.value(key + "/Programmable").has_value());

  // The server is this very library, found by its own path.
  Dl_info info{};
  // dladdr gives the path of the loaded object holding DllRegisterServer. Comparing canonical
  // paths ignores links and relative parts.
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info));
  const auto entry = registry.resolve("Pixmill.Image");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->kind, ClassEntry::Kind::InprocServer);
  EXPECT_EQ(std::filesystem::canonical(entry->server), std::filesystem::canonical(info.dli_fname));
  EXPECT_EQ(entry->server.filename(), "libpixmill.so");

  ASSERT_EQ(DllUnregisterServer(), kInprocOk);
  EXPECT_FALSE(registry.value("Pixmill.Image.1", "CLSID"));
  EXPECT_FALSE(registry.value("Pixmill.Image", "CurVer"));
  EXPECT_FALSE(registry.value(key + "/InprocServer32"));
  EXPECT_EQ(registry.value("CLSID/{other}"), "Another class");
  ::unsetenv("SNAPWATCH_CLASSES");
}

TEST(RegistrationTest, ClassFactory) {
  ObjectRef object;
  std::string reason;
  // A class id this library does not serve gives ClassNotAvailable and leaves the object null.
  EXPECT_EQ(DllGetClassObject("{00000000-0000-0000-0000-000000000000}", &object, &reason),
            kInprocClassNotAvailable);
  EXPECT_EQ(object, nullptr);
  const int before = Image::liveObjects();
  // The lower-case id is still accepted, so the id match ignores ASCII case.
  ASSERT_EQ(DllGetClassObject(toLowerAscii(Image::kClassId).c_str(), &object, &reason), kInprocOk);
  EXPECT_EQ(Image::liveObjects(), before + 1);
  EXPECT_EQ(getProperty(object, "KeepAspect"), Variant(int32_t{1}));
  EXPECT_EQ(DllCanUnloadNow(), kInprocFalse);
  object.reset();
  // Unloading is allowed again only if no object was alive before this test made its own.
  EXPECT_EQ(DllCanUnloadNow(), before == 0 ? kInprocOk : kInprocFalse);
}

}  // namespace
}  // namespace sw
