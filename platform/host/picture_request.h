// The most pictures one request may ask of the plug-in, by whatever path it comes (the API's
// pictures and calls, `ctl`, MQTT, the console): a set of more ties the camera up for as long
// as it takes, and the plug-in's own limit (32767) is hours of it.
#pragma once

namespace sw {

inline constexpr int kMaxPicturesPerRequest = 100;

}  // namespace sw
