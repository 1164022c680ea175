#include "archive/ArchiveVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "raw/ImageDecode.h"
#include "support/MappedFile.h"

namespace ZunCore::ArchiveVideo {
namespace {

// Packets read while looking for one frame. A frame at 1 second lies a few dozen packets after
// the key frame before it in every real file; a damaged one must not be read to its end.
constexpr int kMaxPackets = 1500;
// Only the containers cameras and phones write. Demuxers that follow references to other files
// (playlists, concatenation lists) are left out: a file on a disk being catalogued must not
// make us read anything else.
constexpr const char* kContainers = "mov,mp4,m4a,3gp,3g2,mj2,avi,mpegts,mpeg,asf,matroska,webm";
constexpr int kBufferBytes = 64 * 1024;

// FFmpeg reports every oddity of a damaged file on standard error; the archive reads whole
// disks of them and only wants to know whether a frame came out.
void quietLogs() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// The file is read through our own mapping: it is opened without blocking (a FIFO named .mov
// is refused) and a file that shrinks while it is read reads as zeros instead of faulting.
struct MappedSource {
  const MappedFile& file;
  int64_t at = 0;
};

int readPacket(void* opaque, uint8_t* into, int n) {
  auto* s = static_cast<MappedSource*>(opaque);
  const auto bytes = s->file.bytes();
  const int64_t left = int64_t(bytes.size()) - s->at;
  if (left <= 0 || n <= 0) return AVERROR_EOF;
  const int take = int(std::min<int64_t>(n, left));
  std::memcpy(into, bytes.data() + s->at, size_t(take));
  s->at += take;
  return take;
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
  auto* s = static_cast<MappedSource*>(opaque);
  const int64_t size = int64_t(s->file.size());
  int64_t to = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      to = offset;
      break;
    case SEEK_CUR:
      to = s->at + offset;
      break;
    case SEEK_END:
      to = size + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (to < 0 || to > size) return AVERROR(EINVAL);
  s->at = to;
  return to;
}

// One opened container: the mapping, our reader over it and FFmpeg's context.
class Container {
 public:
  explicit Container(const std::filesystem::path& path) : file_(path), source_{file_} {
    quietLogs();
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferBytes));
    if (!buffer) return;
    io_ = avio_alloc_context(buffer, kBufferBytes, 0, &source_, readPacket, nullptr, seekTo);
    if (!io_) {
      av_free(buffer);
      return;
    }
    AVFormatContext* fmt = avformat_alloc_context();
    if (!fmt) return;
    fmt->pb = io_;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->format_whitelist = av_strdup(kContainers);
    // On failure FFmpeg frees the context itself (not our reader).
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) == 0) fmt_ = fmt;
  }
  ~Container() {
    if (fmt_) avformat_close_input(&fmt_);
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
  }
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  AVFormatContext* get() const { return fmt_; }
  bool damaged() const { return file_.damaged(); }

 private:
  MappedFile file_;
  MappedSource source_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
};

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The EXIF-style turn of the stream's display matrix: the matrix holds the rotation
// counter-clockwise; the picture is shown turned the other way.
int64_t orientationOf(const AVStream* st) {
  size_t size = 0;
  const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!m || size < 9 * sizeof(int32_t)) return 1;
  int32_t matrix[9];
  std::memcpy(matrix, m, sizeof matrix);
  const double angle = av_display_rotation_get(matrix);
  if (!std::isfinite(angle)) return 1;
  const int turn = ((-int(std::lround(angle / 90)) % 4) + 4) % 4;
  return turn == 1 ? 6 : turn == 2 ? 3 : turn == 3 ? 8 : 1;
}

// The decoded frame at the size it is shown (its pixel aspect applied), at most maxPixel on
// its longer side, in RGBA.
std::optional<Bitmap> pixelsOf(const AVFrame* f, int maxPixel) {
  // A stream can change its size midway: the frame is checked as the header was.
  if (f->width <= 0 || f->height <= 0 || f->format < 0 ||
      int64_t(f->width) * f->height > kMaxFramePixels) {
    return std::nullopt;
  }
  double w = f->width, h = f->height;
  const AVRational sar = f->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0) w = w * sar.num / sar.den;
  const double s = std::min(1.0, double(maxPixel) / std::max(w, h));
  const int tw = std::clamp(int(std::lround(w * s)), 1, maxPixel);
  const int th = std::clamp(int(std::lround(h * s)), 1, maxPixel);
  std::unique_ptr<SwsContext, ScaleFree> scale(
      sws_getContext(f->width, f->height, AVPixelFormat(f->format), tw, th, AV_PIX_FMT_RGBA,
                     SWS_AREA, nullptr, nullptr, nullptr));
  if (!scale) return std::nullopt;
  Bitmap b = Bitmap::rgba8(tw, th);
  uint8_t* dst[4] = {b.pixels.data(), nullptr, nullptr, nullptr};
  const int stride[4] = {int(b.stride), 0, 0, 0};
  if (sws_scale(scale.get(), f->data, f->linesize, 0, f->height, dst, stride) != th) {
    return std::nullopt;
  }
  for (size_t i = 3; i < b.pixels.size(); i += 4) b.pixels[i] = 255;
  return b;
}

// The first frame shown at or after `seconds` (0: the first frame), or, when the packet budget
// runs out on the way, the last one decoded before it; upright and scaled.
std::optional<Bitmap> frameAt(const std::filesystem::path& path, double seconds, int maxPixel) {
  Container c(path);
  AVFormatContext* fmt = c.get();
  if (!fmt || avformat_find_stream_info(fmt, nullptr) < 0) return std::nullopt;
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0 || !codec) return std::nullopt;
  AVStream* st = fmt->streams[index];
  const AVCodecParameters* par = st->codecpar;
  if (par->width <= 0 || par->height <= 0 || int64_t(par->width) * par->height > kMaxFramePixels) {
    return std::nullopt;
  }
  std::unique_ptr<AVCodecContext, CodecFree> ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) return std::nullopt;
  ctx->thread_count = 1;  // the scanner runs four of these at once
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return std::nullopt;

  const int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
  int64_t target = start;
  if (seconds > 0) {
    if (st->time_base.num <= 0 || st->time_base.den <= 0) return std::nullopt;
    // A video shorter than that has no frame there.
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration < int64_t(seconds * AV_TIME_BASE)) {
      return std::nullopt;
    }
    target = start + av_rescale_q(int64_t(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, st->time_base);
    if (av_seek_frame(fmt, index, target, AVSEEK_FLAG_BACKWARD) < 0) return std::nullopt;
  }

  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc()), kept(av_frame_alloc());
  if (!packet || !frame || !kept) return std::nullopt;
  bool any = false;
  auto shown = [&]() -> std::optional<Bitmap> {
    if (c.damaged()) return std::nullopt;
    auto image = pixelsOf(kept.get(), maxPixel);
    return image ? std::optional<Bitmap>(ImageDecode::rotate(*image, orientationOf(st)))
                 : std::nullopt;
  };
  // Takes every frame the decoder has ready, keeping the latest; true when it reached the
  // target.
  auto drain = [&]() -> bool {
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      const int64_t t = frame->best_effort_timestamp;
      av_frame_unref(kept.get());
      av_frame_move_ref(kept.get(), frame.get());
      any = true;
      if (seconds <= 0 || t == AV_NOPTS_VALUE || t >= target) return true;
    }
    return false;
  };
  bool ended = false;
  for (int n = 0; n < kMaxPackets && !ended; ++n) {
    if (av_read_frame(fmt, packet.get()) < 0) {
      ended = true;
      avcodec_send_packet(ctx.get(), nullptr);  // the frames the decoder still holds
    } else {
      const bool ours = packet->stream_index == index;
      if (ours) avcodec_send_packet(ctx.get(), packet.get());
      av_packet_unref(packet.get());
      if (!ours) continue;
    }
    if (drain()) return shown();
  }
  // The end came before the target: nothing is shown there.
  if (ended || !any) return std::nullopt;
  return shown();
}

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return std::from_chars(s.data() + at, s.data() + at + n, out).ec == std::errc();
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<double> parseTime(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') ||
      s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
      !digits(s, 14, 2, mi) || !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || se > 60) {
    return std::nullopt;
  }
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return std::nullopt;
  size_t at = 19;
  double fraction = 0;
  if (at < s.size() && s[at] == '.') {
    double scale = 0.1;
    for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, scale /= 10) {
      fraction += (s[at] - '0') * scale;
    }
  }
  int64_t offset = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    const int sign = s[at] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!digits(s, at + 1, 2, oh)) return std::nullopt;
    at += 3;
    if (at < s.size() && s[at] == ':') ++at;
    if (at < s.size()) {
      if (!digits(s, at, 2, om)) return std::nullopt;
      at += 2;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (int64_t(oh) * 3600 + om * 60);
  }
  if (at != s.size()) return std::nullopt;
  const int64_t secs = daysFromCivil(y, mo, d) * 86400 + int64_t(h) * 3600 + mi * 60 + se;
  return double(secs - offset) + fraction;
}

std::optional<double> creationTime(const std::filesystem::path& file) {
  try {
    Container c(file);
    if (!c.get()) return std::nullopt;
    const AVDictionaryEntry* e = av_dict_get(c.get()->metadata, "creation_time", nullptr, 0);
    if (!e || !e->value || c.damaged()) return std::nullopt;
    return parseTime(e->value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Bitmap> frame(const std::filesystem::path& file, int maxPixel) {
  try {
    if (maxPixel <= 0) return std::nullopt;
    if (auto image = frameAt(file, 1.0, maxPixel)) return image;
    return frameAt(file, 0, maxPixel);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace ZunCore::ArchiveVideo
