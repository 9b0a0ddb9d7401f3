/*
 * Answers the V4L2 calls for the fake card. The calls read and change its public fields and its
 * private buffers and queues. A buffer's life is set by the order of calls: REQBUFS allocates it,
 * QUERYBUF gives its offset, and mmap turns that offset into a pointer to its bytes. QBUF puts it
 * on queued_, and tick or waitFrame fills the oldest queued buffer and moves it to done_. DQBUF
 * then hands it back. REQBUFS and STREAMOFF both empty the two queues. Each frame is grey at
 * levelOf(frame), as YUYV or JPEG, so a test can tell frames apart.
 */
#include "platform/capture/testing/fake_v4l2_card.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace sw::capture::testing {
namespace {

// The step between buffer offsets. QUERYBUF gives index times this step, and mmap divides by it,
// so offset 0x200000 maps buffer 2, and so does any offset below the next step.
constexpr int64_t kOffsetStep = 0x100000;

// Zeroes the whole field, then copies at most size - 1 bytes, so the text always ends in a zero
// byte. A 20-character name in a 16-byte field keeps 15 characters. size must be at least 1.
void copyText(uint8_t* to, size_t size, const std::string& from) {
  std::memset(to, 0, size);
  std::memcpy(to, from.data(), std::min(size - 1, from.size()));
}

// A grey JPEG of w x h at `level`, as a webcam's MJPEG frame.
std::vector<uint8_t> greyJpeg(uint32_t w, uint32_t h, uint8_t level, bool withoutTables) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates `out` as it writes; it is copied into `bytes` and freed below.
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  // Every byte of a row is `level`, so the component order does not change the grey.
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3, level);
  while (cinfo.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> bytes(out, out + size);
  free(out);
  if (!withoutTables) return bytes;
  // Drop every DHT segment (marker FF C4, then a two-byte length), as webcams do.
  std::vector<uint8_t> stripped;
  size_t i = 0;
  // Walks the markers before the scan; i + 4 keeps the two length bytes of a DHT inside the data.
  while (i + 4 <= bytes.size()) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC4) {
      // The segment length counts its own two bytes but not the marker. Length 0x001F therefore
      // skips 2 + 31 = 33 bytes.
      i += 2 + (static_cast<size_t>(bytes[i + 2]) << 8 | bytes[i + 3]);
      continue;
    }
    // From the start of scan on, the bytes are never read as markers.
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) break;  // the scan: copied whole
    stripped.push_back(bytes[i++]);
  }
  // Copies from i to the end; when no scan marker was met, this is at most the last three bytes.
  stripped.insert(stripped.end(), bytes.begin() + static_cast<long>(i), bytes.end());
  return stripped;
}

}  // namespace

// Only the first input is a tuner; the others keep FakeInput's defaults, a camera type accepting
// every standard.
FakeCard::FakeCard() {
  inputs = {{"Television", V4L2_INPUT_TYPE_TUNER},
            {"Composite1"},
            {"S-Video"},
            {"Composite3"}};
  controls = {{V4L2_CID_BRIGHTNESS, 0, 65535, 32768},
              {V4L2_CID_CONTRAST, 0, 65535, 27648},
              {V4L2_CID_HUE, 0, 65535, 32768},
              {V4L2_CID_SATURATION, 0, 65535, 32768}};
}

// The input has no standards, so S_STD answers ENOTTY. No input is a tuner, so G_TUNER and
// S_FREQUENCY answer EINVAL. MJPEG is listed first, so S_FMT falls back to it for an unknown
// format.
FakeCard FakeCard::webcam() {
  FakeCard c;
  c.card = "USB2.0 HD UVC WebCam";
  c.driver = "uvcvideo";
  c.deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  c.inputs = {{"Camera 1", V4L2_INPUT_TYPE_CAMERA, 0}};
  c.controls = {{V4L2_CID_BRIGHTNESS, 0, 255, 128},
                {V4L2_CID_CONTRAST, 0, 255, 32},
                {V4L2_CID_SATURATION, 0, 255, 64}};
  c.formats = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV};
  return c;
}

// -1 for an id not in controls.
int32_t FakeCard::control(uint32_t id) const {
  for (const auto& c : controls)
    if (c.id == id) return c.value;
  return -1;
}

// `used` is what DQBUF reports as bytesused; `frame` becomes its sequence.
void FakeCard::fill(Buffer& b, uint64_t frame) {
  const uint8_t level = levelOf(frame);
  b.frame = frame;
  if (pixelFormat == V4L2_PIX_FMT_MJPEG) {
    const auto jpeg = greyJpeg(width, height, level, mjpegWithoutTables);
    std::copy(jpeg.begin(), jpeg.end(), b.bytes.begin());
    b.used = static_cast<uint32_t>(jpeg.size());
    return;
  }
  // YUYV: Y0 U Y1 V, grey.
  for (size_t i = 0; i + 3 < static_cast<size_t>(width) * height * 2; i += 4) {
    b.bytes[i] = level;
    b.bytes[i + 1] = 128;
    b.bytes[i + 2] = level;
    b.bytes[i + 3] = 128;
  }
  b.used = width * height * 2;
}

// framesMade grows even when no buffer is queued, so a dropped frame leaves a gap in the sequence
// numbers. Frames count from 1, as levelOf expects.
void FakeCard::tick(int frames) {
  for (int i = 0; i < frames; ++i) {
    if (!streaming || !framesFlow || gone) return;
    ++framesMade;
    if (queued_.empty()) continue;  // no buffer: the frame is dropped
    const uint32_t index = queued_.front();
    queued_.pop_front();
    fill(buffers_[index], framesMade);
    done_.push_back(index);
  }
}

// Descriptors start at 40 and only grow; the flags are not looked at.
int FakeCard::open(const std::string& p, int) {
  if (!present || p != path) {
    errno = ENOENT;
    return -1;
  }
  ++openCount;
  return nextFd_++;
}

int FakeCard::close(int) {
  --openCount;
  return 0;
}

// Returns a pointer into the buffer's own storage. A later REQBUFS clears buffers_, and pointers
// from before then no longer point into any buffer.
void* FakeCard::mmap(size_t length, int, int64_t offset) {
  const size_t index = static_cast<size_t>(offset / kOffsetStep);
  if (gone || index >= buffers_.size() || length > buffers_[index].bytes.size()) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  return buffers_[index].bytes.data();
}

int FakeCard::munmap(void*, size_t) {
  return 0;
}

// The timeout is not waited out. When no filled buffer is waiting but a frame can come, one tick
// runs at once; otherwise this answers 0 straight away.
int FakeCard::waitFrame(int, int) {
  if (gone) {
    errno = ENODEV;
    return -1;
  }
  if (!done_.empty()) return 1;
  if (framesFlow && streaming && !queued_.empty()) {
    tick();
    return 1;
  }
  return 0;  // the time ran out
}

int FakeCard::ioctl(int, unsigned long request, void* arg) {
  auto fail = [](int e) {
    errno = e;
    return -1;
  };
  // `gone` is checked before `busyAt`, so an unplugged card answers ENODEV even for the busy
  // request.
  if (gone) return fail(ENODEV);
  if (busyAt && *busyAt == request) return fail(EBUSY);
  const bool hasTuner =
      std::any_of(inputs.begin(), inputs.end(), [](const FakeInput& in) { return in.type == V4L2_INPUT_TYPE_TUNER; });
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* c = static_cast<v4l2_capability*>(arg);
      *c = {};
      copyText(c->driver, sizeof c->driver, driver);
      copyText(c->card, sizeof c->card, card);
      copyText(c->bus_info, sizeof c->bus_info, "PCI:0000:03:00.0");
      // The V4L2_CAP_DEVICE_CAPS bit tells the caller that device_caps is filled in.
      c->capabilities = deviceCaps | V4L2_CAP_DEVICE_CAPS;
      c->device_caps = deviceCaps;
      return 0;
    }
    case VIDIOC_ENUMINPUT: {
      auto* in = static_cast<v4l2_input*>(arg);
      if (in->index >= inputs.size()) return fail(EINVAL);
      const FakeInput& f = inputs[in->index];
      // The index is kept before the struct is zeroed and written back afterwards.
      const uint32_t index = in->index;
      *in = {};
      in->index = index;
      copyText(in->name, sizeof in->name, f.name);
      in->type = f.type;
      in->std = f.std;
      in->status = f.status;
      return 0;
    }
    case VIDIOC_G_INPUT: *static_cast<int*>(arg) = currentInput; return 0;
    case VIDIOC_S_INPUT: {
      const int i = *static_cast<int*>(arg);
      if (i < 0 || i >= static_cast<int>(inputs.size())) return fail(EINVAL);
      if (streaming) return fail(EBUSY);
      currentInput = i;
      return 0;
    }
    case VIDIOC_S_STD: {
      // Only the standards the current input accepts are kept. An input with no standards answers
      // ENOTTY; a request with nothing in common answers EINVAL.
      const v4l2_std_id wanted = *static_cast<v4l2_std_id*>(arg) & inputs[currentInput].std;
      if (inputs[currentInput].std == 0) return fail(ENOTTY);
      if (wanted == 0) return fail(EINVAL);
      standard = wanted;
      return 0;
    }
    case VIDIOC_G_STD: *static_cast<v4l2_std_id*>(arg) = standard; return 0;
    case VIDIOC_G_TUNER: {
      auto* t = static_cast<v4l2_tuner*>(arg);
      if (!hasTuner || t->index != 0) return fail(EINVAL);
      t->type = V4L2_TUNER_ANALOG_TV;
      t->capability = V4L2_TUNER_CAP_NORM;
      t->rangelow = tunerLow;
      t->rangehigh = tunerHigh;
      return 0;
    }
    case VIDIOC_S_FREQUENCY: {
      auto* f = static_cast<v4l2_frequency*>(arg);
      if (!hasTuner || f->tuner != 0) return fail(EINVAL);
      frequency = f->frequency;
      return 0;
    }
    case VIDIOC_QUERYCTRL: {
      auto* q = static_cast<v4l2_queryctrl*>(arg);
      for (const auto& c : controls) {
        if (c.id != q->id) continue;
        q->type = V4L2_CTRL_TYPE_INTEGER;
        q->minimum = c.minimum;
        q->maximum = c.maximum;
        q->step = 1;
        q->flags = 0;
        return 0;
      }
      return fail(EINVAL);
    }
    case VIDIOC_S_CTRL: {
      auto* v = static_cast<v4l2_control*>(arg);
      for (auto& c : controls) {
        if (c.id != v->id) continue;
        if (v->value < c.minimum || v->value > c.maximum) return fail(ERANGE);
        c.value = v->value;
        return 0;
      }
      return fail(EINVAL);
    }
    case VIDIOC_ENUM_FMT: {
      auto* d = static_cast<v4l2_fmtdesc*>(arg);
      if (d->index >= formats.size()) return fail(EINVAL);
      d->pixelformat = formats[d->index];
      return 0;
    }
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      // The size is fixed once buffers exist, because REQBUFS sized them from width and height.
      if (streaming || !buffers_.empty()) return fail(EBUSY);
      auto& pix = f->fmt.pix;
      if (std::find(formats.begin(), formats.end(), pix.pixelformat) == formats.end())
        pix.pixelformat = formats[0];
      // The card's nearest size: at most 720 x 576, an even width.
      pix.width = std::clamp<uint32_t>(pix.width & ~1u, 32, 720);
      pix.height = std::clamp<uint32_t>(pix.height, 32, 576);
      pix.bytesperline = pix.pixelformat == V4L2_PIX_FMT_YUYV ? pix.width * 2 : 0;
      pix.sizeimage = pix.width * pix.height * 3;
      pix.field = V4L2_FIELD_INTERLACED;
      width = pix.width;
      height = pix.height;
      pixelFormat = pix.pixelformat;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (streaming) return fail(EBUSY);
      buffers_.clear();
      queued_.clear();
      done_.clear();
      // The count is capped at 8 and written back to the caller. A count of 0 frees every buffer.
      r->count = std::min<uint32_t>(r->count, 8);
      for (uint32_t i = 0; i < r->count; ++i)
        buffers_.push_back({std::vector<uint8_t>(static_cast<size_t>(width) * height * 3 + 4096)});
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= buffers_.size()) return fail(EINVAL);
      b->length = static_cast<uint32_t>(buffers_[b->index].bytes.size());
      b->m.offset = static_cast<uint32_t>(b->index * kOffsetStep);
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      // A buffer already queued or waiting to be dequeued cannot be queued again.
      if (b->index >= buffers_.size() ||
          std::find(queued_.begin(), queued_.end(), b->index) != queued_.end() ||
          std::find(done_.begin(), done_.end(), b->index) != done_.end())
        return fail(EINVAL);
      queued_.push_back(b->index);
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (!streaming) return fail(EINVAL);
      if (done_.empty()) return fail(EAGAIN);
      const uint32_t index = done_.front();
      done_.pop_front();
      b->index = index;
      b->bytesused = buffers_[index].used;
      b->sequence = static_cast<uint32_t>(buffers_[index].frame);
      b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
      return 0;
    }
    case VIDIOC_STREAMON: streaming = true; return 0;
    // Queued and filled buffers are dropped, so after STREAMON the caller must queue every buffer
    // again.
    case VIDIOC_STREAMOFF:
      streaming = false;
      queued_.clear();
      done_.clear();
      return 0;
    default: return fail(ENOTTY);
  }
}

}  // namespace sw::capture::testing
