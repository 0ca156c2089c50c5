// pngsuite.h - the PNG conformance suite as the tests' parameter: its file
// names (one test per file, named after it), the files the driver refuses
// with where and why, and the comparison of decoded rows that names the
// first row and byte that differ.
#ifndef QORPNG_TESTS_SUPPORT_PNGSUITE_H
#define QORPNG_TESTS_SUPPORT_PNGSUITE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qorpng/qorpng.h>

#include "support/testdata.h"

namespace pngsuite {

// The suite's file names, for INSTANTIATE_TEST_SUITE_P; empty when the
// folder cannot be read (the suites' own Present test reports that).
inline std::vector<std::string> Files() {
    std::vector<std::string> names;
    testdata::SuiteNames(&names);
    return names;
}

// The test's name for a file: "basn0g01" for "basn0g01.png".
inline std::string TestName(const ::testing::TestParamInfo<std::string> &info) {
    return info.param.substr(0, info.param.size() - 4);
}

// Where a file is refused: by QorPngDocOpen (the signature) or QorPngPageOpen
// (the header chunks; the document itself opens).
enum class Stage { kDocOpen, kPageOpen };

struct Refusal {
    const char *file;
    Stage stage;
    int32_t code;
    const char *why;
};

// Every file of the suite that the driver refuses. Not refused, since CRCs
// are never checked: xhdn0g08 (bad IHDR CRC) and xcsn0g01 (bad IDAT CRC).
inline const Refusal kRefused[] = {
    // Bit depth 2 is not supported.
    {"basi0g02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "grey at 2 bits"},
    {"basn0g02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "grey at 2 bits"},
    {"basi3p02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "palette at 2 bits"},
    {"basn3p02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "palette at 2 bits"},
    {"s05i3p02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "palette at 2 bits"},
    {"s05n3p02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "palette at 2 bits"},
    {"s06i3p02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "palette at 2 bits"},
    {"s06n3p02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "palette at 2 bits"},
    {"s07i3p02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "palette at 2 bits"},
    {"s07n3p02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "palette at 2 bits"},
    {"s08i3p02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "palette at 2 bits"},
    {"s08n3p02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "palette at 2 bits"},
    {"s09i3p02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "palette at 2 bits"},
    {"s09n3p02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "palette at 2 bits"},
    {"tm3n3p02.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "palette at 2 bits"},
    // Damaged signatures.
    {"xs1n0g01.png", Stage::kDocOpen, QORPNG_ERR_BAD_FORMAT, "signature byte 0 is 0x09"},
    {"xs2n0g01.png", Stage::kDocOpen, QORPNG_ERR_BAD_FORMAT, "signature 'QNG'"},
    {"xs4n0g01.png", Stage::kDocOpen, QORPNG_ERR_BAD_FORMAT, "signature 'PNg'"},
    {"xs7n0g01.png", Stage::kDocOpen, QORPNG_ERR_BAD_FORMAT, "signature byte 6 is a space"},
    {"xcrn0g04.png", Stage::kDocOpen, QORPNG_ERR_BAD_FORMAT, "signature with LF turned into CR"},
    {"xlfn0g04.png", Stage::kDocOpen, QORPNG_ERR_BAD_FORMAT, "signature with CR LF turned into LF"},
    // Bad IHDR fields.
    {"xc1n0g08.png", Stage::kPageOpen, QORPNG_ERR_BAD_FORMAT, "colour type 1"},
    {"xc9n2c08.png", Stage::kPageOpen, QORPNG_ERR_BAD_FORMAT, "colour type 9"},
    {"xd0n2c08.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "bit depth 0"},
    {"xd3n2c08.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "bit depth 3"},
    {"xd9n2c08.png", Stage::kPageOpen, QORPNG_ERR_BIT_DEPTH, "bit depth 99"},
    // No image data: the header reader runs off the end looking for IDAT.
    {"xdtn0g01.png", Stage::kPageOpen, QORPNG_ERR_SHORT_HEADER, "no IDAT: the file ends first"},
};

inline const Refusal *RefusalFor(const std::string &name) {
    for (const Refusal &r : kRefused)
        if (name == r.file) return &r;
    return nullptr;
}

// Decoded rows against the reference, `rowBytes` a row: success, or the
// first row and byte (with both values) where they differ, or where one of
// them ends.
inline ::testing::AssertionResult RowsMatch(const std::vector<uint8_t> &got,
                                            const std::vector<uint8_t> &want, size_t rowBytes) {
    const size_t n = got.size() < want.size() ? got.size() : want.size();
    size_t i = 0;
    while (i < n && got[i] == want[i]) ++i;
    if (i == n && got.size() == want.size()) return ::testing::AssertionSuccess();
    const size_t row = rowBytes ? i / rowBytes : 0, byte = rowBytes ? i % rowBytes : i;
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    r << "rows differ from the reference first at row " << row << ", byte " << byte << ": ";
    char text[64];
    if (i < n) {
        std::snprintf(text, sizeof text, "0x%02X where the reference has 0x%02X", got[i], want[i]);
        r << text;
    } else {
        r << (got.size() < want.size() ? "the rows end there, " : "the reference ends there, ")
          << got.size() << " bytes against " << want.size();
    }
    return r;
}

}  // namespace pngsuite

#endif
