// byteorder.h - the driver's one assumption about the processor's byte
// order, checked where the build begins rather than met as wrong pixels:
// memory holds multi-byte numbers least significant byte first. The
// inflater and the deflater load and store their bit buffers a word at a
// time, the unfilters gather a pixel's bytes into one register, and the
// QorIOFns record and the format descriptor are little-endian records of
// the host interface. Numbers of the PNG and zlib formats themselves are
// read and written byte by byte (png/format.h) and do not depend on it.
#ifndef QORPNG_BASE_BYTEORDER_H
#define QORPNG_BASE_BYTEORDER_H

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "qorpng needs a little-endian processor (see base/byteorder.h)");

#endif
