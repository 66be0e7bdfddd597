/*
 * taviktyp.h - shared types of the tavik library: the result code type, the
 * table of result codes and the export macro. Valid C (C99 and later) and C++.
 */
#ifndef TAVIKTYP_H
#define TAVIKTYP_H

#include <stdint.h>

/* Every export returns one of these codes; 0 is success. */
typedef uint32_t TavikResult;

/*
 * The one table of result codes: X(symbol, value, meaning). The constants
 * below, the library's own message table and the tool's messages are all
 * generated from it. Values 0xAB30 and 0xAB4A..0xAB5F are not used.
 */
#define TAVIK_RESULT_CODES(X)                                                                   \
    X(TAVIK_OK, 0x0000, "the call succeeded")                                                   \
    X(TAVIK_E_NO_INPUT, 0xAB18, "the input holds no samples")                                   \
    X(TAVIK_E_FRAME_COUNT, 0xAB19, "the input length does not fit the codec's frame grid")      \
    X(TAVIK_E_BAD_OPTION, 0xAB1A, "a flag or mode argument is outside its allowed set")         \
    X(TAVIK_E_NO_MEMORY, 0xAB1B, "memory could not be obtained")                                \
    X(TAVIK_E_NULL_POINTER, 0xAB1C, "a required pointer or file name is null")                  \
    X(TAVIK_E_BUFFER_TOO_SMALL, 0xAB1D, "the output capacity is below what the input needs")    \
    X(TAVIK_E_TEMP_NAME, 0xAB1E, "no temporary file name could be obtained")                    \
    X(TAVIK_E_NOT_INITIALISED, 0xAB1F, "the codec state record was never reset")                \
    X(TAVIK_E_OPEN_READ, 0xAB20, "a file could not be opened for reading")                      \
    X(TAVIK_E_OPEN_WRITE, 0xAB21, "a file could not be created or opened for writing")          \
    X(TAVIK_E_OPEN_WORK, 0xAB22, "a work file of the pipeline could not be opened")             \
    X(TAVIK_E_READ, 0xAB23, "a read failed or came up short, or a needed length is zero")       \
    X(TAVIK_E_WRITE, 0xAB24, "a write failed or the output does not fit its capacity")          \
    X(TAVIK_E_WAV_HEADER, 0xAB25, "the WAV file lacks a RIFF WAVE form, format or data chunk")  \
    X(TAVIK_E_NO_CONVERSION, 0xAB26, "the requested audio conversion is not available")         \
    X(TAVIK_E_SYSTEM_CALL, 0xAB27, "a system service failed or a length is out of range")       \
    X(TAVIK_E_CLOSE, 0xAB28, "closing a file or conversion stream failed")                      \
    X(TAVIK_E_CLOSE_OUTPUT, 0xAB29, "closing a file that was written failed")                   \
    X(TAVIK_E_CLOSE_RESULT, 0xAB2A, "closing the finished output failed")                       \
    X(TAVIK_E_DELETE_TEMP, 0xAB2B, "a temporary file could not be deleted")                     \
    X(TAVIK_E_LEVEL_ARGS, 0xAB2C, "level normalisation was called with a null argument")        \
    X(TAVIK_E_LEVEL_MEMORY, 0xAB2D, "level normalisation could not obtain its work buffer")     \
    X(TAVIK_E_LEVEL_OPEN, 0xAB2E, "level processing could not open its input file")             \
    X(TAVIK_E_LEVEL_CREATE, 0xAB2F, "level normalisation could not create its output file")     \
    X(TAVIK_E_LEVEL_WRITE, 0xAB31, "level normalisation could not write its output")            \
    X(TAVIK_E_LEVEL_EMPTY, 0xAB32, "level measurement found no whole sample")                   \
    X(TAVIK_E_FAX_HEADER, 0xAB33, "a fax block carries a block type other than 0x00F0")         \
    X(TAVIK_E_TIFF_VERSION, 0xAB34, "the TIFF header does not carry version 42")                \
    X(TAVIK_E_TIFF_FILL_ORDER, 0xAB35, "the TIFF FillOrder is missing or neither 1 nor 2")      \
    X(TAVIK_E_TIFF_BITS, 0xAB36, "the TIFF BitsPerSample is not 1")                             \
    X(TAVIK_E_TIFF_COMPRESSION, 0xAB37, "the TIFF Compression is not CCITT Group 3")            \
    X(TAVIK_E_TIFF_T4_OPTIONS, 0xAB38, "the TIFF T4Options are neither 0 nor 4")                \
    X(TAVIK_E_RESOLUTION_UNIT, 0xAB39, "the resolution unit is not accepted")                   \
    X(TAVIK_E_X_RESOLUTION, 0xAB3A, "the page's XResolution is not accepted")                   \
    X(TAVIK_E_Y_RESOLUTION, 0xAB3B, "the page's YResolution is not accepted")                   \
    X(TAVIK_E_TIFF_TAG_MISSING, 0xAB3C, "a needed TIFF tag is missing from the page directory") \
    X(TAVIK_E_TIFF_ORIENTATION, 0xAB3D, "the TIFF Orientation is not 1")                        \
    X(TAVIK_E_TIFF_SUBFILE, 0xAB3E, "the TIFF page is a reduced-resolution image")              \
    X(TAVIK_E_TIFF_PHOTOMETRIC, 0xAB3F, "the TIFF PhotometricInterpretation is not 0")          \
    X(TAVIK_E_TIFF_SAMPLES, 0xAB40, "the TIFF SamplesPerPixel is not 1")                        \
    X(TAVIK_E_TIFF_BYTE_ORDER, 0xAB41, "the TIFF byte order is not little-endian (\"II\")")     \
    X(TAVIK_E_NO_IMAGE, 0xAB42, "an image in memory was asked for but its pointer is null")     \
    X(TAVIK_E_NO_FILE_NAME, 0xAB43, "a BMP or output file was asked for but its name is null")  \
    X(TAVIK_E_NO_OUTPUT_BUFFER, 0xAB44, "output to memory was asked for without a pointer")     \
    X(TAVIK_E_LOAD_LIBRARY, 0xAB45, "a sibling library is neither loaded nor loadable")         \
    X(TAVIK_E_GET_FUNCTION, 0xAB46, "a function is missing from a sibling library")             \
    X(TAVIK_E_BMP_SIGNATURE, 0xAB47, "the input is not a BMP file")                             \
    X(TAVIK_E_BMP_DEPTH, 0xAB48, "the BMP image is not 1 bit per pixel")                        \
    X(TAVIK_E_NOT_DONE, 0xAB49, "the fax conversion ended before it stored a result")           \
    X(TAVIK_E_VB_SPEECH_LENGTH, 0xAB60, "a voice-block speech group length is outside 6..150")  \
    X(TAVIK_E_VB_SILENCE_LENGTH, 0xAB61, "a voice-block silence group length is not 4")         \
    X(TAVIK_E_VB_OVERRUN, 0xAB62, "a voice-block group runs past its block's group area")       \
    X(TAVIK_E_WAV_BITS, 0xAB63, "the WAV samples are neither 8 nor 16 bits")                    \
    X(TAVIK_E_WAV_CHANNELS, 0xAB64, "the WAV file has neither 1 nor 2 channels")                \
    X(TAVIK_E_VB_TRUNCATED, 0xAB65, "voice-block input ends inside a block")                    \
    X(TAVIK_E_NO_SUGGESTED_FORMAT, 0xAB66, "no format is available for the GSM conversion")     \
    X(TAVIK_E_EXCEPTION, 0xAB67, "an unexpected exception ended the call")                      \
    X(TAVIK_E_STREAM, 0xAB68, "a fax or TIFF stream ended early or could not be stepped")       \
    X(TAVIK_E_VB_EMPTY, 0xAB69, "the voice-block input holds no frames")

/* The exports return TavikResult, not this enum, so a returned code is 32 bits wide however a
   compiler sizes the enum. The largest value, 0xAB69 (43881), fits a 32-bit int, which C99 demands
   of an enumerator. A constant can be compared with a TavikResult directly, because it converts to
   the unsigned type. The names are unscoped, so they share the global namespace of each file that
   includes this header. */
enum TavikResultCode {
/* Turns one table row into one enumerator and drops the meaning text: the row of TAVIK_E_READ
   becomes "TAVIK_E_READ = 0xAB23" and a comma. It must take the same three parameters as the rows,
   or the expansion does not compile. It is undefined straight after the enum so that the helper
   name does not reach the files that include this header. */
#define TAVIK_X_ENUM_(symbol, value, meaning) symbol = value,
    /* Each row carries its own value, so moving or inserting a row does not renumber the others,
       and gaps stay gaps: TAVIK_E_LEVEL_CREATE is 0xAB2F and the next row is 0xAB31. A symbol used
       twice stops the build, but a value used twice compiles silently, so a new row needs a value
       that is still free. The last row leaves a comma before the brace, which C99 and C++11
       accept. A new row also reaches the manual page, since man_codes.c expands the same table. */
    TAVIK_RESULT_CODES(TAVIK_X_ENUM_)
#undef TAVIK_X_ENUM_
};

/* Marks the functions that the shared library exports. */
#if defined(TAVIK_BUILDING_LIBRARY)
#define TAVIK_API __attribute__((visibility("default")))
#else
#define TAVIK_API
#endif

#ifdef __cplusplus
/* C has no noexcept keyword, so the macro is empty there and one prototype can serve both
   languages. In C++ an exception that leaves a noexcept function ends the process through
   std::terminate, so a function marked with this has to turn exceptions into a result code before
   it returns; the table has TAVIK_E_EXCEPTION for that case. Declaration and definition must agree
   on the marking. */
#define TAVIK_NOEXCEPT noexcept
/* Gives the declarations that follow C linkage, so their symbols keep their plain names and can be
   linked from C or found by dlsym with the name as written. Functions inside cannot be overloaded,
   and templates are not allowed there, so C++ headers belong before this macro. */
#define TAVIK_EXTERN_C_BEGIN extern "C" {
/* Closes the brace opened by TAVIK_EXTERN_C_BEGIN, so the two must be used as a pair in the same
   header. Without it the open block would run on into whatever the including file declares next.
   In C both macros expand to nothing. */
#define TAVIK_EXTERN_C_END }
#else
#define TAVIK_NOEXCEPT
#define TAVIK_EXTERN_C_BEGIN
#define TAVIK_EXTERN_C_END
#endif

#endif /* TAVIKTYP_H */
