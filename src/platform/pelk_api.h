/* The interface of the sibling file-access libraries: libpelk.so exports
 * Pelk_FileOpen and Pelk_FileClose, libpelkio.so exports Pelk_FileLoad.
 * Each returns 0 on success and a code of its own otherwise; a 32-bit handle
 * filled in by Pelk_FileOpen names the file in the other two calls.
 * Plain C, shared by the library (which binds the functions at run time)
 * and the stand-in libraries built with the project. */
#ifndef TAVIK_PELK_API_H
#define TAVIK_PELK_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens or creates `name` for reading and writing. */
typedef uint32_t (*PelkFileOpenFn)(const char* name, uint32_t access, uint32_t reserved, uint32_t* handle);
/* Stores `bytes` bytes of `page` in the file; *written and *stored report
 * what was written. */
typedef uint32_t (*PelkFileLoadFn)(uint32_t* handle, uint32_t reserved, const void* page, uint32_t* written,
                                   uint32_t* stored, uint32_t bytes, uint32_t mode);
/* Closes the file; `how` 3 after a successful load, 0x80 after a failure. */
typedef uint32_t (*PelkFileCloseFn)(uint32_t* handle, uint32_t how);

#ifdef __cplusplus
}
#endif

#endif /* TAVIK_PELK_API_H */
