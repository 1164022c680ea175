#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace ZunCore::JpegStructure {

// The frame a JPEG stream declares.
struct Frame {
  int64_t width = 0;
  int64_t height = 0;
  int64_t components = 0;
  // What libjpeg holds of the whole frame before it gives its first row: when the first scan
  // does not carry every component, the coefficients of all of them (two bytes a sample, each
  // component rounded up to whole units), filled from every scan at the start of the decode.
  // 0 when one scan carries them all (libjpeg then keeps only a row of units).
  int64_t wholeFrameBytes = 0;
  bool operator==(const Frame&) const = default;
};

// The frame of `jpeg` when its markers hold together as far as libjpeg reads them before it
// decodes a pixel; none otherwise. libjpeg stops on a broken header by an error, and a reader
// that does not clean up after that error (LibRaw's lossy DNG loader) leaves the decoder's
// memory behind, so such a stream must never reach it.
//
// Checked: the stream starts with SOI and ends with EOI inside `jpeg`, after at least one scan;
// every segment lies inside it with its length; one frame, sequential and Huffman-coded
// (baseline or extended), 8 bits, 1 to 4 components with sampling factors 1 to 4 and
// distinct identifiers, sides of 1 to 65,500; the quantisation and Huffman tables laid out
// whole (indexes 0 to 3, at most 256 codes, none of them all ones, DC symbols at most 15); every
// scan after the frame, of the frame's components in the frame's order, with its tables defined
// and at most 10 blocks a unit; no component in two scans, as a sequential frame codes each
// once (libjpeg stops on a scan that lists its components out of the frame's order, and on a
// scan after one that carried them all; scans of the same components over and over would each
// be decoded into the whole frame again). Progressive, arithmetic-coded, lossless and
// hierarchical frames, and markers libjpeg does not know, are refused: a damaged stream and a
// kind nothing here has to read look alike. What the entropy-coded data holds is not checked
// (libjpeg only warns about it).
std::optional<Frame> wellFormed(std::span<const uint8_t> jpeg);

}  // namespace ZunCore::JpegStructure
