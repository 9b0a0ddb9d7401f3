#include "platform/host/mqtt/image_feed.h"

#include <gtest/gtest.h>

namespace sw::mqtt {
namespace {

using Paths = std::vector<std::filesystem::path>;
const std::filesystem::path a = "/c/Porch_2026-07-01_14-05-09.jpg";
const std::filesystem::path b = "/c/Porch_2026-07-01_14-05-10a.jpg";
const std::filesystem::path c = "/c/Porch_2026-07-01_14-05-11b.jpg";

TEST(ImageFeed, WithoutCaptionsEveryWriteIsAPicture) {
  ImageFeed feed;
  EXPECT_EQ(feed.written(a, Captions::Off), a);
  EXPECT_EQ(feed.written(b, Captions::Off), b);
  EXPECT_EQ(feed.settingsWritten(b, Watched::Yes), Paths{});
}

TEST(ImageFeed, WithCaptionsTheSecondWriteIsThePicture) {
  ImageFeed feed;
  // Raw capture, then the captioned picture over it, image after image.
  EXPECT_EQ(feed.written(a, Captions::On), std::nullopt);
  EXPECT_EQ(feed.written(a, Captions::On), a);
  EXPECT_EQ(feed.written(b, Captions::On), std::nullopt);
  EXPECT_EQ(feed.written(b, Captions::On), b);
  EXPECT_EQ(feed.settingsWritten(b, Watched::Yes), Paths{});
  // Written again later: its new content is a picture too.
  EXPECT_EQ(feed.written(a, Captions::On), a);
}

TEST(ImageFeed, TheSetsEndFinishesWhatACaptionLeftWaiting) {
  ImageFeed feed;
  EXPECT_EQ(feed.written(a, Captions::On), std::nullopt);  // its caption failed
  EXPECT_EQ(feed.written(b, Captions::On), std::nullopt);
  EXPECT_EQ(feed.written(b, Captions::On), b);
  EXPECT_EQ(feed.written(c, Captions::On), std::nullopt);  // its caption failed too
  EXPECT_EQ(feed.settingsWritten(c, Watched::Yes), (Paths{a, c}));
  EXPECT_EQ(feed.settingsWritten(c, Watched::Yes), Paths{});
}

TEST(ImageFeed, TheLastPictureOfAFolderNotWatchedComesFromItsRecord) {
  ImageFeed feed;
  EXPECT_EQ(feed.settingsWritten(a, Watched::No), Paths{a});
  EXPECT_EQ(feed.settingsWritten(a, Watched::No), Paths{});
  EXPECT_EQ(feed.settingsWritten("", Watched::No), Paths{});
  // In a watched folder its own writes tell, however late they are read.
  EXPECT_EQ(feed.settingsWritten(b, Watched::Yes), Paths{});
}

}  // namespace
}  // namespace sw::mqtt
