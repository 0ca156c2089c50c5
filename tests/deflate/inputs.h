// inputs.h - inputs of the encoder tests, fixed by their seeds: random
// bytes, text, image rows behind filter bytes, screen content, and two
// hand-steered parses whose codes would need more than 15 bits.
#ifndef QORPNG_TESTS_DEFLATE_INPUTS_H
#define QORPNG_TESTS_DEFLATE_INPUTS_H

#include <cstddef>
#include <cstdint>

#include "deflate/stream.h"

Bytes RandomBytes(size_t n, uint64_t seed);
// Words and spaces from a small vocabulary.
Bytes TextLike(size_t n, uint64_t seed);
// `height` rows of a smooth RGB gradient with a little noise, each behind a
// filter byte 0, as the page gives them.
Bytes ImageLike(uint32_t width, uint32_t height, uint64_t seed);
// Long stretches of a few values with bits of noise, as screen content has.
Bytes ScreenLike(size_t n, uint64_t seed);
// One block whose distance code would need 16 bits.
Bytes FibonacciDistances();
// One block whose literal/length code would need 16 bits.
Bytes DeepLiteralCode();

#endif
