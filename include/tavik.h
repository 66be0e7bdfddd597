/*
 * tavik.h - the C interface of the tavik transcoding library.
 *
 * Every function is a synchronous call that returns a TavikResult (0 on
 * success, a TAVIK_E_ code otherwise). Buffers, counts and state records
 * belong to the caller; the library keeps nothing between calls.
 *
 * Output counts of the buffer conversions are capacity in and produced count
 * out, in the units of the output buffer. A count of 0 is a size query: the
 * call stores the count the input needs and converts nothing. A capacity
 * below the need gives TAVIK_E_BUFFER_TOO_SMALL. A need that no 32-bit count
 * can hold gives TAVIK_E_BUFFER_TOO_SMALL in the codec and codec-to-codec
 * conversions and in TavikSbcToVoiceblk, but TAVIK_E_SYSTEM_CALL in
 * TavikVoiceblkToSbc (whose silence groups can claim billions of frames);
 * each function below says which codes its size query gives.
 *
 * File conversions read one file and write another. The output is never the
 * input under any name (the same path, a symbolic or a hard link: refused
 * as an output that cannot be created), never a final symbolic link (also
 * refused), and only a regular file is emptied. After a failure an output
 * is deleted only where the function says so and only when the call itself
 * created it; an existing file that a failed conversion had emptied stays,
 * cut. Temporary files are used through the descriptor that created them.
 */
#ifndef TAVIK_H
#define TAVIK_H

#include "taviktyp.h"

TAVIK_EXTERN_C_BEGIN

/* ---------------------------------------------------------------------------
 * Codec state records. The caller allocates one per stream and direction and
 * passes it on every call of the stream; a call with its reset flag set
 * starts a new stream.
 * ------------------------------------------------------------------------- */

/* G.721 32 kbit/s ADPCM coder or decoder state (names from the Recommendation). */
typedef struct G721State {
    int32_t yl;    /* slow quantizer scale factor, 6 extra fraction bits */
    int16_t yu;    /* fast quantizer scale factor */
    int16_t dms;   /* short-term average of F(I) */
    int16_t dml;   /* long-term average of F(I) */
    int16_t ap;    /* speed-control parameter */
    int16_t a[2];  /* pole predictor coefficients a1, a2 */
    int16_t b[6];  /* zero predictor coefficients b1..b6 */
    int16_t pk[2]; /* signs of the last two dqsez values (1 = negative) */
    int16_t dq[6]; /* last six quantized differences, floating format */
    int16_t sr[2]; /* last two reconstructed signal values, floating format */
    int8_t td;     /* tone detector output */
} G721State;

/* OKI (Dialogic) 4-bit ADPCM coder or decoder state. */
typedef struct OkiState {
    uint32_t ready;   /* 1 once the record has been reset */
    int16_t last;     /* current reconstructed 12-bit value */
    int16_t index;    /* step-size index, 0..48 */
    int32_t sum;      /* decoder: running sum of the history */
    int16_t pos;      /* decoder: history position, 0..48 */
    int16_t hist[49]; /* decoder: history of decoded values */
} OkiState;

/* ---------------------------------------------------------------------------
 * G.721 and IFF buffers. IFF is 16-bit signed linear PCM, mono, 8000 Hz,
 * counted in samples; G.721 holds two 4-bit codes per byte, counted in bytes.
 * highNibbleFirst 0: the earlier code is in bits 0..3; otherwise in bits 4..7.
 * reset 1 resets the state before the first sample, 0 continues the stream.
 * A stream cut into calls gives the bytes of one call as long as every call
 * but the last has an even number of samples.
 * ------------------------------------------------------------------------- */

/* Encodes inSamples samples into (inSamples + 1) / 2 bytes. */
TAVIK_API TavikResult TavikIffToG721(G721State *state, const int16_t *in, uint32_t inSamples,
                                     uint8_t *out, uint32_t *outBytes, uint8_t highNibbleFirst,
                                     uint8_t reset) TAVIK_NOEXCEPT;

/* Decodes inBytes bytes into 2 * inBytes samples. */
TAVIK_API TavikResult TavikG721ToIff(G721State *state, const uint8_t *in, int32_t inBytes,
                                     int16_t *out, uint32_t *outSamples, uint8_t highNibbleFirst,
                                     uint8_t reset) TAVIK_NOEXCEPT;

/* ---------------------------------------------------------------------------
 * OKI ADPCM and IFF buffers. Two codes per byte, the earlier in bits 4..7.
 * reset 1 resets the record (the decoder with its warm-up); any other value
 * continues the stream, and a record that was never reset is refused with
 * TAVIK_E_NOT_INITIALISED.
 * ------------------------------------------------------------------------- */

/* Encodes inSamples samples into (inSamples + 1) / 2 bytes. With an odd
 * count the last byte's low nibble is 0 and the state does not advance for it. */
TAVIK_API TavikResult TavikIffToOki(OkiState *state, const int16_t *in, int32_t inSamples,
                                    uint8_t *out, uint32_t *outBytes, int32_t reset) TAVIK_NOEXCEPT;

/* Decodes inBytes bytes into 2 * inBytes samples. */
TAVIK_API TavikResult TavikOkiToIff(OkiState *state, const uint8_t *in, int32_t inBytes,
                                    int16_t *out, uint32_t *outSamples,
                                    int32_t reset) TAVIK_NOEXCEPT;

/* ---------------------------------------------------------------------------
 * SBC, the library's sub-band codec (18 kbit/s). A frame is 18 little-endian
 * 16-bit words coding 128 samples; the coder works on frame pairs of 256
 * samples and 36 words. SBC data is counted in words.
 * ------------------------------------------------------------------------- */

/* SBC encoder state: the delay lines of the four analysis stages. Per stage
 * and input channel a line of 32 samples kept twice (entries 0..31 mirror
 * 32..63) and its write position (32..63). Stages 0..3 use channels 0, 0..1,
 * 0..3 and 0..7. */
typedef struct SbcEncoderState {
    int16_t delay[4][9][64];
    uint8_t pos[4][9];
} SbcEncoderState;

/* SBC decoder state: per merge stage (16, 8, 4 and 2 input channels) and
 * channel pair, the last 16 values of the difference and of the sum path,
 * each kept twice, and the write position (16..31). A record of zeros
 * behaves as a reset one. */
typedef struct SbcDecoderState {
    int16_t diff[4][8][32];
    int16_t sum[4][8][32];
    uint8_t pos[4][8];
} SbcDecoderState;

/* Sizes of SBC data and the stream modes below. */
#define TAVIK_SBC_FRAME_WORDS 18u    /* words of one frame */
#define TAVIK_SBC_FRAME_BYTES 36u    /* bytes of one frame */
#define TAVIK_SBC_FRAME_SAMPLES 128u /* samples one frame codes */
#define TAVIK_SBC_PAIR_WORDS 36u     /* words of a frame pair, the coder's unit */
#define TAVIK_SBC_PAIR_SAMPLES 256u  /* samples of a frame pair */
#define TAVIK_SBC_PRIME_SAMPLES 240u /* samples that prime the encoder at a stream's start */
#define TAVIK_SBC_MODE_FIRST 0u
#define TAVIK_SBC_MODE_MIDDLE 1u
#define TAVIK_SBC_MODE_LAST 2u
#define TAVIK_SBC_MODE_WHOLE 3u

/* Stream modes of the SBC buffer conversions: 0 the first call of a stream
 * (resets the record; encoder: 240 + 256k samples, of which the first 240
 * prime the filters; decoder: a non-zero multiple of 36 words), 1 a middle
 * call (256k samples, 36k words), 2 the last call (any count, also 0: the
 * rest is coded in zero-padded pairs and the stream closed), 3 the whole
 * stream in one call (at least 240 samples, or at least 1 word; the encoder
 * pauses 5 ms after each pair). A record that was never reset behaves as a
 * reset one. On failure the output count is 0. */

/* Encodes IFF into frame pairs. The samples in `in` are halved in place
 * first; they stay so whatever the result. Needs ((inSamples >> 8) + 2) * 36
 * words. */
TAVIK_API TavikResult TavikIffToSbc(SbcEncoderState *state, int16_t *in, uint32_t inSamples,
                                    uint16_t *out, uint32_t *outWords, uint8_t mode) TAVIK_NOEXCEPT;

/* Decodes frame pairs into IFF. A partial last pair (modes 2 and 3) is padded
 * with zero words. A stream's first pair yields its last 31 samples and the
 * close 225 more, so F pairs give 256 * F samples, the input delayed by 15.
 * Needs (P + 1) * 256 samples, P the pairs counting a partial one. */
TAVIK_API TavikResult TavikSbcToIff(SbcDecoderState *state, const uint16_t *in, uint32_t inWords,
                                    int16_t *out, uint32_t *outSamples,
                                    uint8_t mode) TAVIK_NOEXCEPT;

/* ---------------------------------------------------------------------------
 * Codec to codec: a whole recording in one call, through IFF, every codec
 * starting from a reset. highNibbleFirst is the G.721 side's nibble order.
 * Long inputs are converted in chunks with the bytes of a one-piece
 * conversion. Needs: between G.721 and OKI inBytes bytes; from SBC
 * (F + 1) * 64 bytes, F the frames counting a partial one; to SBC
 * (U + 1) * 18 words, U the whole 64-byte units of the input (the rest is
 * ignored). Conversions to SBC of up to 18432 bytes pause 5 ms per pair.
 * ------------------------------------------------------------------------- */

TAVIK_API TavikResult TavikOkiToG721(const uint8_t *in, uint32_t inBytes, uint8_t *out,
                                     uint32_t *outBytes, uint8_t highNibbleFirst) TAVIK_NOEXCEPT;
TAVIK_API TavikResult TavikG721ToOki(const uint8_t *in, uint32_t inBytes, uint8_t *out,
                                     uint32_t *outBytes, uint8_t highNibbleFirst) TAVIK_NOEXCEPT;
TAVIK_API TavikResult TavikSbcToG721(const uint16_t *in, uint32_t inWords, uint8_t *out,
                                     uint32_t *outBytes, uint8_t highNibbleFirst) TAVIK_NOEXCEPT;
TAVIK_API TavikResult TavikG721ToSbc(const uint8_t *in, uint32_t inBytes, uint16_t *out,
                                     uint32_t *outWords, uint8_t highNibbleFirst) TAVIK_NOEXCEPT;
TAVIK_API TavikResult TavikSbcToOki(const uint16_t *in, uint32_t inWords, uint8_t *out,
                                    uint32_t *outBytes) TAVIK_NOEXCEPT;
TAVIK_API TavikResult TavikOkiToSbc(const uint8_t *in, uint32_t inBytes, uint16_t *out,
                                    uint32_t *outWords) TAVIK_NOEXCEPT;

/* ---------------------------------------------------------------------------
 * Voice blocks: SBC frames (36 bytes, 18 words) packed four to a group in
 * blocks of at most 8192 bytes, each closed by a 70-byte end marker.
 * padBlocks 1: every block is padded to 8192 bytes; any other value: blocks
 * follow each other directly. Writer and reader must use the same layout.
 * ------------------------------------------------------------------------- */
#define TAVIK_VB_BLOCK_BYTES 8192u      /* the most a block holds; every padded block */
#define TAVIK_VB_FRAMES_PER_BLOCK 216u  /* frames of a full block */
#define TAVIK_VB_FULL_BLOCK_BYTES 8176u /* a full block in the packed layout */

/* Packs sbcWords words (a whole number of frames) into voice blocks; *vbBytes
 * is capacity in and bytes written out, 0 asks for the exact size. A size
 * beyond 32 bits, or a capacity below it, gives TAVIK_E_BUFFER_TOO_SMALL. */
TAVIK_API TavikResult TavikSbcToVoiceblk(const uint16_t *sbc, uint32_t sbcWords, uint8_t *vb,
                                         uint32_t *vbBytes, uint8_t padBlocks) TAVIK_NOEXCEPT;

/* Unpacks vbBytes bytes of voice blocks into SBC words; *sbcWords is capacity
 * in and words written out, 0 asks for the size (an upper bound: four frames
 * for every speech group). Malformed input is refused before anything is
 * written. A size that no 32-bit word count holds gives TAVIK_E_SYSTEM_CALL
 * (for the query too), a capacity below it TAVIK_E_BUFFER_TOO_SMALL, input
 * without frames TAVIK_E_VB_EMPTY for the query. */
TAVIK_API TavikResult TavikVoiceblkToSbc(const uint8_t *vb, uint32_t vbBytes, uint16_t *sbc,
                                         uint32_t *sbcWords, uint8_t padBlocks) TAVIK_NOEXCEPT;

/* Reads a voice-block file block by block: *len 0 asks for the length of the
 * block at *offset (8192 in the padded layout); otherwise reads *len bytes
 * at *offset into buf and advances *offset. At the end of the file *len and
 * *offset become 0. */
TAVIK_API TavikResult TavikReadVBK(const char *path, uint8_t *buf, uint32_t *len, uint32_t *offset,
                                   uint8_t padBlocks) TAVIK_NOEXCEPT;

/* The block length and stamp of the block at the start of vb (6 bytes). */
TAVIK_API TavikResult TavikReadVbkHdr(const uint8_t *vb, uint32_t vbBytes, uint32_t *stamp,
                                      uint16_t *blockLen) TAVIK_NOEXCEPT;

/* Sets the stamp of the block at the start of vb; nothing else changes. */
TAVIK_API TavikResult TavikWriteVbkStamp(uint8_t *vb, uint32_t vbBytes,
                                         uint32_t stamp) TAVIK_NOEXCEPT;

/* ---------------------------------------------------------------------------
 * Fax and TIFF. Fax blocks hold pages of T.4 one-dimensional scan lines of
 * 1728 pixels in blocks of at most 8192 bytes; padBlocks 1 selects the
 * padded layout (every block 8192 bytes), any other value the packed one.
 * TIFF files are little-endian, one strip and one directory per page, G3
 * one-dimensional coding. Every line is recoded to 1728 pixels on the way.
 * ------------------------------------------------------------------------- */

/* Converts a file of fax blocks into a TIFF file (created or emptied, also
 * when the input cannot be opened; left in place after a failure). A TIFF
 * that would pass 4 GiB stops with TAVIK_E_WRITE. */
TAVIK_API TavikResult TavikFaxblk2Tiff(const char *faxblkPath, const char *tiffPath,
                                       uint8_t padBlocks) TAVIK_NOEXCEPT;

/* Converts faxblkBytes bytes of fax blocks into a TIFF in the caller's
 * buffer of *tiffBytes bytes. *tiffBytes 0 asks for the size the TIFF needs
 * (stored in *tiffBytes; tiff may then be null). A conversion leaves
 * *tiffBytes unchanged; the TIFF starts at tiff[0]. */
TAVIK_API TavikResult TavikFaxblk2TiffBuf(const uint8_t *faxblk, int32_t faxblkBytes, uint8_t *tiff,
                                          uint32_t *tiffBytes, uint8_t padBlocks) TAVIK_NOEXCEPT;

/* Converts a TIFF fax file into a file of fax blocks (created or emptied
 * before the TIFF is opened; left in place after a failure). */
TAVIK_API TavikResult TavikTiff2Faxblk(const char *tiffPath, const char *faxblkPath,
                                       uint8_t padBlocks) TAVIK_NOEXCEPT;

/* The first 8 bytes of a TIFF file, as they stand. */
typedef struct TiffHeader {
    uint16_t byteOrder;      /* 0x4949 ("II") for an accepted file */
    uint16_t version;        /* 42 for an accepted file */
    uint32_t firstIfdOffset; /* offset of the first page's directory; 0: no page */
} TiffHeader;

/* One page of a TIFF file as TavikTiffInfo reports it. Each value is the
 * whole value field of the tag's directory entry (a SHORT in its low 16
 * bits); each flag is 1 when TavikTiff2Faxblk would refuse the value. */
typedef struct TiffPageRecord {
    uint32_t ifdOffset;           /* offset of this page's directory */
    uint32_t newSubfileType;      /* 254 */
    uint16_t newSubfileTypeFlag;  /* 1: a reduced-resolution image */
    uint32_t imageWidth;          /* 256 */
    uint16_t imageWidthFlag;      /* always 0 */
    uint32_t imageLength;         /* 257, scan lines */
    uint16_t imageLengthFlag;     /* always 0 */
    uint32_t bitsPerSample;       /* 258 */
    uint16_t bitsPerSampleFlag;   /* not 1 */
    uint32_t compression;         /* 259 */
    uint16_t compressionFlag;     /* not 3 */
    uint32_t photometric;         /* 262 */
    uint16_t photometricFlag;     /* not 0 */
    uint32_t fillOrder;           /* 266 */
    uint16_t fillOrderFlag;       /* neither 1 nor 2 */
    uint32_t stripOffsets;        /* 273: the strip's offset when the page has one strip */
    uint16_t stripOffsetsFlag;    /* always 0 */
    uint32_t orientation;         /* 274 */
    uint16_t orientationFlag;     /* not 1 */
    uint32_t samplesPerPixel;     /* 277 */
    uint16_t samplesPerPixelFlag; /* not 1 */
    uint32_t stripByteCounts;     /* 279: the strip's byte count when the page has one strip */
    uint16_t stripByteCountsFlag; /* always 0 */
    uint32_t xResolution;         /* numerator after normalising: 204 or 80 where normalised */
    uint16_t xResolutionClass;    /* the page's class, as yResolutionClass */
    uint32_t yResolution;         /* numerator after normalising: 196 or 77 where normalised */
    uint16_t yResolutionClass;    /* 0 standard (98 lines per inch), 1 fine (196) */
    uint32_t t4Options;           /* 292 */
    uint16_t t4OptionsFlag;       /* neither 0 nor 4 */
    uint32_t resolutionUnit;      /* 296 */
    uint16_t resolutionUnitFlag;  /* neither 2 nor 3 */
} TiffPageRecord;

/* Reports the header of a TIFF fax file and, for up to maxPages pages, the
 * tags that the conversion looks at. *pageCount counts the complete records;
 * it stops at maxPages without telling whether more pages follow. A null
 * pointer gives TAVIK_E_EXCEPTION. A file shorter than the 8-byte header
 * gives TAVIK_E_READ, *header holding the bytes there are and zeros after. */
TAVIK_API TavikResult TavikTiffInfo(const char *tiffPath, TiffPageRecord *pages, uint32_t maxPages,
                                    TiffHeader *header, uint32_t *pageCount) TAVIK_NOEXCEPT;

/* ---------------------------------------------------------------------------
 * WAV and IFF files. WAV files are read in these layouts: PCM of 8 bits
 * (unsigned) or 16 bits (signed), WAVE_FORMAT_EXTENSIBLE holding such PCM,
 * or 8-bit G.711 mu-law or A-law; 1 channel or 2 (mixed to mono); any rate
 * of 8000 Hz or more (low-pass filtered and resampled to 8000 Hz).
 * ------------------------------------------------------------------------- */

/* Converts a WAV file to an IFF file. mode 0: no level change; 1: brings the
 * active speech level (ITU-T P.56) to targetLevel; 2: brings the level of the
 * samples within 30 dB of full scale to targetLevel. targetLevel is in dB
 * relative to full scale (a full-scale square wave is 0 dB). Modes 1 and 2
 * pass the IFF through a temporary file "_tavtmp*" (in $TMP, else /tmp),
 * which is deleted before the call returns. In modes 1 and 2 a targetLevel
 * that is not a number or lies outside -100 .. 0 dB is refused with
 * TAVIK_E_BAD_OPTION (mode 0 ignores it). An output that is the WAV itself
 * under any name is refused before anything is created (TAVIK_E_OPEN_WORK
 * when the WAV is copied, TAVIK_E_OPEN_WRITE when it is resampled,
 * TAVIK_E_LEVEL_CREATE in modes 1 and 2). */
TAVIK_API TavikResult TavikWavToIff(const char *wavPath, const char *iffPath, uint8_t mode,
                                    double targetLevel) TAVIK_NOEXCEPT;

/* Wraps an IFF file in a WAV file (PCM, mono, 8000 Hz, 16 bits). A note1
 * other than 0 adds a 40-byte "zelm" chunk holding note1 and note2. An IFF
 * too long for a WAV (a RIFF size past 0xFFFFFFFF) stops with
 * TAVIK_E_SYSTEM_CALL when the file reaches the limit; nothing past it is
 * written. An output that is the IFF under any name gives TAVIK_E_OPEN_WRITE. */
TAVIK_API TavikResult TavikIffToWav(const char *iffPath, const char *wavPath, uint32_t note1,
                                    uint32_t note2) TAVIK_NOEXCEPT;

/* ---------------------------------------------------------------------------
 * Voice blocks to playable audio, and WAV files to voice blocks and back.
 * The SBC stream is decoded 36 words first, then 1152 words at a time, an
 * odd frame count closed by one all-zero frame (a stream of one frame is
 * padded to a pair); this gives the samples of one whole-stream decoding,
 * 256 per pair. vbBytes 0xFFFFFFFF (a failed size query's value) gives
 * TAVIK_E_SYSTEM_CALL; malformed voice blocks the codes of
 * TavikVoiceblkToSbc.
 * ------------------------------------------------------------------------- */

/* Decodes voice blocks into IFF samples (little-endian) in iff; *iffBytes is
 * capacity in bytes in and bytes written out, 0 asks for the size. A
 * capacity below it gives TAVIK_E_BUFFER_TOO_SMALL; a null iff with a
 * capacity TAVIK_E_NULL_POINTER; blocks without frames TAVIK_E_VB_EMPTY. */
TAVIK_API TavikResult TavikVBToIffBuf(const uint8_t *vb, uint32_t vbBytes, uint8_t *iff,
                                      uint32_t *iffBytes, uint8_t padBlocks) TAVIK_NOEXCEPT;

/* Decodes voice blocks into a whole WAV file in wav (PCM, mono, 8000 Hz,
 * 16 bits, no note: 46 bytes and the samples). *wavBytes is the capacity of
 * wav in and the WAV's size out; 0, or a null wav, asks for the size and
 * writes nothing; a capacity below it gives TAVIK_E_BUFFER_TOO_SMALL with
 * nothing written. Blocks without frames give the 46-byte WAV without
 * samples. */
TAVIK_API TavikResult TavikVBToWavBuf(const uint8_t *vb, uint32_t vbBytes, uint8_t *wav,
                                      uint32_t *wavBytes, uint8_t padBlocks) TAVIK_NOEXCEPT;

/* Converts a WAV file (mode and targetLevel as TavikWavToIff) into a file of
 * voice blocks: the IFF, through a temporary file "_tavtmp*" ($TMP, else
 * /tmp; deleted after success only), is encoded 240 samples first, then in
 * chunks of 27648 samples that each give one full block, then the rest. An
 * IFF of fewer than 240 samples gives TAVIK_E_READ. An output that is the
 * WAV under any name gives TAVIK_E_OPEN_WRITE before anything is made;
 * closing the output failing gives TAVIK_E_CLOSE_RESULT. After a failure
 * the output holds what was written. */
TAVIK_API TavikResult TavikWavToVoiceblk(const char *wavPath, const char *vbPath, uint8_t mode,
                                         double targetLevel, uint8_t padBlocks) TAVIK_NOEXCEPT;

/* Converts a file of voice blocks into a WAV file as TavikIffToWav writes it
 * (note1, note2 as there), through a temporary IFF file (deleted after
 * success only). A file without frames gives TAVIK_E_VB_EMPTY and no WAV;
 * an output that is the input under any name TAVIK_E_OPEN_WRITE. */
TAVIK_API TavikResult TavikVoiceblkToWav(const char *vbPath, const char *wavPath, uint8_t padBlocks,
                                         uint32_t note1, uint32_t note2) TAVIK_NOEXCEPT;

/* ---------------------------------------------------------------------------
 * GSM 06.10 speech (libgsm). MS GSM WAV files (format tag 0x31) hold the
 * frames in 65-byte pairs of 320 samples; raw GSM files (".gsm") are 33-byte
 * frames of 160 samples. Files written here carry the GSM record tag 0x31,
 * 1 channel, 8000 Hz, 1625 bytes per second, block alignment 65, 0 bits per
 * sample, 2 extra bytes (320 samples per block), then a "fact" chunk with
 * the sample count. Encoding completes the last block with silence, so the
 * data holds ceil(samples / 320) pairs and "fact" the true count.
 * Temporary files are "_tavtmp*" in $TMP, else /tmp (mode 0600); after a
 * failure they stay, after success none is left. An output that is the
 * input under any name is refused before anything is made.
 * ------------------------------------------------------------------------- */

/* Decodes an MS GSM WAV file to an IFF file (mode and targetLevel as
 * TavikWavToIff). PCM, mu-law and A-law WAV files are accepted too; a rate
 * other than 8000 Hz is resampled. A format with no PCM conversion gives
 * TAVIK_E_NO_SUGGESTED_FORMAT. */
TAVIK_API TavikResult TavikMSGsmToIff(const char *msPath, const char *iffPath, uint8_t mode,
                                      double targetLevel) TAVIK_NOEXCEPT;

/* Encodes an IFF file to an MS GSM WAV file; a note1 other than 0 adds the
 * "zelm" chunk of TavikIffToWav. "fact" holds the IFF's bytes / 2. */
TAVIK_API TavikResult TavikIffToMSGsm(const char *iffPath, const char *msPath, uint32_t note1,
                                      uint32_t note2) TAVIK_NOEXCEPT;

/* An MS GSM WAV file to a raw SBC file or a file of voice blocks, through
 * TavikMSGsmToIff (mode, targetLevel) and the chunked encoding of
 * TavikWavToVoiceblk. */
TAVIK_API TavikResult TavikMSGsmToSbc(const char *msPath, const char *sbcPath, uint8_t mode,
                                      double targetLevel) TAVIK_NOEXCEPT;
TAVIK_API TavikResult TavikMSGsmToVoiceblk(const char *msPath, const char *vbPath, uint8_t mode,
                                           double targetLevel, uint8_t padBlocks) TAVIK_NOEXCEPT;

/* A raw SBC file (36-byte frames; a trailing partial frame is ignored, a
 * file without a whole frame gives TAVIK_E_NO_INPUT) or a file of voice
 * blocks to an MS GSM WAV file, decoded as TavikVoiceblkToWav decodes. */
TAVIK_API TavikResult TavikSbcToMSGsm(const char *sbcPath, const char *msPath) TAVIK_NOEXCEPT;
TAVIK_API TavikResult TavikVoiceblkToMSGsm(const char *vbPath, const char *msPath,
                                           uint8_t padBlocks, uint32_t note1,
                                           uint32_t note2) TAVIK_NOEXCEPT;

/* Repacks a raw GSM file into an MS GSM WAV file ("fact": 160 samples per
 * whole frame); an odd frame count ends the data with a 33-byte half pair. */
TAVIK_API TavikResult TavikGsmRawToMS(const char *rawPath, const char *msPath) TAVIK_NOEXCEPT;

/* Repacks an MS GSM WAV file into raw GSM frames; a file not at 8000 Hz is
 * decoded, resampled and encoded again at 8000 Hz first. A format tag other
 * than 0x31 gives TAVIK_E_NO_CONVERSION. */
TAVIK_API TavikResult TavikGsmMSToRaw(const char *msPath, const char *rawPath) TAVIK_NOEXCEPT;

/* ---------------------------------------------------------------------------
 * Fax pages from 1-bit images. Exactly one input and one output flag:
 * TAVIK_FAX_IN_IMAGE   rows at image: lines rows of width pixels, each row a
 *                      whole number of 32-bit units, leftmost pixel in the
 *                      top bit, a bit of 1 white; top row first.
 * TAVIK_FAX_IN_BMP     the 1-bit BMP file bmpPath (either row order; its
 *                      colour table says which bit is white).
 * TAVIK_FAX_OUT_FILE   the file outName, created or truncated.
 * TAVIK_FAX_OUT_PELK   the file outName, written through the sibling
 *                      libraries libpelk.so and libpelkio.so.
 * TAVIK_FAX_OUT_MEMORY a buffer from malloc() stored at *outBuffer; the
 *                      caller frees it. Its length is that of the page's
 *                      fax blocks (walk them; endOfPage marks the last).
 * Each row becomes one scan line of 1728 pixels (cut or filled with white).
 * ------------------------------------------------------------------------- */
#define TAVIK_FAX_IN_IMAGE 0x01u
#define TAVIK_FAX_IN_BMP 0x02u
#define TAVIK_FAX_OUT_FILE 0x04u
#define TAVIK_FAX_OUT_PELK 0x08u
#define TAVIK_FAX_OUT_MEMORY 0x10u

/* endOfPage non-zero: the last line ends the page. padBlocks non-zero: the
 * padded layout. fine: 0 standard, 1 fine resolution. */
TAVIK_API TavikResult TavikBmpToFax(const uint8_t *image, const char *bmpPath, uint32_t lines,
                                    uint32_t width, int32_t endOfPage, int32_t padBlocks,
                                    int32_t fine, const char *outName, uint32_t flags,
                                    uint8_t **outBuffer) TAVIK_NOEXCEPT;

TAVIK_EXTERN_C_END

#endif /* TAVIK_H */
