#include "platform/capture/url_redaction.h"

#include <gtest/gtest.h>

namespace sw::capture {
namespace {

TEST(RedactUrl, SecretsAreHiddenTheRestKept) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"rtsp://admin:s3cret@192.168.1.20:554/Streaming/101", "rtsp://***@192.168.1.20:554/Streaming/101"},
      {"rtsp://admin@cam/live", "rtsp://***@cam/live"},
      {"http://cam:8080/video.mjpg", "http://cam:8080/video.mjpg"},
      {"http://u:p@ss@cam/x", "http://***@cam/x"},            // an "@" in the password
      {"http://u:pa/ss@cam/x", "http://***@cam/x"},           // an unencoded "/" in it
      {"http://cam/videostream.cgi?user=admin&pwd=s3cret&rate=0",
       "http://cam/videostream.cgi?user=***&pwd=***&rate=0"},
      {"http://cam/snap.cgi?PASSWORD=x;Token=y#top", "http://cam/snap.cgi?PASSWORD=***;Token=***#top"},
      {"http://cam/snap.cgi?username", "http://cam/snap.cgi?username"},  // a key without value
      {"http://cam/mail@home/img?x=1", "http://***@home/img?x=1"},  // the safe side
      {"file:/srv/clips/porch.mkv", "file:/srv/clips/porch.mkv"},
      {"/srv/clips/porch.mkv", "/srv/clips/porch.mkv"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(redactUrl(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace sw::capture
