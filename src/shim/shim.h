/* The small C adapter over LibRaw: the only code that sees LibRaw's structures. */
#ifndef ZUN_SHIM_H
#define ZUN_SHIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An opaque LibRaw processor: one per decode, never shared between threads. */
typedef struct zun_raw_handle zun_raw_handle;

/* What the decoder needs of an unpacked file, with the DNG fallbacks already applied. */
typedef struct zun_raw_info {
  int32_t raw_width, raw_height;
  int32_t raw_pitch; /* bytes from one mosaic row to the next */
  int32_t left_margin, top_margin;
  int32_t width, height;
  int32_t flip;
  uint32_t black;
  uint32_t maximum;
  uint32_t cblack[4];
  float cam_mul[4];
  float cam_xyz[4][3];
  uint32_t filters;
  char cdesc[5];
  char model[64];
  const uint16_t* raw_image; /* owned by the handle; NULL when LibRaw has no mosaic */
  int32_t is_dng;
} zun_raw_info;

/* Creating and closing a processor are serialised: LibRaw's set-up is not safe to run on
   several threads at once. NULL when LibRaw cannot start. */
zun_raw_handle* zun_raw_open(void);
void zun_raw_close(zun_raw_handle* handle);

/* LibRaw's return codes: 0 on success. Files are handed over mapped, never by name: LibRaw's
   own open would block on a FIFO. The buffer stays the caller's and must outlive the handle;
   LibRaw only reads it.

   LibRaw 0.20 loops for good on some damaged files (a box it never steps past, a count of four
   billion entries), and a thread in a loop cannot be stopped from outside. So LibRaw reads the
   buffer through a stream of the adapter's that gives up once the handle's work on the file
   (this open and every call after it) has taken `seconds`, or has read far more than the file
   holds: each of these calls then fails with LibRaw's input/output error. */
int zun_raw_open_buffer(zun_raw_handle* handle, const void* data, size_t size, double seconds);
int zun_raw_unpack(zun_raw_handle* handle);
const char* zun_raw_strerror(int code);
/* LibRaw's code for a file that cannot be read. */
int zun_raw_io_error(void);
/* LibRaw's code for a file of a format it does not read. */
int zun_raw_unsupported_error(void);

/* Copies the data of an unpacked file into a zero-filled record. */
void zun_raw_fill(zun_raw_handle* handle, zun_raw_info* info);

/* LibRaw's own processing to linear 16-bit camera RGB without white balance or rotation.
   On success (0) *buffer holds width × height × 3 values the caller frees with free(). A
   negative result is the adapter's own failure; a positive one LibRaw's code. */
int zun_linear_rgb(zun_raw_handle* handle, uint16_t** buffer, int* width, int* height);

#ifdef __cplusplus
}
#endif

#endif
