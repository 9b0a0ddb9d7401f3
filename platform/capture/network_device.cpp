#include "platform/capture/network_device.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "common/automation_error.h"
#include "platform/capture/frame_converter.h"
#include "platform/capture/jpeg_decode.h"
#include "platform/capture/jpeg_file.h"
#include "platform/capture/url_redaction.h"

namespace sw::capture {
namespace {

// FFmpeg's last error message on this thread: its error codes are sometimes too general
// ("Input/output error" for a host name that does not resolve).
thread_local std::string lastFfmpegMessage;

void keepFfmpegMessage(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  lastFfmpegMessage = text;
}

void initialiseFfmpeg() {
  static std::once_flag once;
  std::call_once(once, [] {
    avformat_network_init();
    // FFmpeg's own messages would print addresses with their passwords on standard error:
    // they are kept for the error texts (addresses hidden) and go nowhere else.
    av_log_set_callback(keepFfmpegMessage);
  });
}

std::string ffmpegError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A recorded clip, read as fast as the disk allows unless it is paced.
bool isFile(std::string_view url) {
  return startsWith(url, "file:") || url.find("://") == std::string_view::npos;
}

// The path of a clip's address ("file:/srv/a.mkv" or "/srv/a.mkv").
std::string clipPath(std::string_view url) {
  return std::string(startsWith(url, "file:") ? url.substr(5) : url);
}

// How long the end of a reader may take once it is told to stop: its FFmpeg calls look at the
// stop at once, so only a call that cannot be interrupted (an open that blocks in the kernel)
// takes longer; that reader is left to end by itself.
constexpr auto kReaderStopBound = std::chrono::seconds(2);

template <typename T, void (*Free)(T**)>
struct Freed {
  T* p = nullptr;
  ~Freed() { Free(&p); }
};

void freeFormat(AVFormatContext** f) {
  avformat_close_input(f);
}

// The quality of the JPEG a decoded frame (H.264) is kept as for the frames handed to a stream:
// high enough that a still taken from it loses nothing visible.
constexpr int32_t kStreamQuality = 90;

}  // namespace

// The reader thread and what it shares with the caller: the newest decoded frame, its number
// and time, and how the stream ended. Everything FFmpeg's demuxer and decoder hold belongs to
// the thread alone.
struct NetworkDevice::Reader {
  Reader(std::string url, std::string shownName, const DeviceEnvironment& environment,
         NetworkSettings settings, FrameStream stream)
      : url(std::move(url)),
        shownName(std::move(shownName)),
        steadyNow(environment.steadyNow),
        settings(settings),
        stream(std::move(stream)),
        newest(av_frame_alloc()) {}
  ~Reader() { av_frame_free(&newest); }

  // Starts the thread; it holds the reader (`self`) until it ends.
  static void start(const std::shared_ptr<Reader>& self) {
    self->thread = std::thread([self] {
      self->run();
      std::lock_guard lock(self->mutex);
      self->finished = true;
      self->changed.notify_all();
    });
  }
  // Tells the thread to stop and waits for it, at most kReaderStopBound: a thread held up
  // longer is left to end by itself (it keeps the reader until then), so that no device's end
  // waits for good.
  static void end(std::shared_ptr<Reader>& self) {
    if (!self) return;
    self->stop = true;
    bool done = false;
    {
      std::unique_lock lock(self->mutex);
      self->changed.notify_all();
      done = self->changed.wait_for(lock, kReaderStopBound, [&] { return self->finished; });
    }
    if (self->thread.joinable()) done ? self->thread.join() : self->thread.detach();
    self.reset();
  }

  SteadyTime now() const { return steadyNow ? steadyNow() : std::chrono::steady_clock::now(); }
  void setDeadline(std::chrono::milliseconds fromNow) {
    deadline = (now() + fromNow).time_since_epoch().count();
  }
  static int interrupted(void* opaque) {
    auto* r = static_cast<Reader*>(opaque);
    if (r->stop) return 1;
    if (r->now().time_since_epoch().count() > r->deadline) {
      r->timedOut = true;
      return 1;
    }
    return 0;
  }

  void run();
  void read(AVFormatContext* format, int stream, AVCodecContext* decoder);
  void publish(AVFrame* frame);
  // An MJPEG frame kept as the camera sent it; false for bytes that are no whole JPEG.
  bool publishJpeg(const AVPacket* packet);
  void handToStream(std::shared_ptr<const std::string> jpeg, int32_t width, int32_t height,
                    SteadyTime arrived);
  void finish(std::string why) {
    {
      std::lock_guard lock(mutex);
      ended = true;
      error = why;
      changed.notify_all();
    }
    if (!why.empty() && !stop && stream.ended) stream.ended(why);
  }
  // How an FFmpeg call failed: the time-out in words, FFmpeg's text otherwise.
  std::string failure(const char* what, int code) const {
    if (timedOut) {
      return std::string(what) + ": no answer within " +
             std::to_string(sequence == 0 ? settings.connectTimeoutMs : settings.frameTimeoutMs) +
             " ms";
    }
    if (code == AVERROR_EOF) return "the stream ended";
    if (code == AVERROR(EIO) && !lastFfmpegMessage.empty())
      return std::string(what) + ": " + redactUrl(lastFfmpegMessage);
    return std::string(what) + ": " + ffmpegError(code);
  }

  const std::string url;
  const std::string shownName;
  const std::function<SteadyTime()> steadyNow;
  const NetworkSettings settings;
  const FrameStream stream;
  // MJPEG: frames are kept as JPEG and decoded only for a picture asked for.
  bool passThrough = false;
  FrameConverter streamConverter;  // the reader's own, for the stream's JPEG of a decoded frame
  std::vector<uint8_t> streamPicture;
  std::atomic<bool> stop{false};
  std::atomic<bool> timedOut{false};
  std::atomic<SteadyTime::rep> deadline{0};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Guarded by `mutex`. The newest frame is `newestJpeg` when passing MJPEG through, else
  // `newest` as decoded.
  AVFrame* newest;
  std::shared_ptr<const std::string> newestJpeg;
  uint64_t sequence = 0;
  SteadyTime lastFrameAt{};
  bool ended = false;
  bool finished = false;  // the thread has left run()
  std::string error;
};

void NetworkDevice::Reader::run() {
  AVFormatContext* format = avformat_alloc_context();
  format->interrupt_callback = {&Reader::interrupted, this};
  AVDictionary* options = nullptr;
  if (startsWith(url, "rtsp:") || startsWith(url, "rtsps:"))
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
  // Enough to know a camera's stream; the default waits up to five seconds of it.
  av_dict_set(&options, "analyzeduration", "1000000", 0);
  setDeadline(std::chrono::milliseconds(settings.connectTimeoutMs));
  lastFfmpegMessage.clear();
  int rc = avformat_open_input(&format, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return finish(failure("cannot open the stream", rc));  // `format` is freed
  Freed<AVFormatContext, freeFormat> formatOwner{format};
  if ((rc = avformat_find_stream_info(format, nullptr)) < 0)
    return finish(failure("cannot read the stream", rc));
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return finish("the stream carries no video this program can decode");
  // An MJPEG camera's frames are JPEG already: nothing is decoded until a picture is asked for.
  passThrough = codec->id == AV_CODEC_ID_MJPEG;
  if (passThrough) return read(format, stream, nullptr);
  Freed<AVCodecContext, avcodec_free_context> decoder{avcodec_alloc_context3(codec)};
  avcodec_parameters_to_context(decoder.p, format->streams[stream]->codecpar);
  // One thread: a camera's picture is small, and frame threads would hold frames back.
  decoder.p->thread_count = 1;
  if ((rc = avcodec_open2(decoder.p, codec, nullptr)) < 0)
    return finish(failure("cannot decode the video", rc));
  read(format, stream, decoder.p);
}

void NetworkDevice::Reader::read(AVFormatContext* format, int stream, AVCodecContext* decoder) {
  Freed<AVPacket, av_packet_free> packet{av_packet_alloc()};
  Freed<AVFrame, av_frame_free> frame{av_frame_alloc()};
  const bool paced = isFile(url);
  const AVRational timeBase = format->streams[stream]->time_base;
  std::chrono::steady_clock::time_point start{};
  int64_t firstPts = AV_NOPTS_VALUE;
  while (!stop) {
    int rc = av_read_frame(format, packet.p);
    if (rc < 0) return finish(stop ? "" : failure("the stream failed", rc));
    if (packet.p->stream_index != stream) {
      av_packet_unref(packet.p);
      continue;
    }
    if (!decoder) {
      // A damaged frame costs its picture, not the stream.
      if (publishJpeg(packet.p)) setDeadline(std::chrono::milliseconds(settings.frameTimeoutMs));
      av_packet_unref(packet.p);
      continue;
    }
    rc = avcodec_send_packet(decoder, packet.p);
    av_packet_unref(packet.p);
    // A damaged packet costs its picture, not the stream.
    if (rc < 0 && rc != AVERROR(EAGAIN)) continue;
    while (avcodec_receive_frame(decoder, frame.p) == 0) {
      const int64_t pts = frame.p->best_effort_timestamp;
      publish(frame.p);
      setDeadline(std::chrono::milliseconds(settings.frameTimeoutMs));
      if (!paced || pts == AV_NOPTS_VALUE) continue;
      // A clip plays at its own pace, as a camera would send it.
      const auto realNow = std::chrono::steady_clock::now();
      if (firstPts == AV_NOPTS_VALUE) firstPts = pts, start = realNow;
      const auto due = start + std::chrono::microseconds(
                                   av_rescale_q(pts - firstPts, timeBase, AVRational{1, 1000000}));
      std::unique_lock lock(mutex);
      changed.wait_until(lock, std::min(due, realNow + std::chrono::seconds(1)),
                         [&] { return stop.load(); });
    }
  }
  finish("");
}

void NetworkDevice::Reader::publish(AVFrame* frame) {
  const SteadyTime arrived = now();
  std::shared_ptr<const std::string> jpeg;
  int32_t width = frame->width, height = frame->height;
  if (stream.frame) {
    // Encoded once here, so that whoever keeps the stream's frames keeps JPEG.
    SourceFrame source;
    for (int i = 0; i < 4; ++i) {
      source.data[i] = frame->data[i];
      source.linesize[i] = frame->linesize[i];
    }
    source.format = frame->format;
    source.width = width;
    source.height = height;
    try {
      const BgrPicture bgr = streamConverter.toBgr(source, width, height, streamPicture);
      jpeg = std::make_shared<const std::string>(encodeJpeg(bgr, kStreamQuality));
    } catch (...) {
      // A frame that cannot be converted is not handed on; the decoded one is still kept.
    }
  }
  {
    std::lock_guard lock(mutex);
    av_frame_unref(newest);
    av_frame_move_ref(newest, frame);
    ++sequence;
    lastFrameAt = arrived;
    changed.notify_all();
  }
  if (jpeg) handToStream(std::move(jpeg), width, height, arrived);
}

bool NetworkDevice::Reader::publishJpeg(const AVPacket* packet) {
  int32_t width = 0, height = 0;
  if (!jpegSize(packet->data, static_cast<size_t>(packet->size), width, height)) return false;
  auto jpeg = std::make_shared<const std::string>(reinterpret_cast<const char*>(packet->data),
                                                  static_cast<size_t>(packet->size));
  const SteadyTime arrived = now();
  {
    std::lock_guard lock(mutex);
    newestJpeg = jpeg;
    ++sequence;
    lastFrameAt = arrived;
    changed.notify_all();
  }
  handToStream(std::move(jpeg), width, height, arrived);
  return true;
}

void NetworkDevice::Reader::handToStream(std::shared_ptr<const std::string> jpeg, int32_t width,
                                         int32_t height, SteadyTime arrived) {
  if (stream.frame) stream.frame(StreamFrame{std::move(jpeg), width, height, arrived});
}

// The caller's side of a conversion: the frame taken from the reader and its BGR picture.
struct NetworkDevice::Converter {
  Converter() : frame(av_frame_alloc()) {}
  ~Converter() { av_frame_free(&frame); }
  AVFrame* frame;
  FrameConverter scaler;
  DecodedPicture decoded;  // an MJPEG frame, decoded
  std::vector<uint8_t> picture;
  uint64_t sequence = 0;  // the frame `picture` holds
  int32_t width = 0, height = 0;
};

NetworkDevice::NetworkDevice(std::string url, const DeviceEnvironment& environment,
                             NetworkSettings settings)
    : url_(std::move(url)),
      environment_(environment),
      settings_(settings),
      converter_(std::make_unique<Converter>()) {
  initialiseFfmpeg();
}

NetworkDevice::~NetworkDevice() {
  disconnect();
}

std::string NetworkDevice::name() const {
  return "url:" + redactUrl(url_);
}

std::string NetworkDevice::version() const {
  return std::string("Snapwatch network video 1.0 (") + LIBAVFORMAT_IDENT + ")";
}

void NetworkDevice::set(VideoSetting setting, int32_t value) {
  // A network camera is set up in its own web page; the settings are kept, not sent.
  values_[static_cast<size_t>(setting)] = value;
}

int32_t NetworkDevice::get(VideoSetting setting) const {
  return values_[static_cast<size_t>(setting)];
}

void NetworkDevice::setFrameSize(int32_t width, int32_t height) {
  if (width < 16 || height < 16 || width > 4096 || height > 4096) {
    raiseError(kErrInvalidCall, name() + ": cannot make a picture of " + std::to_string(width) +
                                    " x " + std::to_string(height) + " pixels");
  }
  width_ = width;
  height_ = height;
}

void NetworkDevice::connect() {
  disconnect();
  if (isFile(url_)) {
    // A FIFO or a device node in a clip's place would hold the reader in its open() for good.
    struct stat info {};
    const std::string path = clipPath(url_);
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      raiseError(kErrPathFileAccess, name() + ": " + path + " is not a regular file");
  }
  auto reader = std::make_shared<Reader>(url_, name(), environment_, settings_, stream_);
  Reader& r = *reader;
  Reader::start(reader);
  std::string error;
  {
    std::unique_lock lock(r.mutex);
    // The reader gives up by itself at the connect timeout; the bound here only guards
    // against a resolver that does not.
    const auto backstop =
        std::chrono::milliseconds(settings_.connectTimeoutMs) * 2 + std::chrono::seconds(5);
    if (!r.changed.wait_for(lock, backstop, [&] { return r.sequence > 0 || r.ended; })) {
      error = "cannot open the stream: no answer within " +
              std::to_string(settings_.connectTimeoutMs) + " ms";
    } else if (r.sequence == 0) {
      error = r.error.empty() ? "the stream ended before its first picture" : r.error;
    }
  }
  if (!error.empty()) {
    Reader::end(reader);
    raiseError(kErrPathFileAccess, name() + ": " + error);
  }
  reader_ = std::move(reader);
  converter_->sequence = 0;
}

void NetworkDevice::disconnect() {
  // The frames of the next connection count on from these.
  if (reader_) sequenceBase_ += framesDecoded();
  Reader::end(reader_);
}

int32_t NetworkDevice::signalStatus() {
  if (!reader_) return kSignalPoor;
  const SteadyTime now = environment_.now();
  std::lock_guard lock(reader_->mutex);
  if (reader_->ended || reader_->sequence == 0) return kSignalPoor;
  if (now - reader_->lastFrameAt > std::chrono::milliseconds(settings_.frameTimeoutMs))
    return kSignalPoor;
  return kSignalGood;
}

uint64_t NetworkDevice::framesDecoded() const {
  if (!reader_) return 0;
  std::lock_guard lock(reader_->mutex);
  return reader_->sequence;
}

bool NetworkDevice::waitUntilEnded(std::chrono::milliseconds bound) const {
  if (!reader_) return true;
  std::unique_lock lock(reader_->mutex);
  return reader_->changed.wait_for(lock, bound, [&] { return reader_->ended; });
}

// Brings the picture up to the reader's newest frame at the frame size. With `mustBeFresh` the
// stream must still run and the frame be younger than the frame timeout. False with `why` set when
// there is no frame.
bool NetworkDevice::refreshPicture(bool mustBeFresh, std::string& why) {
  Converter& c = *converter_;
  const SteadyTime now = environment_.now();
  const auto maxAge = std::chrono::milliseconds(settings_.frameTimeoutMs);
  uint64_t sequence = 0;
  std::shared_ptr<const std::string> jpeg;
  {
    std::lock_guard lock(reader_->mutex);
    // A still is of now: not the last picture of a stream that has ended.
    if (reader_->sequence == 0 ||
        (mustBeFresh && (reader_->ended || now - reader_->lastFrameAt > maxAge))) {
      why = reader_->ended && !reader_->error.empty()
                ? reader_->error
                : "no picture within " + std::to_string(settings_.frameTimeoutMs) + " ms";
      return false;
    }
    if (reader_->sequence == c.sequence && c.width == width_ && c.height == height_) return true;
    if (reader_->newestJpeg) {
      jpeg = reader_->newestJpeg;
    } else {
      av_frame_unref(c.frame);
      if (av_frame_ref(c.frame, reader_->newest) < 0) {
        why = "out of memory";
        return false;
      }
    }
    sequence = reader_->sequence;
  }
  // The conversion runs outside the lock: the reader goes on meanwhile.
  SourceFrame source;
  c.sequence = 0;
  if (jpeg) {
    std::string error;
    if (!decodeJpeg(reinterpret_cast<const uint8_t*>(jpeg->data()), jpeg->size(), c.decoded,
                    error)) {
      why = "the camera's frame cannot be decoded: " + error;
      return false;
    }
    source.data[0] = c.decoded.bgr.data();
    source.linesize[0] = c.decoded.width * 3;
    source.format = pixelFormatBgr24();
    source.width = c.decoded.width;
    source.height = c.decoded.height;
  } else {
    for (int i = 0; i < 4; ++i) {
      source.data[i] = c.frame->data[i];
      source.linesize[i] = c.frame->linesize[i];
    }
    source.format = c.frame->format;
    source.width = c.frame->width;
    source.height = c.frame->height;
  }
  c.scaler.toBgr(source, width_, height_, c.picture);
  av_frame_unref(c.frame);
  c.sequence = sequence;
  c.width = width_;
  c.height = height_;
  return true;
}

void NetworkDevice::captureStill(const std::filesystem::path& path, int32_t quality) {
  if (!reader_) raiseError(kErrInvalidCall, name() + ": not connected");
  std::string why;
  if (!refreshPicture(true, why)) raiseError(kErrPathFileAccess, name() + ": " + why);
  const Converter& c = *converter_;
  writeJpegFile(path, {c.picture.data(), c.width, c.height, static_cast<size_t>(c.width) * 3},
                quality);
}

bool NetworkDevice::streamFrames(FrameStream stream) {
  stream_ = std::move(stream);
  return true;
}

bool NetworkDevice::latestFrame(VideoFrame& frame) {
  if (!reader_) return false;
  std::string why;
  if (!refreshPicture(false, why) || sequenceBase_ + converter_->sequence == frame.sequence)
    return false;
  const Converter& c = *converter_;
  frame.bgr = c.picture;
  frame.width = c.width;
  frame.height = c.height;
  frame.sequence = sequenceBase_ + c.sequence;
  return true;
}

}  // namespace sw::capture
