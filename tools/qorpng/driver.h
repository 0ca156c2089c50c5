// driver.h - the qorpng program's side of the driver: it loads
// libqorpng.so with the dynamic loader, takes the driver table from
// QorIFSetupEx and reads or writes pages through the table and the tag
// library, exactly as any host would. Pages are read and written a row at a
// time, so the program holds no more of an image than a row.
#ifndef QORPNG_TOOLS_DRIVER_H
#define QORPNG_TOOLS_DRIVER_H

#include <cstdint>
#include <string>
#include <vector>

#include <qorpng/qorpng.h>

// A page's attributes as the driver describes them in its tags.
struct Attributes {
    uint32_t width = 0, height = 0;
    uint32_t bitsPerSample = 0, samplesPerPixel = 0;
    uint32_t photometric = 0;        // tag 262
    std::vector<uint16_t> colorMap;  // tag 320: N reds, N greens, N blues
    bool hasResolution = false;
    uint32_t xRes[2] = {0, 1}, yRes[2] = {0, 1};  // tags 282, 283 (rationals)

    // Bytes of one row: (width * bits * samples + 7) / 8, the layout the
    // page's tags give (which the reading options below may change).
    uint64_t RowBytes() const {
        return (uint64_t{width} * bitsPerSample * samplesPerPixel + 7) / 8;
    }
};

// What failed, for a one-line message.
struct Failure {
    int32_t code = 0;     // the driver's code, 0 when the failure is not the driver's
    std::string step;     // what was being done ("opening", "reading the rows")
};

class Driver {
public:
    // Loads libqorpng.so.1 from `libDir` (empty: beside the program, ../lib).
    bool Load(const std::string &libDir, std::string *error);

    // The file the driver was loaded from.
    std::string Path() const;

    // The driver's name and save formats.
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

// What a page is asked to do beyond the host contract when it is opened:
// the instance tags 0xF403 (verify) and 0xF404 (the QORPNG_FIDELITY_ bits).
struct ReadOptions {
    bool verify = false;
    uint32_t fidelity = 0;
};

// A page open for reading: opened, its attributes read, rows pulled one at
// a time, closed with the object.
class ReadPage {
public:
    explicit ReadPage(const Driver &driver) : driver_(driver) {}
    ~ReadPage() { Close(); }
    ReadPage(const ReadPage &) = delete;
    ReadPage &operator=(const ReadPage &) = delete;

    // Opens `target` (a path, URL or "mem:" name) and reads the attributes.
    bool Open(const std::string &target, Failure *failure, const ReadOptions &options = {});
    const Attributes &attributes() const { return attributes_; }
    // The next row (attributes().RowBytes() bytes, host layout) into `row`.
    bool ReadRow(uint8_t *row, Failure *failure);
    void Close();

private:
    const Driver &driver_;
    QorPngDoc *doc_ = nullptr;
    QorPngPage *page_ = nullptr;
    Attributes attributes_;
};

// A page written to a target created anew (an existing file is replaced).
class WritePage {
public:
    explicit WritePage(const Driver &driver) : driver_(driver) {}
    ~WritePage();
    WritePage(const WritePage &) = delete;
    WritePage &operator=(const WritePage &) = delete;

    // Creates `target` and sets the page's tags from `attributes`; with
    // `threads` above 1 the driver compresses on that many threads
    // (instance tag 0xF401), to the same file; `compactLevel` 1 to 9 writes
    // a compact file at that level (instance tag 0xF402), 0 the driver's
    // exact stream.
    bool Create(const std::string &target, const Attributes &attributes, unsigned threads,
                unsigned compactLevel, Failure *failure);
    // One row in PNG's layout, attributes.RowBytes() bytes.
    bool WriteRow(const uint8_t *row, Failure *failure);
    // Ends the file.
    bool Finish(Failure *failure);

private:
    const Driver &driver_;
    QorPngDoc *doc_ = nullptr;
    QorPngPage *page_ = nullptr;
    uint32_t rowBytes_ = 0;
};

#endif
