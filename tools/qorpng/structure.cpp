// structure.cpp - check's walk over a PNG file's chunks (see structure.h).
//
// The rules walked: IHDR first and once; PLTE once, before the image data,
// never in a grey image, and present before the image data of a palette
// image; the IDAT chunks one run; IEND last, with nothing after it; no
// critical chunk (type beginning with an upper-case letter) that PNG does
// not define. Chunks of the image data and before it are skipped over (the
// verified reading checks their CRCs); the chunks after them are read and
// their CRCs checked.
#include "structure.h"

#include <sys/types.h>

#include <cstdint>
#include <cstring>

namespace {

// CRC-32 of PNG (ISO 3309, reflected polynomial 0xEDB88320), by a table of
// the 256 byte values.
struct CrcTable {
    uint32_t v[256];
    CrcTable() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[n] = c;
        }
    }
};

uint32_t CrcUpdate(uint32_t crc, const uint8_t *p, size_t n) {
    static const CrcTable table;
    for (size_t i = 0; i < n; ++i) crc = table.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t Be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A chunk type as it is shown: its four letters, or its bytes in hex.
std::string TypeName(const uint8_t *t) {
    if (IsLetter(t[0]) && IsLetter(t[1]) && IsLetter(t[2]) && IsLetter(t[3]))
        return std::string(reinterpret_cast<const char *>(t), 4);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02X%02X%02X%02X", t[0], t[1], t[2], t[3]);
    return hex;
}

}  // namespace

bool WalkChunkStructure(FILE *file, ChunkStructure *found) {
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    *found = {};
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    const off_t size = ftello(file);
    if (size < 0 || fseeko(file, 0, SEEK_SET) != 0) return false;
    uint8_t head[8];
    if (std::fread(head, 1, 8, file) != 8 || std::memcmp(head, kSignature, 8) != 0) return false;

    enum class Idat { kNotYet, kIn, kAfter } idat = Idat::kNotYet;
    std::string previous, afterIdat;  // the chunk before this one; the first after the IDAT run
    bool ihdr = false, plte = false;
    int colourType = -1;
    off_t at = 8;
    for (uint32_t index = 0;; ++index) {
        const size_t got = std::fread(head, 1, 8, file);
        if (got == 0) {
            found->tail = index == 0 ? "no chunks after the signature" : "no IEND chunk";
            return true;
        }
        if (got < 8) {
            found->tail = "file ends inside the chunk after " + previous;
            return true;
        }
        const uint32_t length = Be32(head);
        const uint8_t *type = head + 4;
        const std::string name = TypeName(type);
        if (name.size() != 4) {
            found->order = "invalid chunk type " + name + (previous.empty() ? "" : " after " + previous);
            return true;
        }
        if (length > 0x7FFFFFFFu) {
            found->order = "chunk " + name + " has an invalid length (" + std::to_string(length) + ")";
            return true;
        }
        auto order = [&](const std::string &problem) {
            found->order = problem;
            return true;
        };
        if (index == 0 && name != "IHDR") return order("first chunk is " + name + ", not IHDR");
        if (name == "IHDR" && ihdr) return order("more than one IHDR chunk");
        if (name == "PLTE") {
            if (idat != Idat::kNotYet) return order("PLTE chunk after the image data");
            if (plte) return order("more than one PLTE chunk");
            if (colourType == 0 || colourType == 4) return order("PLTE chunk in a grey image");
            plte = true;
        } else if (name == "IDAT") {
            if (idat == Idat::kAfter) return order("IDAT chunks not consecutive (" + afterIdat + " between them)");
            if (idat == Idat::kNotYet && colourType == 3 && !plte)
                return order("no PLTE chunk before the image data of a palette image");
            idat = Idat::kIn;
        } else if (name == "IEND") {
            if (idat == Idat::kNotYet) return order("no IDAT chunk");
        } else if (name != "IHDR" && (type[0] & 0x20) == 0) {
            return order("unknown critical chunk " + name);
        }
        if (idat == Idat::kIn && name != "IDAT") {
            idat = Idat::kAfter;
            afterIdat = name;
        }

        // The data and the CRC: read where the CRC is to be checked (IHDR
        // for its colour type too), skipped over elsewhere.
        const off_t end = at + 12 + off_t{length};
        if (end > size) {
            found->tail = "file ends inside chunk " + name;
            return true;
        }
        if (name == "IHDR" || idat == Idat::kAfter) {
            // Read in pieces, the CRC taken as they come: a chunk may be as
            // long as the file.
            uint32_t crc = CrcUpdate(0xFFFFFFFFu, type, 4);
            uint8_t piece[8192], first[13] = {}, stored[4];
            for (uint32_t left = length; left > 0;) {
                const size_t n = left < sizeof piece ? left : sizeof piece;
                if (std::fread(piece, 1, n, file) != n) return false;
                if (left == length) std::memcpy(first, piece, n < sizeof first ? n : sizeof first);
                crc = CrcUpdate(crc, piece, n);
                left -= static_cast<uint32_t>(n);
            }
            if (std::fread(stored, 1, 4, file) != 4) return false;
            if (name == "IHDR") {
                ihdr = true;
                if (length >= 10) colourType = first[9];
            } else if (found->tail.empty() && (crc ^ 0xFFFFFFFFu) != Be32(stored)) {
                found->tail = "CRC error in chunk " + name;
            }
        } else if (fseeko(file, end, SEEK_SET) != 0) {
            return false;
        }
        at = end;
        previous = name;
        if (name == "IEND") {
            if (at < size && found->tail.empty()) {
                uint8_t next[8];
                const bool chunk = size - at >= 12 && std::fread(next, 1, 8, file) == 8 &&
                                   TypeName(next + 4).size() == 4;
                found->tail = chunk ? "chunk " + TypeName(next + 4) + " after IEND"
                                    : std::to_string(size - at) + " bytes after IEND";
            }
            return true;
        }
    }
}
