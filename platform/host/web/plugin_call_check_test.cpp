/*
 * Tests isMemberName and refusedCall through tables: plain member names; TakePicture counts given
 * as integers, doubles and strings under either letter case; and MakeThumb paths in a temporary
 * home with a capture folder, a thumbnail folder, and a link inside it that points at a script.
 */
#include "platform/host/web/plugin_call_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/host/temp_home_for_test.h"

namespace sw::web {
namespace {

TEST(PluginCallCheck, MemberNamesArePlainNames) {
  for (const char* good : {"Version", "TakePicture", "name", "gnStatus", "A1_b2"})
    EXPECT_TRUE(isMemberName(good)) << good;
  // Refused are: an empty name, an embedded NUL (built with an explicit length of 9), a trailing
  // space, a leading digit or "_", a dot, a non-ASCII letter, and 65 characters, one past the
  // limit.
  for (const std::string bad :
       {std::string(""), std::string("Version\0x", 9), std::string("Version "), std::string("1st"),
        std::string("_x"), std::string("Take.Picture"), std::string("Caf\xC3\xA9"),
        std::string(65, 'a')})
    EXPECT_FALSE(isMemberName(bad)) << bad;
  // refusedCall refuses the NUL name as well, before any member-specific check.
  EXPECT_TRUE(refusedCall(std::string("Version\0x", 9), {}, {}).has_value());
}

TEST(PluginCallCheck, TakePictureTakesTheCountOfEveryOtherPath) {
  const struct {
    Args args;
    bool refused;
  } cases[] = {
      {{}, false},
      {{"Outside Porch Cam"}, false},
      {{"Outside Porch Cam", Variant()}, false},
      {{"Outside Porch Cam", int32_t{0}}, false},
      {{"Outside Porch Cam", int32_t{100}}, false},
      {{"Outside Porch Cam", "3"}, false},
      {{"Outside Porch Cam", int32_t{101}}, true},
      {{"Outside Porch Cam", int32_t{32767}}, true},
      {{"Outside Porch Cam", int32_t{-1}}, true},
      {{"Outside Porch Cam", 2.5}, true},
      {{"Outside Porch Cam", "32767"}, true},
      {{"Outside Porch Cam", "many"}, true},
  };
  for (const auto& c : cases) {
    // Member names are compared without regard to case. Other members, such as SwitchCamera, pass
    // even with an out-of-range second argument.
    for (const char* member : {"TakePicture", "takepicture"}) {
      EXPECT_EQ(refusedCall(member, c.args, {}).has_value(), c.refused)
          << member << " " << (c.args.size() > 1 ? c.args[1].toText() : "");
    }
  }
  // Other members take their arguments as they are.
  EXPECT_FALSE(refusedCall("SwitchCamera", {"x", int32_t{32767}}, {}).has_value());
}

TEST(PluginCallCheck, MakeThumbReadsAndWritesInThePictureAndThumbnailFoldersOnly) {
  TempHomeForTest home;
  const auto capture = home.path() / "html" / "Capture";
  const auto thumbs = home.path() / "data" / "thumbs";
  std::filesystem::create_directories(thumbs / "k");
  std::filesystem::create_directories(capture);
  std::ofstream(capture / "Porch_2026-01-02_12-00-00.jpg") << "jpeg";
  std::filesystem::create_directories(home.path() / "scripts");
  std::ofstream(home.path() / "scripts" / "post.sh") << "#!/bin/sh";
  // A link inside the thumbnail folder that points out to the script; writing through it is
  // refused.
  std::filesystem::create_symlink(home.path() / "scripts" / "post.sh", thumbs / "k" / "link.jpg");
  const CallFolders folders{{capture}, thumbs};
  const std::string picture = (capture / "Porch_2026-01-02_12-00-00.jpg").string();
  // Builds MakeThumb arguments: source, target, then four numbers the check does not look at.
  const auto thumb = [](Variant source, Variant target) {
    return Args{std::move(source), std::move(target), int16_t{0},
                int16_t{3},        int16_t{6},        int16_t{8}};
  };
  const struct {
    Args args;
    bool refused;
  } cases[] = {
      {thumb(picture, (thumbs / "k" / "new.jpg").string()), false},
      {thumb(picture, (capture / "small.jpg").string()), false},
      {thumb(picture, (home.path() / "scripts" / "post.sh").string()), true},  // over a script
      {thumb(picture, "/etc/snapwatch.jpg"), true},
      {thumb(picture, (thumbs / "k" / "link.jpg").string()), true},  // through a link
      {thumb(picture, (thumbs / ".." / "api-token").string()), true},
      {thumb(picture, "new.jpg"), true},  // a relative name: the plug-in's own folder
      {thumb((home.path() / "scripts" / "post.sh").string(), (thumbs / "k" / "a.jpg").string()),
       true},
      {thumb("/etc/passwd", (thumbs / "k" / "a.jpg").string()), true},
      {thumb(int32_t{5}, (thumbs / "k" / "a.jpg").string()), true},
      {{}, true},
  };
  // A new file in a thumbnail subfolder or in the capture folder is accepted. Relative names, ".."
  // paths, outside files, a non-string source and an empty argument list are refused.
  for (const auto& c : cases) {
    EXPECT_EQ(refusedCall("MakeThumb", c.args, folders).has_value(), c.refused)
        << (c.args.size() > 1 ? c.args[0].toText() + " -> " + c.args[1].toText() : "");
  }
}

}  // namespace
}  // namespace sw::web
