// structure.h - check's walk over a PNG file's chunks: the order and
// placement rules of the PNG format, which a decoder reading the image need
// not look at, and the CRCs of the chunks after the image data, which it
// does not read.
#ifndef QORPNG_TOOLS_STRUCTURE_H
#define QORPNG_TOOLS_STRUCTURE_H

#include <cstdio>
#include <string>

// What the walk found: at most one problem of each kind, the first.
struct ChunkStructure {
    // The chunks break a rule of order or placement ("first chunk is tEXt,
    // not IHDR", "IDAT chunks not consecutive (tEXt between them)",
    // "unknown critical chunk ABCD"), or a chunk cannot be walked over.
    std::string order;
    // The file ends early ("no IEND chunk", "file ends inside chunk IDAT"),
    // or a chunk after the image data fails its CRC, or bytes follow IEND.
    std::string tail;
};

// Walks the chunks of `file`, read from its start; false when the file does
// not begin with the PNG signature (which the reading reports in its own
// words) or a read fails.
bool WalkChunkStructure(FILE *file, ChunkStructure *found);

#endif
