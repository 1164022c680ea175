#include "shim.h"

#include <libraw/libraw.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

static pthread_mutex_t lifecycle = PTHREAD_MUTEX_INITIALIZER;

static libraw_data_t* lr(zun_raw_handle* handle) {
  return (libraw_data_t*)handle;
}

/* LibRaw prints damaged-data notices to standard error; the return codes already say it. */
static void quiet(void* data, const char* file, const int offset) {
  (void)data;
  (void)file;
  (void)offset;
}

zun_raw_handle* zun_raw_open(void) {
  pthread_mutex_lock(&lifecycle);
  libraw_data_t* handle = libraw_init(0);
  pthread_mutex_unlock(&lifecycle);
  if (handle) libraw_set_dataerror_handler(handle, quiet, NULL);
  return (zun_raw_handle*)handle;
}

void zun_raw_close(zun_raw_handle* handle) {
  if (!handle) return;
  pthread_mutex_lock(&lifecycle);
  libraw_close(lr(handle));
  pthread_mutex_unlock(&lifecycle);
}

int zun_raw_open_buffer(zun_raw_handle* handle, const void* data, size_t size) {
  return libraw_open_buffer(lr(handle), (void*)data, size);
}

int zun_raw_unpack(zun_raw_handle* handle) {
  return libraw_unpack(lr(handle));
}

const char* zun_raw_strerror(int code) {
  return libraw_strerror(code);
}

int zun_raw_io_error(void) {
  return LIBRAW_IO_ERROR;
}

/* A DNG's colour matrix maps XYZ to the camera's own colours, while its samples (and its
   as-shot neutral) are those colours times the CameraCalibration matrix and then times the
   AnalogBalance gains: XYZ to the stored samples is AnalogBalance · CameraCalibration ·
   ColorMatrix. LibRaw hands over the ColorMatrix alone. A file converted by Camera Raw stores
   its samples already scaled by the camera's white balance (gains of about 2 on red and 1.4 on
   blue), so without the product a grey under daylight read as a 1900 K light with a strong
   magenta tint, and every colour was converted with the wrong matrix. Gains or a calibration
   that are missing or not positive count as none. */
static void fold_dng_gains(zun_raw_info* info, const libraw_dng_color_t* color,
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

void zun_raw_fill(zun_raw_handle* handle, zun_raw_info* info) {
  libraw_data_t* h = lr(handle);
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

  /* Some DNGs leave LibRaw's matrix empty and carry theirs per illuminant: the second one
     (usually D65) when it has one. */
  const int k = h->color.dng_color[1].colormatrix[0][0] != 0 ? 1 : 0;
  if (info->cam_xyz[0][0] == 0 && info->cam_xyz[1][1] == 0) {
    memcpy(info->cam_xyz, h->color.dng_color[k].colormatrix, sizeof info->cam_xyz);
  }

  info->is_dng = h->idata.dng_version != 0;
  if (info->is_dng) fold_dng_gains(info, &h->color.dng_color[k], &h->color.dng_levels);
  if (info->is_dng) {
    const libraw_dng_levels_t* levels = &h->color.dng_levels;
    if (info->black == 0) {
      if (levels->dng_black != 0) {
        info->black = levels->dng_black;
      } else if (info->cblack[0] == 0 && levels->dng_cblack[6] != 0) {
        /* The per-position black pattern follows its two size entries. */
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
  libraw_data_t* h = lr(handle);
  *buffer = NULL;
  *width = *height = 0;
  libraw_output_params_t* p = &h->params;
  p->output_color = 0; /* camera colour */
  p->gamm[0] = p->gamm[1] = 1.0;
  p->no_auto_bright = 1;
  p->output_bps = 16;
  p->use_camera_wb = 0;
  p->use_auto_wb = 0;
  for (int i = 0; i < 4; ++i) p->user_mul[i] = 1.0f; /* white balance is the engine's job */
  p->highlight = 0;
  p->user_flip = 0;

  int rc = libraw_dcraw_process(h);
  if (rc != 0) return rc;
  int errc = 0;
  libraw_processed_image_t* image = libraw_dcraw_make_mem_image(h, &errc);
  if (!image) return errc != 0 ? errc : -1;
  if (image->colors != 3 || image->bits != 16) {
    libraw_dcraw_clear_mem(image);
    return -2;
  }
  const size_t count = (size_t)image->width * image->height * 3;
  uint16_t* out = malloc(count * sizeof *out);
  if (!out) {
    libraw_dcraw_clear_mem(image);
    return -3;
  }
  memcpy(out, image->data, count * sizeof *out);
  *buffer = out;
  *width = image->width;
  *height = image->height;
  libraw_dcraw_clear_mem(image);
  return 0;
}
