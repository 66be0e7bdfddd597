/* Stand-in for the sibling library libpelk.so: Pelk_FileOpen and
 * Pelk_FileClose over POSIX descriptors (the 32-bit handle is the
 * descriptor). Built with PELK_NO_CLOSE it lacks Pelk_FileClose, for tests
 * of a library with a function missing. */
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include "pelk_api.h"

#define PELK_EXPORT __attribute__((visibility("default")))

enum { kPelkBadArgument = 0x7000, kPelkCannotOpen = 0x7001, kPelkCannotClose = 0x7003 };

PELK_EXPORT uint32_t Pelk_FileOpen(const char* name, uint32_t access, uint32_t reserved, uint32_t* handle) {
    (void)access;
    (void)reserved;
    if (name == NULL || handle == NULL) return kPelkBadArgument;
    const int fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return kPelkCannotOpen;
    *handle = (uint32_t)fd;
    return 0;
}

#ifndef PELK_NO_CLOSE
PELK_EXPORT uint32_t Pelk_FileClose(uint32_t* handle, uint32_t how) {
    (void)how;
    if (handle == NULL) return kPelkBadArgument;
    const int failed = close((int)*handle) != 0;
    *handle = (uint32_t)-1;
    return failed ? kPelkCannotClose : 0;
}
#endif
