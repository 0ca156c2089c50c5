// driver.h - the qorpng program's side of the driver: it loads
// libqorpng.so with the dynamic loader, takes the driver table from
// QorIFSetupEx and reads or writes one image per call through the table and
// the tag library, exactly as any host would.
#ifndef QORPNG_TOOLS_DRIVER_H
#define QORPNG_TOOLS_DRIVER_H

#include <cstdint>
#include <string>
#include <vector>

#include <qorpng/qorpng.h>

// An image as the driver describes it: the page's tags and its rows in the
// host layout (16-bit samples least significant byte first, sub-byte
// samples packed from the high bits, palette images as indices).
struct Image {
    uint32_t width = 0, height = 0;
    uint32_t bitsPerSample = 0, samplesPerPixel = 0;
    uint32_t photometric = 0;        // tag 262
    std::vector<uint16_t> colorMap;  // tag 320: N reds, N greens, N blues
    bool hasResolution = false;
    uint32_t xRes[2] = {0, 1}, yRes[2] = {0, 1};  // tags 282, 283 (rationals)
    size_t rowBytes = 0;
    std::vector<uint8_t> rows;       // height * rowBytes
};

// What failed, for a one-line message.
struct Failure {
    int32_t code = 0;     // the driver's code, 0 when the failure is not the driver's
    std::string step;     // what was being done
};

class Driver {
public:
    // Loads libqorpng.so from `libDir` (empty: beside the program, ../lib).
    bool Load(const std::string &libDir, std::string *error);

    // Opens `target` (a path, URL or "mem:" name), reads the attributes and,
    // when `pixels` is set, every row. False with *failure set on failure.
    bool Read(const std::string &target, bool pixels, Image *image, Failure *failure) const;

    // Writes `image` (rows in PNG's layout) to `target`, replacing it.
    bool Write(const std::string &target, const Image &image, Failure *failure) const;

    // The driver's name and the formats' names.
    std::string Name() const;
    int32_t FormatCount(uint16_t *count) const;
    // Save format `index`: its name, its record and the tag values it
    // implies (a QortSaveFormat and a QortFormatAttributes of qort.h).
    int32_t FormatName(uint16_t index, char *name, uint32_t size, void *format,
                       void *attributes) const;

    const QorFn *table() const { return table_; }

private:
    void *module_ = nullptr;
    QorFn table_[QORPNG_EXTENDED_SLOTS] = {};
};

#endif
