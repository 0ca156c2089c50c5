// unfilter_paeth.h - the Paeth predictor of PNG filter type 4 on single
// bytes, for the generic unfilters and the vector files' last partial
// pixels. It has internal linkage in every file that includes it: the
// vector files are built for their own instruction sets, and a function
// shared between them by the linker could run one file's instructions on a
// processor that lacks them.
#ifndef QORPNG_DECODE_UNFILTER_PAETH_H
#define QORPNG_DECODE_UNFILTER_PAETH_H

namespace {

// p = a + b - c; the one of a, b, c nearest p, ties going to a, then b.
// Written with selections rather than branches: which of a, b, c wins
// follows the image and would defeat branch prediction.
inline int PaethPredict(int a, int b, int c) {
    int pa = b - c;    // p - a
    int pb = a - c;    // p - b
    int pc = pa + pb;  // p - c
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    const int bc = pb <= pc ? b : c;
    // One condition, not two: a selection, where && would be a branch.
    return ((pa <= pb) & (pa <= pc)) ? a : bc;
}

}  // namespace

#endif
