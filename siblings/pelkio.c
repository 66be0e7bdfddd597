/* Stand-in for the sibling library libpelkio.so: Pelk_FileLoad writes the
 * page to the file opened by Pelk_FileOpen. Built with PELK_LOAD_FAILS it
 * refuses every page with its own code, for tests of a failing sibling. */
#include <stdint.h>
#include <unistd.h>

#include "pelk_api.h"

#define PELK_EXPORT __attribute__((visibility("default")))

enum { kPelkBadArgument = 0x7000, kPelkCannotWrite = 0x7002, kPelkRefused = 0x7102 };

PELK_EXPORT uint32_t Pelk_FileLoad(uint32_t* handle, uint32_t reserved, const void* page, uint32_t* written,
                                   uint32_t* stored, uint32_t bytes, uint32_t mode) {
    (void)reserved;
    if (handle == NULL || (page == NULL && bytes > 0) || written == NULL || stored == NULL) return kPelkBadArgument;
#ifdef PELK_LOAD_FAILS
    (void)mode;
    return kPelkRefused;
#else
    const unsigned char* p = (const unsigned char*)page;
    uint32_t done = 0;
    while (done < bytes) {
        const ssize_t n = write((int)*handle, p + done, bytes - done);
        if (n <= 0) break;
        done += (uint32_t)n;
    }
    *written = done;
    *stored = mode;
    return done == bytes ? 0 : kPelkCannotWrite;
#endif
}
