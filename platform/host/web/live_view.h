// Every camera's live picture on the host's pages: the always-on cameras' frames from the camera
// service, passed on as the camera sent them (an MJPEG camera's JPEG is never encoded again),
// at most the frames a second each viewer asks for; for the other cameras their newest picture
// and its time, and for each camera its last set.
//
// Routes (signed in):
//   GET /api/cameras                    every camera: always-on or not, its stream's state, its
//                                       newest picture and its last set
//   GET /api/cameras/live?camera=C&fps=N  camera C's live picture, multipart/x-mixed-replace
//                                       (an <img> shows it)
//   GET /api/cameras/grid?fps=N         every always-on camera's live picture on one connection
//                                       (a browser opens at most six to a host), multipart/mixed,
//                                       each part naming its camera in X-Camera (percent-encoded)
//                                       and its frame's time in X-Frame-Time (µs, monotonic)
// N is 1 to 10, 5 when not given. One puller asks the service for the newest frames of every
// camera watched, at the pace of the fastest viewer, in one call; each viewer gets a camera's
// frame when its own interval has passed since the last it got (by the frames' times) and it
// has taken what it was sent before. A stream ends when its client goes or the host stops.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/host/web/host_services.h"
#include "platform/host/web/web_router.h"

namespace sw::web {

struct LiveBounds {
  int defaultFps = 5;
  int maxFps = 10;
  size_t maxViewers = 32;                        // live streams open at once
  size_t maxBacklog = size_t{4} << 20;           // bytes a grid viewer may leave untaken
  std::chrono::milliseconds serviceBound{2000};  // a call to the service
  std::chrono::milliseconds idlePull{1000};      // the puller's pace while the service is away
};

// The figures of the live view, for its tests and benchmarks.
struct LiveFigures {
  uint64_t pulls = 0;       // calls for frames to the service
  uint64_t framesSent = 0;  // frames written to viewers
  uint64_t refused = 0;     // viewers turned away at the cap
};

class LiveView {
 public:
  LiveView(HostServices& services, WebRouter& router, std::filesystem::path home,
           LiveBounds bounds = {});
  ~LiveView();
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  // The host is stopping: every live stream ends.
  void closeStreams();
  const LiveFigures& figures() const;
  size_t viewers() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sw::web
