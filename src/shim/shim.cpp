// The adapter's side is C++ (LibRaw's stream and processor are classes); its interface stays
// the C one of shim.h.
#include "shim.h"

#include <libraw/libraw.h>
#include <omp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

namespace {

std::mutex lifecycle;

// LibRaw prints damaged-data notices to standard error; the return codes already say it.
void quiet(void*, const char*, const int) {}

// A parse never reads a file many times over: a well-formed one is read about once, plus its
// directories. Reading this much more than the file holds is LibRaw going round a damaged
// structure (a box of size 0 it never steps past, a count of four billion directory entries).
constexpr uint64_t kReadsPerFileByte = 8;
constexpr uint64_t kReadsBeyondFile = uint64_t(8) << 20;
// The clock is read once in this many calls into the stream: LibRaw reads some files a byte
// per call.
constexpr uint64_t kCallsPerClockRead = 1024;

using Clock = std::chrono::steady_clock;

// What a stream skips before a number, and what starts one, whatever the C library's locale.
bool blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}

// A time given as a number of seconds, kept to what a clock can add: none for what is not
// positive, at most a day.
double limited(double seconds) {
  return seconds > 0 ? std::min(seconds, 86400.0) : 0;
}

// LibRaw's view of the mapped file, read as LibRaw reads a file from disk, and bounded: once
// the handle's work on the file has passed its deadline, or has read far more than the file
// holds, every call throws LibRaw's own end-of-file exception, which ends any loop that touches
// the input and comes back from the call as LibRaw's input/output error. A thread stuck in a
// loop cannot be stopped from outside, so the loop itself has to run into this.
//
// LibRaw's own buffer stream does not read as its file stream does, and LibRaw's parsers are
// written against the file: a seek past the end stops at the end, so a value that lies past
// the end passes LibRaw's "is it in the file" checks and is read for what it claims (a 64-byte
// file walked as a directory faulted in its parser); a line or a number is read past the
// buffer's end. So the position here is the file's: anywhere from 0 up, past the end too, a
// seek before the start fails and leaves it where it was, reads past the end give nothing; a
// line and a number are read as a file's stream reads them, within the buffer. Only the JPEG
// decoder is handed the mapped bytes, from the position on (none past the end).
//
// Inside LibRaw's OpenMP regions an exception would end the process (nothing may leave a
// parallel region by a throw): there a call that gives up reads nothing instead, and the
// adapter fails the call once LibRaw is back on its own thread. LibRaw serialises its calls
// into a stream (its own position is unguarded state too), so the counts need no lock.
class BoundedStream : public LibRaw_buffer_datastream {
 public:
  BoundedStream(const void* data, size_t size, double seconds)
      : LibRaw_buffer_datastream(const_cast<void*>(data), size),
        data_(static_cast<const unsigned char*>(data)),
        size_(INT64(size)),
        budget_(kReadsPerFileByte * uint64_t(size) + kReadsBeyondFile),
        deadline_(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(limited(seconds)))) {}

  // True once the stream has given up on the file.
  bool gaveUp() const { return gaveUp_; }
  // Gives up now when the deadline has passed; for the stages that do not read the file.
  bool overdue() {
    if (!gaveUp_ && Clock::now() >= deadline_) gaveUp_ = true;
    return gaveUp_;
  }

  int read(void* ptr, size_t size, size_t count) override {
    check();
    if (gaveUp_ || size == 0 || pos_ >= size_) {
      charge(1);
      return 0;
    }
    // Whole values only, as a file's read counts them.
    const size_t room = size_t(size_ - pos_);
    const size_t got = count > room / size ? room : size * count;
    std::memcpy(ptr, data_ + pos_, got);
    pos_ += INT64(got);
    charge(got);
    return int(got / size);
  }
  int seek(INT64 offset, int whence) override {
    check();
    charge(1);
    if (gaveUp_) return -1;
    // Any other origin is the start, as LibRaw's file stream takes it.
    const INT64 from = whence == SEEK_CUR ? pos_ : whence == SEEK_END ? size_ : 0;
    // Before the start (or beyond what a position can hold) fails and moves nothing.
    if (offset < 0 ? from + offset < 0 : from > std::numeric_limits<INT64>::max() - offset) {
      return -1;
    }
    pos_ = from + offset;
    return 0;
  }
  INT64 tell() override {
    check();
    charge(1);
    return pos_;
  }
  int get_char() override {
    check();
    charge(1);
    if (gaveUp_ || pos_ >= size_) return -1;
    return data_[pos_++];
  }
  // A line of at most size − 1 bytes, its newline read but not kept, always ended by a zero
  // byte: none when nothing was left to read, or when the line is longer (its first
  // size − 1 bytes are then kept, and the rest is left to read).
  char* gets(char* s, int size) override {
    check();
    charge(uint64_t(std::max(size, 1)));
    if (gaveUp_ || size < 1) return nullptr;
    int kept = 0;
    bool any = false;
    while (pos_ < size_) {
      const unsigned char c = data_[pos_];
      if (c == '\n') {
        ++pos_;
        s[kept] = 0;
        return s;
      }
      if (kept == size - 1) break;
      s[kept++] = char(c);
      ++pos_;
      any = true;
    }
    s[kept] = 0;
    return any && pos_ >= size_ ? s : nullptr;
  }
  // One decimal number ("%d" an int, anything else a float) after blanks, within the file;
  // -1 (EOF) when there is none.
  int scanf_one(const char* format, void* value) override {
    check();
    charge(1);
    if (gaveUp_) return -1;
    while (pos_ < size_ && blank(data_[pos_])) ++pos_;
    if (pos_ >= size_) return -1;
    const char* first = reinterpret_cast<const char*>(data_ + pos_);
    const char* last = reinterpret_cast<const char*>(data_ + size_);
    const char* digits = first + (*first == '+' || *first == '-' ? 1 : 0);
    if (digits == last || !(digit(*digits) || (*digits == '.' && std::strcmp(format, "%d") != 0))) {
      return -1;
    }
    // from_chars takes a minus sign but no plus sign.
    const char* from = *first == '+' ? digits : first;
    std::from_chars_result r;
    if (std::strcmp(format, "%d") == 0) {
      int v = 0;
      r = std::from_chars(from, last, v);
      if (r.ec == std::errc()) *static_cast<int*>(value) = v;
    } else {
      float v = 0;
      r = std::from_chars(from, last, v);
      if (r.ec == std::errc()) *static_cast<float*>(value) = v;
    }
    if (r.ec != std::errc()) return -1;
    pos_ += r.ptr - first;
    return 1;
  }
  int eof() override {
    check();
    charge(1);
    return gaveUp_ || pos_ >= size_ ? 1 : 0;
  }
  // The JPEG decoder then reads the mapped bytes directly, from the position to the buffer's
  // end (nothing past it).
  int jpeg_src(void* jpegData) override {
    check();
    charge(1);
    if (gaveUp_) return -1;
    LibRaw_buffer_datastream::seek(std::min(pos_, size_), SEEK_SET);
    return LibRaw_buffer_datastream::jpeg_src(jpegData);
  }
  void* make_jas_stream() override {
    check();
    charge(1);
    if (gaveUp_) return nullptr;
    LibRaw_buffer_datastream::seek(std::min(pos_, size_), SEEK_SET);
    return LibRaw_buffer_datastream::make_jas_stream();
  }

 private:
  // Throws once the stream has given up, where a throw may leave.
  void check() const {
    if (gaveUp_ && omp_get_level() == 0) throw LIBRAW_EXCEPTION_IO_EOF;
  }
  void charge(uint64_t bytes) {
    used_ += std::max<uint64_t>(bytes, 1);
    if (used_ > budget_) gaveUp_ = true;
    if (calls_++ % kCallsPerClockRead == 0) overdue();
    check();
  }

  const unsigned char* const data_;
  const INT64 size_;
  INT64 pos_ = 0;
  const uint64_t budget_;
  const Clock::time_point deadline_;
  uint64_t used_ = 0;
  uint64_t calls_ = 0;
  bool gaveUp_ = false;
};

// Between LibRaw's stages: a non-zero answer makes LibRaw stop with its cancelled error. The
// same no-throw rule holds inside a parallel region.
int progress(void* data, enum LibRaw_progress, int, int) {
  auto* stream = static_cast<BoundedStream*>(data);
  return stream && stream->overdue() && omp_get_level() == 0 ? 1 : 0;
}

}  // namespace

struct zun_raw_handle {
  std::unique_ptr<LibRaw> processor;
  // The stream of the file opened last; LibRaw reads it until the handle is closed or opens
  // another.
  std::unique_ptr<BoundedStream> stream;

  // A call's result as the caller sees it: a stream that gave up fails it however LibRaw
  // ended, as the file not read to its end.
  int result(int rc) const { return stream && stream->gaveUp() ? LIBRAW_IO_ERROR : rc; }
};

zun_raw_handle* zun_raw_open(void) {
  auto handle = std::unique_ptr<zun_raw_handle>(new (std::nothrow) zun_raw_handle);
  if (!handle) return nullptr;
  {
    std::lock_guard guard(lifecycle);
    handle->processor.reset(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
  }
  if (!handle->processor) return nullptr;
  handle->processor->set_dataerror_handler(quiet, nullptr);
  return handle.release();
}

void zun_raw_close(zun_raw_handle* handle) {
  if (!handle) return;
  {
    std::lock_guard guard(lifecycle);
    handle->processor.reset();
  }
  delete handle;  // the stream after the processor that read it
}

int zun_raw_open_buffer(zun_raw_handle* handle, const void* data, size_t size, double seconds) {
  LibRaw& p = *handle->processor;
  p.recycle();  // lets go of the previous stream before it is replaced
  try {
    handle->stream = std::make_unique<BoundedStream>(data, size, seconds);
  } catch (const std::bad_alloc&) {
    return LIBRAW_UNSUFFICIENT_MEMORY;
  }
  p.set_progress_handler(progress, handle->stream.get());
  return handle->result(p.open_datastream(handle->stream.get()));
}

int zun_raw_unpack(zun_raw_handle* handle) {
  return handle->result(handle->processor->unpack());
}

const char* zun_raw_strerror(int code) {
  return libraw_strerror(code);
}

int zun_raw_io_error(void) {
  return LIBRAW_IO_ERROR;
}

int zun_raw_unsupported_error(void) {
  return LIBRAW_FILE_UNSUPPORTED;
}

namespace {

// A DNG's colour matrix maps XYZ to the camera's own colours, while its samples (and its
// as-shot neutral) are those colours times the CameraCalibration matrix and then times the
// AnalogBalance gains: XYZ to the stored samples is AnalogBalance · CameraCalibration ·
// ColorMatrix. LibRaw hands over the ColorMatrix alone. A file converted by Camera Raw stores
// its samples already scaled by the camera's white balance (gains of about 2 on red and 1.4 on
// blue), so without the product a grey under daylight read as a 1900 K light with a strong
// magenta tint, and every colour was converted with the wrong matrix. Gains or a calibration
// that are missing or not positive count as none.
void foldDngGains(zun_raw_info* info, const libraw_dng_color_t* color,
                  const libraw_dng_levels_t* levels) {
  int calibrated = 1;
  for (int c = 0; c < 3; ++c) {
    const float d = color->calibration[c][c];
    if (!(d > 0 && d < 16)) calibrated = 0;
  }
  float folded[3][3];
  for (int r = 0; r < 3; ++r) {
    const float gain = levels->analogbalance[r];
    const float g = gain > 0 && gain < 64 ? gain : 1.0f;
    for (int j = 0; j < 3; ++j) {
      float v = 0;
      for (int c = 0; c < 3; ++c) {
        const float cc = calibrated ? color->calibration[r][c] : (r == c ? 1.0f : 0.0f);
        v += cc * info->cam_xyz[c][j];
      }
      folded[r][j] = g * v;
    }
  }
  for (int r = 0; r < 3; ++r) {
    for (int j = 0; j < 3; ++j) info->cam_xyz[r][j] = folded[r][j];
  }
}

}  // namespace

void zun_raw_fill(zun_raw_handle* handle, zun_raw_info* info) {
  const libraw_data_t* h = &handle->processor->imgdata;
  memset(info, 0, sizeof *info);
  info->raw_width = h->sizes.raw_width;
  info->raw_height = h->sizes.raw_height;
  info->raw_pitch = h->sizes.raw_pitch;
  info->left_margin = h->sizes.left_margin;
  info->top_margin = h->sizes.top_margin;
  info->width = h->sizes.width;
  info->height = h->sizes.height;
  info->flip = h->sizes.flip;
  info->black = h->color.black;
  info->maximum = h->color.maximum;
  for (int i = 0; i < 4; ++i) {
    info->cblack[i] = h->color.cblack[i];
    info->cam_mul[i] = h->color.cam_mul[i];
  }
  memcpy(info->cam_xyz, h->color.cam_xyz, sizeof info->cam_xyz);

  // Some DNGs leave LibRaw's matrix empty and carry theirs per illuminant: the second one
  // (usually D65) when it has one.
  const int k = h->color.dng_color[1].colormatrix[0][0] != 0 ? 1 : 0;
  if (info->cam_xyz[0][0] == 0 && info->cam_xyz[1][1] == 0) {
    memcpy(info->cam_xyz, h->color.dng_color[k].colormatrix, sizeof info->cam_xyz);
  }

  info->is_dng = h->idata.dng_version != 0;
  if (info->is_dng) foldDngGains(info, &h->color.dng_color[k], &h->color.dng_levels);
  if (info->is_dng) {
    const libraw_dng_levels_t* levels = &h->color.dng_levels;
    if (info->black == 0) {
      if (levels->dng_black != 0) {
        info->black = levels->dng_black;
      } else if (info->cblack[0] == 0 && levels->dng_cblack[6] != 0) {
        // The per-position black pattern follows its two size entries.
        for (int i = 0; i < 4; ++i) info->cblack[i] = levels->dng_cblack[6 + i];
      }
    }
    if (levels->dng_whitelevel[0] != 0) info->maximum = levels->dng_whitelevel[0];
  }

  info->filters = h->idata.filters;
  memcpy(info->cdesc, h->idata.cdesc, 4);
  info->cdesc[4] = 0;
  const size_t n = strnlen(h->idata.model, sizeof info->model - 1);
  memcpy(info->model, h->idata.model, n);
  info->model[n] = 0;
  info->raw_image = h->rawdata.raw_image;
}

int zun_linear_rgb(zun_raw_handle* handle, uint16_t** buffer, int* width, int* height) {
  LibRaw& h = *handle->processor;
  *buffer = nullptr;
  *width = *height = 0;
  libraw_output_params_t* p = &h.imgdata.params;
  p->output_color = 0;  // camera colour
  p->gamm[0] = p->gamm[1] = 1.0;
  p->no_auto_bright = 1;
  p->output_bps = 16;
  p->use_camera_wb = 0;
  p->use_auto_wb = 0;
  for (int i = 0; i < 4; ++i) p->user_mul[i] = 1.0f;  // white balance is the engine's job
  p->highlight = 0;
  p->user_flip = 0;

  const int rc = handle->result(h.dcraw_process());
  if (rc != 0) return rc;
  int errc = 0;
  libraw_processed_image_t* image = h.dcraw_make_mem_image(&errc);
  if (!image) return errc != 0 ? errc : -1;
  if (image->colors != 3 || image->bits != 16) {
    LibRaw::dcraw_clear_mem(image);
    return -2;
  }
  const size_t count = size_t(image->width) * image->height * 3;
  auto* out = static_cast<uint16_t*>(malloc(count * sizeof(uint16_t)));
  if (!out) {
    LibRaw::dcraw_clear_mem(image);
    return -3;
  }
  memcpy(out, image->data, count * sizeof(uint16_t));
  *buffer = out;
  *width = image->width;
  *height = image->height;
  LibRaw::dcraw_clear_mem(image);
  return 0;
}
