#include "platform/capture/v4l2_device.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/automation_error.h"
#include "platform/capture/channel_table.h"
#include "platform/capture/jpeg_decode.h"
#include "platform/capture/jpeg_file.h"
#include "platform/capture/video_standards.h"

namespace sw::capture {
namespace {

// FineTune: steps of 62.5 kHz (the tuner's own unit), at most half a channel either way.
constexpr int32_t kFineTuneLimit = 48;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool named(const VideoInput& in, std::initializer_list<const char*> words) {
  const std::string n = lower(in.name);
  for (const char* w : words)
    if (n.find(w) != std::string::npos) return true;
  return false;
}
bool composite(const VideoInput& in) {
  return named(in, {"composite", "cvbs"});
}
bool svideo(const VideoInput& in) {
  return named(in, {"s-video", "svideo", "s video", "y/c"});
}

std::string text(const uint8_t* bytes, size_t size) {
  const auto* c = reinterpret_cast<const char*>(bytes);
  return std::string(c, strnlen(c, size));
}

std::string fourccText(uint32_t f) {
  std::string s;
  for (int i = 0; i < 4; ++i)
    s.push_back(static_cast<char>((f >> (8 * i)) & 0xFF));
  return s;
}

struct PictureControl {
  VideoSetting setting;
  uint32_t id;
  const char* label;
};
constexpr PictureControl kControls[] = {
    {VideoSetting::Brightness, V4L2_CID_BRIGHTNESS, "Brightness"},
    {VideoSetting::Contrast, V4L2_CID_CONTRAST, "Contrast"},
    {VideoSetting::Hue, V4L2_CID_HUE, "Hue"},
    {VideoSetting::Saturation, V4L2_CID_SATURATION, "Saturation"},
};

// The layouts the device reads, best first: the card's own YUYV and MJPEG before the RGB and
// YUV layouts libv4l2 converts other formats to.
constexpr uint32_t kPreferred[] = {V4L2_PIX_FMT_YUYV,  V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG,
                                   V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_YUV420};

std::string reasonOf(int error) {
  switch (error) {
    case EBUSY: return "the device is busy: another program is using it";
    case ENOENT: return "no such device (is it plugged in?)";
    case EACCES: return "permission denied (the user needs to be in the video group)";
    case ENODEV:
    case ENXIO: return "the device is gone";
    default: return std::strerror(error);
  }
}

}  // namespace

std::optional<uint32_t> inputForSource(const std::vector<VideoInput>& inputs, int32_t code) {
  auto nth = [&](auto pick, int n) -> std::optional<uint32_t> {
    for (const auto& in : inputs)
      if (pick(in) && n-- == 0) return in.index;
    return std::nullopt;
  };
  switch (code) {
    case 0: return nth([](const VideoInput& in) { return in.tuner; }, 0);
    case 1:
    case 2:
    case 3:
      if (std::any_of(inputs.begin(), inputs.end(), composite)) return nth(composite, code - 1);
      return nth([](const VideoInput& in) { return !in.tuner && !svideo(in); }, code - 1);
    case 4: return nth(svideo, 0);
    default: return std::nullopt;
  }
}

uint64_t standardOfFormat(int32_t code) {
  constexpr std::pair<int32_t, v4l2_std_id> kStandards[] = {
      {1, V4L2_STD_NTSC_M},
      {2, V4L2_STD_PAL_BG | V4L2_STD_PAL_H | V4L2_STD_PAL_I | V4L2_STD_PAL_DK},
      {4, V4L2_STD_SECAM},
      {8, V4L2_STD_PAL_M},
      {16, V4L2_STD_PAL_N},
      {32, V4L2_STD_NTSC_443},
      {64, V4L2_STD_PAL_Nc},
      {128, V4L2_STD_NTSC_M_JP},
      {256, V4L2_STD_PAL_DK},
  };
  uint64_t std = 0;
  for (const auto& [bit, id] : kStandards)
    if (code & bit) std |= id;
  return std;
}

std::vector<VideoInput> enumerateInputs(V4l2Io& io, int fd) {
  std::vector<VideoInput> out;
  for (uint32_t i = 0; i < 64; ++i) {
    v4l2_input in{};
    in.index = i;
    if (xioctl(io, fd, VIDIOC_ENUMINPUT, &in) < 0) break;
    out.push_back({in.index, text(in.name, sizeof in.name), in.type == V4L2_INPUT_TYPE_TUNER});
  }
  return out;
}

V4l2Device::V4l2Device(std::string path, const DeviceEnvironment& environment,
                       V4l2Settings settings, std::shared_ptr<V4l2Io> io)
    : path_(std::move(path)),
      environment_(environment),
      settings_(std::move(settings)),
      io_(std::move(io)) {
  values_ = {1, 1, 8, 4, 0, 128, 128, 128, 128};
}

V4l2Device::~V4l2Device() {
  closeDevice();
}

std::string V4l2Device::version() const {
  return "Snapwatch V4L2 video 1.0 (libv4l2)" + (card_.empty() ? "" : ", " + card_);
}

void V4l2Device::fail(const std::string& what, int error) {
  raiseError(kErrPathFileAccess, name() + ": " + what + ": " + reasonOf(error));
}

void V4l2Device::warnOnce(const std::string& key, const std::string& text) {
  if (warned_.insert(key).second) environment_.warning(name() + ": " + text);
}

void V4l2Device::set(VideoSetting setting, int32_t value) {
  values_[static_cast<size_t>(setting)] = value;
  if (fd_ >= 0) apply(setting);
}

int32_t V4l2Device::get(VideoSetting setting) const {
  return values_[static_cast<size_t>(setting)];
}

void V4l2Device::setFrameSize(int32_t width, int32_t height) {
  if (width < 16 || height < 16 || width > 4096 || height > 4096) {
    raiseError(kErrInvalidCall, name() + ": cannot make a picture of " + std::to_string(width) +
                                    " x " + std::to_string(height) + " pixels");
  }
  width_ = width;
  height_ = height;
}

// --- Settings.

bool V4l2Device::currentInput(v4l2_input& input) {
  int index = 0;
  if (xioctl(*io_, fd_, VIDIOC_G_INPUT, &index) < 0) return false;
  input = {};
  input.index = static_cast<uint32_t>(index);
  return xioctl(*io_, fd_, VIDIOC_ENUMINPUT, &input) == 0;
}

void V4l2Device::applyAll() {
  applyInput();
  applyStandard();
  applyFrequency();
  for (const auto& c : kControls)
    applyControl(c.setting);
}

void V4l2Device::apply(VideoSetting setting) {
  switch (setting) {
    case VideoSetting::Source:
      applyInput();
      applyStandard();
      applyFrequency();
      break;
    case VideoSetting::Format: applyStandard(); break;
    case VideoSetting::TunerFormat: break;
    case VideoSetting::Channel:
    case VideoSetting::FineTune: applyFrequency(); break;
    default: applyControl(setting); break;
  }
}

void V4l2Device::applyInput() {
  const int32_t code = values_[static_cast<size_t>(VideoSetting::Source)];
  const auto inputs = enumerateInputs(*io_, fd_);
  const auto index = inputForSource(inputs, code);
  if (!index) {
    std::string sourceName = videoSourceName(code);
    warnOnce("source " + std::to_string(code),
             "no input serves video source " + std::to_string(code) +
                 (sourceName.empty() ? "" : " (" + sourceName + ")") +
                 "; the card stays on its current input");
    return;
  }
  int current = -1;
  if (xioctl(*io_, fd_, VIDIOC_G_INPUT, &current) == 0 && current == static_cast<int>(*index))
    return;
  int wanted = static_cast<int>(*index);
  if (xioctl(*io_, fd_, VIDIOC_S_INPUT, &wanted) < 0) {
    warnOnce("input " + std::to_string(wanted),
             "cannot select input " + std::to_string(wanted) + ": " + reasonOf(errno));
  }
}

void V4l2Device::applyStandard() {
  const int32_t code = values_[static_cast<size_t>(VideoSetting::Format)];
  v4l2_input in{};
  if (!currentInput(in) || in.std == 0) {
    warnOnce("no standards", "the input has no analogue video standard; VideoFormat is not used");
    return;
  }
  v4l2_std_id std = standardOfFormat(code);
  if (std == 0) {
    warnOnce("format " + std::to_string(code),
             "VideoFormat " + std::to_string(code) + " names no video standard; not used");
    return;
  }
  if (xioctl(*io_, fd_, VIDIOC_S_STD, &std) < 0) {
    warnOnce("format " + std::to_string(code),
             "cannot set VideoFormat " + std::to_string(code) + " (" + videoFormatName(code) +
                 "): " + reasonOf(errno));
  }
}

void V4l2Device::applyFrequency() {
  v4l2_input in{};
  // The channel matters only while the tuner is the input.
  if (!currentInput(in) || in.type != V4L2_INPUT_TYPE_TUNER) return;
  const int32_t channel = values_[static_cast<size_t>(VideoSetting::Channel)];
  if (!knownChannelTable(settings_.channelTable)) {
    warnOnce("table", "ChannelTable \"" + settings_.channelTable +
                          "\" is not a channel plan (us-bcast, us-cable, europe-west, "
                          "japan-bcast); the tuner is not set");
    return;
  }
  const auto khz = channelFrequencyKHz(settings_.channelTable, channel);
  if (!khz) {
    warnOnce("channel " + std::to_string(channel),
             "channel " + std::to_string(channel) + " is not in the plan " +
                 settings_.channelTable + "; the tuner is not set");
    return;
  }
  const int32_t fineTune = values_[static_cast<size_t>(VideoSetting::FineTune)];
  const int32_t fine = std::clamp(fineTune, -kFineTuneLimit, kFineTuneLimit);
  if (fine != fineTune) {
    environment_.warning(name() + ": FineTune " + std::to_string(fineTune) +
                         " is outside -48 to 48 (steps of 62.5 kHz): set to " +
                         std::to_string(fine));
  }
  v4l2_tuner tuner{};
  tuner.index = in.tuner;
  if (xioctl(*io_, fd_, VIDIOC_G_TUNER, &tuner) < 0) {
    warnOnce("tuner", "cannot read the tuner: " + reasonOf(errno));
    return;
  }
  const int64_t hz = *khz * 1000 + int64_t{fine} * 62500;
  // The tuner counts in 62.5 kHz, or in 62.5 Hz when it says so.
  const int64_t units = (tuner.capability & V4L2_TUNER_CAP_LOW) ? hz * 2 / 125 : hz / 62500;
  if (units < tuner.rangelow || units > tuner.rangehigh) {
    warnOnce("range " + std::to_string(channel),
             "channel " + std::to_string(channel) + " lies outside the tuner's range");
    return;
  }
  v4l2_frequency f{};
  f.tuner = in.tuner;
  f.type = tuner.type;
  f.frequency = static_cast<uint32_t>(units);
  if (xioctl(*io_, fd_, VIDIOC_S_FREQUENCY, &f) < 0)
    warnOnce("frequency", "cannot tune: " + reasonOf(errno));
}

void V4l2Device::applyControl(VideoSetting setting) {
  const PictureControl* control = nullptr;
  for (const auto& c : kControls)
    if (c.setting == setting) control = &c;
  if (!control) return;
  const int32_t value = values_[static_cast<size_t>(setting)];
  v4l2_queryctrl q{};
  q.id = control->id;
  if (xioctl(*io_, fd_, VIDIOC_QUERYCTRL, &q) < 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED)) {
    warnOnce(control->label, std::string("the card has no ") + control->label + " control; " +
                                 control->label + " is not used");
    return;
  }
  const int32_t clamped = std::clamp(value, q.minimum, q.maximum);
  if (clamped != value) {
    environment_.warning(name() + ": " + control->label + " " + std::to_string(value) +
                         " is outside the card's range " + std::to_string(q.minimum) + " to " +
                         std::to_string(q.maximum) + ": set to " + std::to_string(clamped));
  }
  v4l2_control c{control->id, clamped};
  if (xioctl(*io_, fd_, VIDIOC_S_CTRL, &c) < 0) {
    warnOnce(std::string(control->label) + " failed",
             std::string("cannot set ") + control->label + ": " + reasonOf(errno));
  }
}

// --- Streaming.

void V4l2Device::connect() {
  closeDevice();
  try {
    fd_ = io_->open(path_, O_RDWR | O_NONBLOCK);
    if (fd_ < 0) fail("cannot open", errno);
    v4l2_capability cap{};
    if (xioctl(*io_, fd_, VIDIOC_QUERYCAP, &cap) < 0) fail("not a video device", errno);
    card_ = text(cap.card, sizeof cap.card);
    const uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
      raiseError(kErrPathFileAccess, name() + " (" + card_ +
                                         ") captures no video: it is another node of the "
                                         "device (metadata, output or radio); see the device list");
    }
    if (!(caps & V4L2_CAP_STREAMING))
      raiseError(kErrPathFileAccess, name() + " (" + card_ + ") cannot stream frames");
    applyAll();
    chooseFormat();
    startStreaming();
  } catch (...) {
    closeDevice();
    throw;
  }
}

void V4l2Device::chooseFormat() {
  std::vector<uint32_t> offered;
  for (uint32_t i = 0; i < 64; ++i) {
    v4l2_fmtdesc d{};
    d.index = i;
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(*io_, fd_, VIDIOC_ENUM_FMT, &d) < 0) break;
    offered.push_back(d.pixelformat);
  }
  uint32_t chosen = 0;
  for (uint32_t f : kPreferred) {
    if (std::find(offered.begin(), offered.end(), f) != offered.end()) {
      chosen = f;
      break;
    }
  }
  if (!chosen) {
    std::string list;
    for (uint32_t f : offered)
      list += (list.empty() ? "" : ", ") + fourccText(f);
    raiseError(kErrPathFileAccess,
               name() + ": the card offers no frame layout this program reads (" + list + ")");
  }
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = static_cast<uint32_t>(width_);
  fmt.fmt.pix.height = static_cast<uint32_t>(height_);
  fmt.fmt.pix.pixelformat = chosen;
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  if (xioctl(*io_, fd_, VIDIOC_S_FMT, &fmt) < 0) fail("cannot set the frame format", errno);
  // The driver answers with what it can do: the nearest size, perhaps another layout.
  fourcc_ = fmt.fmt.pix.pixelformat;
  cardWidth_ = static_cast<int32_t>(fmt.fmt.pix.width);
  cardHeight_ = static_cast<int32_t>(fmt.fmt.pix.height);
  if (std::find(std::begin(kPreferred), std::end(kPreferred), fourcc_) == std::end(kPreferred) ||
      cardWidth_ < 2 || cardHeight_ < 2 || cardWidth_ > 8192 || cardHeight_ > 8192) {
    raiseError(kErrPathFileAccess, name() + ": the card answered with frames of " +
                                       fourccText(fourcc_) + " " + std::to_string(cardWidth_) +
                                       " x " + std::to_string(cardHeight_) +
                                       ", which this program cannot read");
  }
  const uint32_t minLine = fourcc_ == V4L2_PIX_FMT_YUYV     ? cardWidth_ * 2u
                           : fourcc_ == V4L2_PIX_FMT_YUV420 ? cardWidth_
                                                            : cardWidth_ * 3u;
  bytesPerLine_ = std::max(fmt.fmt.pix.bytesperline, minLine);
}

void V4l2Device::startStreaming() {
  v4l2_requestbuffers req{};
  req.count = kBuffers;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (xioctl(*io_, fd_, VIDIOC_REQBUFS, &req) < 0) fail("cannot get frame buffers", errno);
  if (req.count < 2)
    raiseError(kErrPathFileAccess, name() + ": the card gave too few frame buffers");
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (xioctl(*io_, fd_, VIDIOC_QUERYBUF, &b) < 0) fail("cannot map a frame buffer", errno);
    void* start = io_->mmap(b.length, fd_, b.m.offset);
    if (start == MAP_FAILED) fail("cannot map a frame buffer", errno);
    buffers_.push_back({start, b.length});
  }
  for (uint32_t i = 0; i < buffers_.size(); ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (xioctl(*io_, fd_, VIDIOC_QBUF, &b) < 0) fail("cannot queue a frame buffer", errno);
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(*io_, fd_, VIDIOC_STREAMON, &type) < 0) fail("cannot start streaming", errno);
  streaming_ = true;
  broken_ = false;
  held_ = -1;
  starved_ = false;
  // The frame timeout counts from the start.
  lastFrameAt_ = environment_.now();
}

void V4l2Device::closeDevice() {
  if (fd_ < 0) return;
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(*io_, fd_, VIDIOC_STREAMOFF, &type);
  }
  for (const auto& b : buffers_)
    io_->munmap(b.start, b.length);
  if (!buffers_.empty()) {
    v4l2_requestbuffers req{};
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    xioctl(*io_, fd_, VIDIOC_REQBUFS, &req);
  }
  io_->close(fd_);
  fd_ = -1;
  streaming_ = false;
  buffers_.clear();
  held_ = -1;
  pictureSequence_ = 0;
}

void V4l2Device::disconnect() {
  closeDevice();
}

bool V4l2Device::pump() {
  if (!streaming_ || broken_) return false;
  auto requeue = [&](uint32_t index) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = index;
    if (xioctl(*io_, fd_, VIDIOC_QBUF, &b) < 0 && (errno == ENODEV || errno == ENXIO))
      broken_ = true;
  };
  const int queuedAtStart = static_cast<int>(buffers_.size()) - (held_ >= 0 ? 1 : 0);
  int taken = 0;
  bool got = false;
  while (!broken_) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (xioctl(*io_, fd_, VIDIOC_DQBUF, &b) < 0) {
      if (errno == ENODEV || errno == ENXIO) broken_ = true;
      break;  // EAGAIN: nothing more filled; EIO: a frame lost to the signal
    }
    ++taken;
    if (b.index >= buffers_.size()) continue;
    if ((b.flags & V4L2_BUF_FLAG_ERROR) || b.bytesused == 0 || b.bytesused > buffers_[b.index].length) {
      requeue(b.index);
      continue;
    }
    if (held_ >= 0) requeue(static_cast<uint32_t>(held_));
    held_ = static_cast<int>(b.index);
    heldBytes_ = b.bytesused;
    ++sequence_;
    lastFrameAt_ = environment_.now();
    got = true;
  }
  // Every buffer the card had was full: it dropped frames since, the newest may be old.
  starved_ = queuedAtStart > 0 && taken >= queuedAtStart;
  return got;
}

bool V4l2Device::freshFrame() {
  if (!streaming_ || broken_) return false;
  const auto timeout = std::chrono::milliseconds(settings_.frameTimeoutMs);
  const SteadyTime start = environment_.now();
  const bool got = pump();
  if (broken_) return false;
  if (held_ >= 0 && !starved_ && (got || start - lastFrameAt_ <= timeout)) return true;
  const SteadyTime deadline = start + timeout;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - environment_.now());
    if (left.count() <= 0) return false;
    const int ready = io_->waitFrame(fd_, static_cast<int>(left.count()));
    if (ready < 0 && (errno == ENODEV || errno == ENXIO)) broken_ = true;
    if (ready <= 0) return false;
    if (pump() && !starved_) return true;
    if (broken_) return false;
  }
}

int32_t V4l2Device::signalStatus() {
  if (!streaming_ || broken_) return kSignalPoor;
  v4l2_input in{};
  if (currentInput(in)) {
    uint32_t bad = V4L2_IN_ST_NO_POWER | V4L2_IN_ST_NO_SIGNAL | V4L2_IN_ST_NO_H_LOCK;
    if (settings_.noColourIsPoor) bad |= V4L2_IN_ST_NO_COLOR;
    if (in.status & bad) return kSignalPoor;
  }
  return freshFrame() ? kSignalGood : kSignalPoor;
}

BgrPicture V4l2Device::convertHeld() {
  if (pictureSequence_ == sequence_ && pictureWidth_ == width_ && pictureHeight_ == height_)
    return {picture_.data(), width_, height_, static_cast<size_t>(width_) * 3};
  const auto* bytes = static_cast<const uint8_t*>(buffers_[static_cast<size_t>(held_)].start);
  SourceFrame source;
  DecodedPicture decoded;
  if (fourcc_ == V4L2_PIX_FMT_MJPEG || fourcc_ == V4L2_PIX_FMT_JPEG) {
    std::string error;
    if (!decodeJpeg(bytes, heldBytes_, decoded, error))
      raiseError(kErrPathFileAccess, name() + ": a frame could not be decoded: " + error);
    source.data[0] = decoded.bgr.data();
    source.linesize[0] = decoded.width * 3;
    source.format = pixelFormatBgr24();
    source.width = decoded.width;
    source.height = decoded.height;
  } else {
    const size_t line = bytesPerLine_;
    const size_t rows = static_cast<size_t>(cardHeight_);
    const size_t needed = fourcc_ == V4L2_PIX_FMT_YUV420 ? line * rows * 3 / 2 : line * rows;
    if (heldBytes_ < needed)
      raiseError(kErrPathFileAccess, name() + ": the card delivered a frame cut short");
    source.data[0] = bytes;
    source.linesize[0] = static_cast<int>(line);
    if (fourcc_ == V4L2_PIX_FMT_YUV420) {
      source.data[1] = bytes + line * rows;
      source.data[2] = source.data[1] + line / 2 * rows / 2;
      source.linesize[1] = source.linesize[2] = static_cast<int>(line / 2);
      source.format = pixelFormatYuv420p();
    } else {
      source.format = fourcc_ == V4L2_PIX_FMT_YUYV    ? pixelFormatYuyv()
                      : fourcc_ == V4L2_PIX_FMT_RGB24 ? pixelFormatRgb24()
                                                      : pixelFormatBgr24();
    }
    source.width = cardWidth_;
    source.height = cardHeight_;
  }
  const BgrPicture picture = converter_.toBgr(source, width_, height_, picture_);
  pictureSequence_ = sequence_;
  pictureWidth_ = width_;
  pictureHeight_ = height_;
  return picture;
}

void V4l2Device::captureStill(const std::filesystem::path& path, int32_t quality) {
  if (!streaming_) raiseError(kErrInvalidCall, name() + ": not connected");
  if (!freshFrame()) {
    if (broken_) raiseError(kErrPathFileAccess, name() + ": " + reasonOf(ENODEV));
    raiseError(kErrPathFileAccess, name() + ": no picture within " +
                                       std::to_string(settings_.frameTimeoutMs) + " ms");
  }
  writeJpegFile(path, convertHeld(), quality);
}

bool V4l2Device::latestFrame(VideoFrame& frame) {
  if (!streaming_ || broken_) return false;
  pump();
  if (held_ < 0 || frame.sequence == sequence_) return false;
  try {
    const BgrPicture picture = convertHeld();
    frame.bgr.assign(picture.pixels, picture.pixels + picture.stride * picture.height);
    frame.width = picture.width;
    frame.height = picture.height;
    frame.sequence = sequence_;
    return true;
  } catch (...) {
    return false;  // a frame that does not decode is skipped; the next one may
  }
}

}  // namespace sw::capture
