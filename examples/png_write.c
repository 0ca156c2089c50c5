/*
 * png_write.c - a small host that writes a PNG file through the driver's
 * named operations.
 *
 *   png_write FILE.png
 *
 * It creates FILE.png anew (replacing a file of that name) with a 64 x 48
 * RGB image of 8 bits per sample at 96 dots per inch, pushes the rows with
 * QorPngPageWrite and finishes the file with QorPngPageClose. It prints the
 * checksum of the rows it wrote (Adler-32), which is what png_read prints
 * for the new file: for 8-bit RGB the rows are delivered as they were
 * written. Exit status 0 on success, 1 on failure.
 */
#include <stdio.h>
#include <string.h>

#include <qorpng/qorpng.h>
#include <qorpng/qort.h>

enum { WIDTH = 64, HEIGHT = 48, SAMPLES = 3 };

/* Creates tag `number` (a LONG) in `list` unless it is there; sets `value`. */
static int32_t set_long(TagList *list, uint32_t number, uint32_t value) {
    Tag *tag = QortTagListFind(list, number);
    if (!tag) {
        tag = QortTagNew(number, QORT_TYPE_LONG, 0);
        if (!tag) return QORPNG_ERR_NO_MEMORY;
        int32_t r = QortTagListAdd(list, tag);
        if (r != 0) {
            QortTagFree(tag);
            return r;
        }
    }
    return QortTagSetValue(tag, value);
}

static int fail(const char *step, int32_t code) {
    fprintf(stderr, "png_write: %s failed with error %d\n", step, (int)code);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: png_write FILE.png\n");
        return 2;
    }
    QorPngDoc *doc = NULL;
    int32_t r = QorPngNew(&doc);
    if (r != 0) return fail("QorPngNew", r);
    TagList *tags = QorPngDocTags(doc);
    r = QortTagSetData(QortTagListFind(tags, QORPNG_TAG_TARGET_NAME), 0, QORT_TYPE_ASCII,
                       (uint32_t)strlen(argv[1]) + 1, argv[1]);
    /* Creating needs 2311 = PNG's identifier. Mode: create the file without
     * trying to read it first, which replaces an existing one. */
    if (r == 0) r = set_long(tags, QORPNG_TAG_FORMAT, QORPNG_FORMAT_ID);
    if (r == 0) r = set_long(tags, QORPNG_TAG_OPEN_ARG3, 0);
    if (r == 0) r = set_long(tags, QORPNG_TAG_OPEN_ARG4, 0);
    if (r == 0) r = set_long(tags, QORPNG_TAG_OPEN_MODE, QORPNG_OPEN_ALLOW_CREATE | QORPNG_OPEN_SKIP_READ);
    if (r == 0) r = QorPngDocOpen(doc);
    if (r != 0) {
        QorPngFree(doc);
        return fail("opening the document", r);
    }

    /* A write page comes with its tags created and empty: the host gives
     * them values before the first row. */
    QorPngPage *page = NULL;
    if ((r = QorPngPageOpen(doc, &page, 0, QORPNG_PAGE_WRITE)) != 0) {
        QorPngFree(doc);
        return fail("QorPngPageOpen", r);
    }
    TagList *attributes = QorPngPageTags(page);
    const uint32_t dpi[2] = {96, 1}; /* a rational: numerator, denominator */
    QortTagSetValue(QortTagListFind(attributes, QORPNG_TAG_IMAGE_WIDTH), WIDTH);
    QortTagSetValue(QortTagListFind(attributes, QORPNG_TAG_IMAGE_HEIGHT), HEIGHT);
    QortTagSetValue(QortTagListFind(attributes, QORPNG_TAG_BITS_PER_SAMPLE), 8);
    QortTagSetValue(QortTagListFind(attributes, QORPNG_TAG_SAMPLES_PER_PIXEL), SAMPLES);
    QortTagSetValue(QortTagListFind(attributes, QORPNG_TAG_PHOTOMETRIC), QORPNG_PHOTOMETRIC_RGB);
    QortTagSetData(QortTagListFind(attributes, QORPNG_TAG_X_RESOLUTION), 0, QORT_TYPE_RATIONAL, 1, dpi);
    QortTagSetData(QortTagListFind(attributes, QORPNG_TAG_Y_RESOLUTION), 0, QORT_TYPE_RATIONAL, 1, dpi);

    /* Rows in PNG's own layout (R, G, B; 16-bit samples would go most
     * significant byte first). Any piece size works; here a row a call. */
    unsigned char row[WIDTH * SAMPLES];
    uint32_t a = 1, b = 0;
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            row[3 * x] = (unsigned char)(x * 4);
            row[3 * x + 1] = (unsigned char)(y * 5);
            row[3 * x + 2] = (unsigned char)((x ^ y) * 3);
        }
        for (size_t i = 0; i < sizeof row; ++i) {
            a = (a + row[i]) % 65521;
            b = (b + a) % 65521;
        }
        /* The result counts the compressed bytes this call added to the
         * file (0 while the encoder holds them), or is -1 with the reason
         * in QorPngError. */
        if (QorPngPageWrite(page, row, sizeof row) < 0) {
            r = QorPngError(doc);
            QorPngPageClose(page);
            QorPngFree(doc);
            return fail("QorPngPageWrite", r);
        }
    }
    /* Closing a write page ends the compressed stream and the file: 0, or
     * -1 (reason in QorPngError) or -4512 when a write failed. */
    r = QorPngPageClose(page);
    if (r != 0) {
        if (r == QORPNG_ERR_FAILED) r = QorPngError(doc);
        QorPngFree(doc);
        return fail("QorPngPageClose", r);
    }
    QorPngFree(doc);
    printf("wrote %s: %d x %d RGB, rows adler32 %08x\n", argv[1], WIDTH, HEIGHT,
           (unsigned)((b << 16) | a));
    return 0;
}
