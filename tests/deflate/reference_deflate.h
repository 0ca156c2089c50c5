// reference_deflate.h - a second, deliberately slow and literal model of the
// encoder's zlib stream, for the differential test: linked lists of chain
// nodes that carry their own keys, the merge of code lengths by a scan of
// the whole alphabet for every pick, and a plain bit writer into a vector.
// It shares no code with encode/ (not even the code list), so that a fault
// in a shortcut of the real encoder shows up as a differing byte.
#ifndef QORPNG_TESTS_DEFLATE_REFERENCE_DEFLATE_H
#define QORPNG_TESTS_DEFLATE_REFERENCE_DEFLATE_H

#include <cstdint>
#include <vector>

// The whole zlib stream for `input` given in one piece and then ended. An
// empty input gives only the two header bytes (a stream that never received
// a byte cannot be ended).
std::vector<uint8_t> ReferenceDeflate(const std::vector<uint8_t> &input);

// The code lengths that the merge gives to an alphabet of counts.size()
// symbols with these counts (0: unused): the 7-bit limited variant with its
// overflow when `limited`, else the unlimited one with its fall-back for
// codes longer than 15 bits (whose fixed lengths depend on the alphabet
// size: 287 for literals/lengths, 33 for distances). *special, when given,
// tells whether the overflow or the fall-back gave the lengths.
std::vector<uint8_t> ReferenceCodeLengths(const std::vector<uint32_t> &counts, bool limited,
                                          bool *special = nullptr);

#endif
