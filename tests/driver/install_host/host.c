/* host.c - a minimal host built against an installed qorpng: it fills the
 * extended driver table through QorIFSetupEx and checks the interface
 * version and an instance round trip. */
#include <stdio.h>

#include <qorpng/qorpng.h>

int main(void) {
    uint32_t version = 0;
    QorFn table[QORPNG_EXTENDED_SLOTS] = {0};
    if (QorIFSetupEx(&version, table, QORPNG_EXTENDED_SLOTS) != 0 || version != 99) {
        fprintf(stderr, "version %u\n", version);
        return 1;
    }
    QorPngDoc *doc = NULL;
    if (((QorPngNewFn)table[QORPNG_SLOT_NEW])(&doc) != 0) return 2;
    if (((QorPngDocFn)table[QORPNG_SLOT_ERROR])(doc) != 0) return 3;
    if (((QorPngDocFn)table[QORPNG_SLOT_FREE])(doc) != 0) return 4;
    printf("version %u\n", version);
    return 0;
}
