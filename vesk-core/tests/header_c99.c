/* Compiled as strict C99 to prove the public header is plain C. */
#include "vesk_core.h"

const char *vesk_header_c99_probe(void);
const char *vesk_header_c99_probe(void) {
    VeskImage image = {0, 1, 1, 0};
    VeskLut lut = {"none", 0, 0};
    (void)image;
    (void)lut;
    return vesk_version();
}
