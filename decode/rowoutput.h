// rowoutput.h - QorPngPageRead's row output: straight from the image-data
// stream for a plain image, from an Adam7 assembly for an interlaced one.
#ifndef QORPNG_DECODE_ROWOUTPUT_H
#define QORPNG_DECODE_ROWOUTPUT_H

#include <cstdint>

struct QorPngPage;
struct InterlaceState;

// Frees the assembled rows, the row array, the pass buffer and the record.
void InterlaceStateFree(InterlaceState *state);

#endif
