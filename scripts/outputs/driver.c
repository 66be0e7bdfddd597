/*
 * Calls every export of libtavik on a fixed set of inputs and writes each
 * output (and each result code) to a file in OUTDIR, so that two builds of
 * the library can be compared byte for byte (scripts/compare-outputs.sh).
 * Inputs: the bundled speech (argv[2]) and inputs made here from fixed
 * patterns. Only the public header is used, so the driver builds against
 * any commit of the library.
 *
 *   driver OUTDIR SPEECH.iff
 */
#define _GNU_SOURCE /* RTLD_DEFAULT */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavik.h"

/* Borrowed from argv and set in main before the first Path call. The directory must already exist,
   because the driver only opens files in it. */
static const char* outDir;
/* Open from the start of main until the last group of calls has finished. Lines are appended in
   call order, so reordering calls changes this file even when the library behaves the same. */
static FILE* results;

/* Joins the output directory and a name: "out" and "gsm_ms" give "out/gsm_ms". Later steps find
   earlier outputs by building the same name again, so a renamed output must be renamed wherever it
   is read. At most n bytes are written, terminator included. */
static void Path(char* buf, size_t n, const char* name) { snprintf(buf, n, "%s/%s", outDir, name); }

/* Creates or replaces one output file. A file that cannot be written ends the whole run with
   status 1, since a partial set of outputs would be of no use for a comparison. */
static void Save(const char* name, const void* data, size_t bytes) {
    char p[4096];
    Path(p, sizeof p, name);
    FILE* f = fopen(p, "wb");
    if (f == NULL) {
        perror(p);
        exit(1);
    }
    /* An empty output skips fwrite but still leaves an empty file, so both builds have a file of
       that name to compare. With an item size of 1, fwrite returns a byte count. */
    if (bytes > 0 && fwrite(data, 1, bytes, f) != bytes) exit(1);
    fclose(f);
}

/* Records a code without acting on it, so a failing call is compared like any other and the run
   goes on. TAVIK_E_BUFFER_TOO_SMALL from "oki_enc" would give the line "oki_enc 0000AB1D". */
static void Result(const char* name, TavikResult r) { fprintf(results, "%s %08X\n", name, (unsigned)r); }

/* The file's bytes; an empty buffer when there is no such file. */
static unsigned char* Load(const char* path, size_t* bytes) {
    /* Returns a buffer that the caller must free. A missing file is a normal case here, because a
       conversion that failed may have left none. */
    FILE* f = fopen(path, "rb");
    *bytes = 0;
    /* One byte is allocated so that the caller gets a real pointer to pass on and free, with a
       length of 0. */
    if (f == NULL) return calloc(1, 1);
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* The extra byte keeps the request above zero for an empty file. malloc(0) may return null,
       which the next line would take for a failure. */
    unsigned char* b = malloc((size_t)n + 1);
    if (b == NULL || fread(b, 1, (size_t)n, f) != (size_t)n) exit(1);
    fclose(f);
    *bytes = (size_t)n;
    return b;
}

/* Stores the low byte first whatever the host's byte order, and drops bits above 16: 8000 is
   0x1F40 and becomes 40 1F. */
static void Le16(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
/* Writes the low half, then the high half: 16000 becomes 80 3E 00 00. Where unsigned long has 64
   bits, the casts in Le16 drop everything above bit 31. */
static void Le32(unsigned char* p, unsigned long v) {
    Le16(p, (unsigned)(v & 0xFFFF));
    Le16(p + 2, (unsigned)(v >> 16));
}

/* A WAV file of `frames` frames from the speech, in the given layout. */
static void MakeWav(const char* name, const int16_t* speech, size_t samples, unsigned tag, unsigned channels,
                    unsigned long rate, unsigned bits) {
    /* Each frame moves two samples ahead in the speech whatever the channel count, so mono takes
       every second sample and stereo takes pairs. All layouts therefore have the same number of
       frames, and an odd last sample is left out. */
    const size_t frames = samples / 2;
    /* Bytes in one frame: 2 channels of 16 bits give 4, and 1 channel of 8 bits gives 1. */
    const unsigned align = channels * (bits / 8);
    const size_t data = frames * align;
    unsigned char* w = calloc(44 + data + 1, 1);
    memcpy(w, "RIFF", 4);
    /* The RIFF size leaves out its own 8-byte chunk header, so it is 44 + data - 8. */
    Le32(w + 4, (unsigned long)(36 + data));
    memcpy(w + 8, "WAVEfmt ", 8);
    Le32(w + 16, 16);
    Le16(w + 20, tag);
    Le16(w + 22, channels);
    /* Only the header carries the rate. The samples are not resampled, so the same speech is
       merely declared to run faster or slower. */
    Le32(w + 24, rate);
    Le32(w + 28, rate * align);
    Le16(w + 32, align);
    Le16(w + 34, bits);
    memcpy(w + 36, "data", 4);
    Le32(w + 40, (unsigned long)data);
    unsigned char* d = w + 44;
    for (size_t i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < channels; ++c) {
            const int v = speech[(2 * i + c) % samples];
            /* 16-bit samples keep their two's complement bits, so -2 is stored as FE FF. 8-bit WAV
               samples are unsigned around 128, so the other branch keeps the high byte and shifts
               it: -32768 gives 0, 0 gives 128 and 32767 gives 255. */
            if (bits == 16) {
                Le16(d, (unsigned)(v & 0xFFFF));
                d += 2;
            } else {
                *d++ = (unsigned char)((v >> 8) + 128);
            }
        }
    }
    Save(name, w, 44 + data);
    free(w);
}

/* A 1-bit BMP (top-down when topDown) of a fixed pattern. */
static void MakeBmp(const char* name, unsigned width, unsigned height, int topDown, unsigned pattern) {
    /* BMP rows are padded to a multiple of 4 bytes. A width of 100 rounds up to 128 bits, or 16
       bytes, and 1728 is already a multiple of 32 and gives 216. */
    const unsigned stride = ((width + 31) & ~31u) / 8;
    /* The pixels start at 62: a 14-byte file header, a 40-byte info header and two 4-byte palette
       entries. */
    const size_t size = 62 + (size_t)stride * height;
    unsigned char* b = calloc(size, 1);
    b[0] = 'B';
    b[1] = 'M';
    Le32(b + 2, (unsigned long)size);
    Le32(b + 10, 62);
    Le32(b + 14, 40);
    Le32(b + 18, width);
    /* A negative height marks a top-down image. It is stored as a 32-bit two's complement number,
       so a height of 90 becomes 0xFFFFFFA6. The rows below are written in the same order either
       way, so the flag changes only how a reader places them. */
    Le32(b + 22, topDown ? (unsigned long)(0x100000000ull - height) : height);
    Le16(b + 26, 1);
    Le16(b + 28, 1);
    Le32(b + 46, 2);
    /* Entry 0 at offset 54 stays black from calloc, so a set bit is a white pixel and a clear bit
       a black one. */
    memset(b + 58, 0xFF, 3); /* entry 1 white */
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < stride; ++x) {
            /* Pattern 0 matches none of the tests below and leaves the image all white. */
            unsigned v = 0xFF;
            if (pattern == 1) v = (y % 2) ? 0xAA : 0x55;                     /* checkerboard */
            /* One byte in each row has its four left pixels black. The position starts again after
               stride rows: at width 2000 the stride is 252, so row 252 begins at the left edge
               again. Bytes 250 and 251 are row padding, so rows 250 and 251 show no mark. */
            if (pattern == 2) v = (x == y % stride) ? 0x0F : 0xFF;           /* a diagonal */
            /* The sum modulo 29 scatters black bytes in a fixed way: x = 1, y = 4 gives 59 % 29 =
               1 and is black, while x = 1, y = 0 gives 7 and is white. */
            if (pattern == 3) v = ((x * 7 + y * 13) % 29 < 3) ? 0x00 : 0xFF; /* text-like dots */
            b[62 + (size_t)y * stride + x] = (unsigned char)v;
        }
    }
    Save(name, b, size);
    free(b);
}

/* Encodes the speech with each codec and decodes that same result, so a change in an encoder also
   shows in the decoder's file. The SBC pass with mode 3 then feeds the conversions between codecs
   and the voice blocks. */
static void Codecs(const int16_t* speech, uint32_t samples) {
    char name[256];
    for (int hi = 0; hi <= 1; ++hi) {
        G721State st;
        /* Two samples go into one byte, rounded up so that an odd last sample has room: 5 samples
           need 3 bytes. The variable goes in as the capacity and is used afterwards as the output
           length. */
        uint32_t n = (samples + 1) / 2;
        uint8_t* g = malloc(n);
        snprintf(name, sizeof name, "g721_enc_%d", hi);
        Result(name, TavikIffToG721(&st, speech, samples, g, &n, (uint8_t)hi, 1));
        Save(name, g, n);
        /* Two samples for each byte, so an odd input comes back one sample longer: 5 samples, 3
           bytes, 6 samples. */
        uint32_t m = 2 * n;
        int16_t* d = malloc(2 * (size_t)m);
        snprintf(name, sizeof name, "g721_dec_%d", hi);
        Result(name, TavikG721ToIff(&st, g, (int32_t)n, d, &m, (uint8_t)hi, 1));
        Save(name, d, 2 * (size_t)m);
        free(d);
        free(g);
    }
    {
        OkiState st;
        uint32_t n = (samples + 1) / 2;
        uint8_t* o = malloc(n);
        Result("oki_enc", TavikIffToOki(&st, speech, (int32_t)samples, o, &n, 1));
        Save("oki_enc", o, n);
        uint32_t m = 2 * n;
        int16_t* d = malloc(2 * (size_t)m);
        Result("oki_dec", TavikOkiToIff(&st, o, (int32_t)n, d, &m, 1));
        Save("oki_dec", d, 2 * (size_t)m);
        free(d);
        free(o);
    }
    /* The step of 3 gives just the values 0 and 3. */
    for (int mode = 0; mode <= 3; mode += 3) {
        /* mode 3 in one call; mode 0 then 2 as a stream */
        static SbcEncoderState es;
        /* Both SBC state records are static, so they start zeroed and keep their contents from the
           first pass to the second. */
        static SbcDecoderState ds;
        /* The encoder gets a fresh copy in each pass, so nothing it might do to its input can
           reach the next pass or the WAV files made later from the same speech. */
        int16_t* copy = malloc(2 * (size_t)samples);
        memcpy(copy, speech, 2 * (size_t)samples);
        /* Room for 36 words for every 256 samples, plus two blocks to spare: 30000 samples give
           (117 + 2) * 36 = 4284 words of 16 bits. */
        uint32_t words = ((samples >> 8) + 2) * 36;
        uint16_t* s = malloc(2 * (size_t)words);
        uint32_t got = words;
        TavikResult r;
        if (mode == 3) {
            r = TavikIffToSbc(&es, copy, samples, s, &got, 3);
        } else {
            /* The first part is 25840 samples. The speech must be at least that long, because the
               length of the second part is an unsigned difference. */
            const uint32_t first = 240 + 256 * 100;
            r = TavikIffToSbc(&es, copy, first, s, &got, 0);
            /* The second call writes straight behind the first one's words, so its capacity is
               only what is left. The same state record links the two parts. */
            uint32_t more = words - got;
            if (r == 0) r = TavikIffToSbc(&es, copy + first, samples - first, s + got, &more, 2);
            got += more;
        }
        snprintf(name, sizeof name, "sbc_enc_%d", mode);
        Result(name, r);
        Save(name, s, 2 * (size_t)got);
        /* The reverse of the encoder's sizing: 256 samples for every 36 words, again with two
           blocks to spare. */
        uint32_t out = (got / 36 + 2) * 256;
        int16_t* d = malloc(2 * (size_t)out);
        snprintf(name, sizeof name, "sbc_dec_%d", mode);
        Result(name, TavikSbcToIff(&ds, s, got, d, &out, 3));
        Save(name, d, 2 * (size_t)out);

        /* codec to codec from this SBC and from the G.721 and OKI of the speech */
        if (mode == 3) {
            uint32_t gb = 0;
            /* A call with a null output only asks for the size; its code is not recorded. The
               second call fills the buffer. The extra byte in the allocation keeps it non-empty
               when the size is 0. */
            TavikSbcToG721(s, got, NULL, &gb, 0);
            uint8_t* g = malloc(gb + 1);
            Result("sbc_to_g721", TavikSbcToG721(s, got, g, &gb, 0));
            Save("sbc_to_g721", g, gb);
            uint32_t ob = 0;
            TavikSbcToOki(s, got, NULL, &ob);
            uint8_t* o = malloc(ob + 1);
            Result("sbc_to_oki", TavikSbcToOki(s, got, o, &ob));
            Save("sbc_to_oki", o, ob);
            /* No size query is needed here, as both codecs hold two samples in a byte and the
               output is as long as the input. */
            uint32_t ob2 = gb;
            uint8_t* o2 = malloc(ob2 + 1);
            Result("g721_to_oki", TavikG721ToOki(g, gb, o2, &ob2, 0));
            Save("g721_to_oki", o2, ob2);
            uint32_t gb2 = ob;
            uint8_t* g2 = malloc(gb2 + 1);
            Result("oki_to_g721", TavikOkiToG721(o, ob, g2, &gb2, 1));
            Save("oki_to_g721", g2, gb2);
            uint32_t sw = 0;
            TavikG721ToSbc(g, gb, NULL, &sw, 0);
            /* SBC lengths count 16-bit words, hence the factor 2 here and in the Save calls. */
            uint16_t* s2 = malloc(2 * (size_t)sw + 2);
            Result("g721_to_sbc", TavikG721ToSbc(g, gb, s2, &sw, 0));
            Save("g721_to_sbc", s2, 2 * (size_t)sw);
            uint32_t sw2 = 0;
            TavikOkiToSbc(o, ob, NULL, &sw2);
            uint16_t* s3 = malloc(2 * (size_t)sw2 + 2);
            Result("oki_to_sbc", TavikOkiToSbc(o, ob, s3, &sw2));
            Save("oki_to_sbc", s3, 2 * (size_t)sw2);
            free(s3);
            free(s2);
            free(g2);
            free(o2);
            free(o);
            free(g);

            /* voice blocks in both layouts, and back */
            const uint32_t whole = got / 18 * 18;
            for (int pad = 0; pad <= 1; ++pad) {
                uint32_t vb = 0;
                /* Only a multiple of 18 words is packed, so a remainder is left out: 100 words
                   would become 90. */
                TavikSbcToVoiceblk(s, whole, NULL, &vb, (uint8_t)pad);
                uint8_t* v = malloc(vb + 1);
                snprintf(name, sizeof name, "vbk_pack_%d", pad);
                Result(name, TavikSbcToVoiceblk(s, whole, v, &vb, (uint8_t)pad));
                Save(name, v, vb);
                uint32_t back = 0;
                TavikVoiceblkToSbc(v, vb, NULL, &back, (uint8_t)pad);
                uint16_t* u = malloc(2 * (size_t)back + 2);
                snprintf(name, sizeof name, "vbk_unpack_%d", pad);
                Result(name, TavikVoiceblkToSbc(v, vb, u, &back, (uint8_t)pad));
                Save(name, u, 2 * (size_t)back);
                /* Zeroed so that the line printed below has defined values even when the header
                   cannot be read. */
                uint32_t stamp = 0;
                uint16_t len = 0;
                snprintf(name, sizeof name, "vbk_hdr_%d", pad);
                Result(name, TavikReadVbkHdr(v, vb, &stamp, &len));
                fprintf(results, "%s stamp %08X len %u\n", name, (unsigned)stamp, (unsigned)len);
                snprintf(name, sizeof name, "vbk_stamp_%d", pad);
                /* Changes the blocks in place, so it comes after the unpacking and the header
                   read, which must see them as they were packed. */
                Result(name, TavikWriteVbkStamp(v, vb, 0x12345678u));
                Save(name, v, vb);
                /* the file reader, block by block */
                char p[4096];
                snprintf(name, sizeof name, "vbk_file_%d", pad);
                Path(p, sizeof p, name);
                Save(name, v, vb);
                uint32_t offset = 0;
                /* The limit of 1000 ends the loop even if a build of the library fails to move the
                   offset on. */
                for (int k = 0; k < 1000; ++k) {
                    uint32_t l = 0;
                    /* Each block is asked for twice, first for its length and then for its bytes.
                       The offset is carried from call to call and logged after both, so a change
                       in when it moves shows up too. */
                    TavikResult rr = TavikReadVBK(p, NULL, &l, &offset, (uint8_t)pad);
                    fprintf(results, "%s q%d %08X %u %u\n", name, k, (unsigned)rr, (unsigned)l, (unsigned)offset);
                    /* A length of 0 ends the loop as an error does, so the allocation below is
                       never for zero bytes. */
                    if (rr != 0 || l == 0) break;
                    uint8_t* blk = malloc(l);
                    rr = TavikReadVBK(p, blk, &l, &offset, (uint8_t)pad);
                    fprintf(results, "%s r%d %08X %u %u\n", name, k, (unsigned)rr, (unsigned)l, (unsigned)offset);
                    free(blk);
                    if (rr != 0) break;
                }
                free(u);
                free(v);
            }
        }
        free(d);
        free(s);
        free(copy);
    }
}

/* Writes the WAV inputs and converts each in three modes, then turns the speech file itself into
   WAV. The inputs stay in the output directory, where VoiceBlocksAndWav and Gsm read them, so this
   must run before both. */
static void Wavs(const int16_t* speech, size_t samples, const char* speechPath) {
    struct {
        const char* name;
        unsigned tag, channels;
        unsigned long rate;
        unsigned bits;
    } layouts[] = {
        {"wav_8000_mono16", 1, 1, 8000, 16},   {"wav_16000_stereo16", 1, 2, 16000, 16},
        {"wav_11025_mono8", 1, 1, 11025, 8},   {"wav_44100_stereo16", 1, 2, 44100, 16},
        {"wav_22050_mono16", 1, 1, 22050, 16},
    };
    char in[4096], out[4096], name[256];
    for (size_t i = 0; i < sizeof layouts / sizeof layouts[0]; ++i) {
        MakeWav(layouts[i].name, speech, samples, layouts[i].tag, layouts[i].channels, layouts[i].rate,
                layouts[i].bits);
        Path(in, sizeof in, layouts[i].name);
        for (int mode = 0; mode <= 2; ++mode) {
            snprintf(name, sizeof name, "%s_iff_%d", layouts[i].name, mode);
            Path(out, sizeof out, name);
            Result(name, TavikWavToIff(in, out, (uint8_t)mode, -26.0));
        }
    }
    Path(out, sizeof out, "iff_to_wav");
    Result("iff_to_wav", TavikIffToWav(speechPath, out, 0, 0));
    Path(out, sizeof out, "iff_to_wav_note");
    /* The two numbers are fixed so that each run writes the same bytes. */
    Result("iff_to_wav_note", TavikIffToWav(speechPath, out, 0x11223344u, 0x55667788u));
}

/* The voice-block and WAV conversions, looked up at run time so that the
 * driver also runs against a library built before they existed (their
 * outputs are then missing on that side). */
typedef TavikResult (*VbToBufFn)(const uint8_t*, uint32_t, uint8_t*, uint32_t*, uint8_t);
/* dlsym returns a plain pointer, so the compiler cannot check these types against the library.
   They must be changed together with the exported functions. */
typedef TavikResult (*WavToVbFn)(const char*, const char*, uint8_t, double, uint8_t);
typedef TavikResult (*VbToWavFn)(const char*, const char*, uint8_t, uint32_t, uint32_t);

static void VoiceBlocksAndWav(void) {
    /* RTLD_DEFAULT searches the libraries already loaded into the process and yields null for a
       name that none of them exports. */
    const VbToBufFn toIff = (VbToBufFn)dlsym(RTLD_DEFAULT, "TavikVBToIffBuf");
    const VbToBufFn toWav = (VbToBufFn)dlsym(RTLD_DEFAULT, "TavikVBToWavBuf");
    const WavToVbFn wavToVb = (WavToVbFn)dlsym(RTLD_DEFAULT, "TavikWavToVoiceblk");
    const VbToWavFn vbToWav = (VbToWavFn)dlsym(RTLD_DEFAULT, "TavikVoiceblkToWav");
    /* All or nothing: one missing function skips the whole group, including its result lines. */
    if (toIff == NULL || toWav == NULL || wavToVb == NULL || vbToWav == NULL) return;
    const char* wavs[] = {"wav_8000_mono16", "wav_16000_stereo16", "wav_11025_mono8"};
    char in[4096], out[4096], back[4096], name[256];
    for (size_t i = 0; i < sizeof wavs / sizeof wavs[0]; ++i) {
        Path(in, sizeof in, wavs[i]);
        for (int mode = 0; mode <= 2; ++mode) {
            for (int pad = 0; pad <= 1; ++pad) {
                snprintf(name, sizeof name, "%s_vbk_%d%d", wavs[i], mode, pad);
                Path(out, sizeof out, name);
                Result(name, wavToVb(in, out, (uint8_t)mode, -26.0, (uint8_t)pad));
                snprintf(name, sizeof name, "%s_vbk_%d%d_wav", wavs[i], mode, pad);
                Path(back, sizeof back, name);
                Result(name, vbToWav(out, back, (uint8_t)pad, mode == 0 ? 0 : 0x11223344u, 0x55667788u));
                size_t vb = 0;
                /* If the conversion left no file, this gives a length of 0 and the buffer calls
                   still run, so their codes for empty input are recorded. */
                unsigned char* v = Load(out, &vb);
                uint32_t n = 0;
                snprintf(name, sizeof name, "%s_vbk_%d%d_iffbuf", wavs[i], mode, pad);
                /* The size query and the filling call are both logged under one name, so the
                   results file has two lines for it. */
                Result(name, toIff(v, (uint32_t)vb, NULL, &n, (uint8_t)pad));
                uint8_t* b = malloc((size_t)n + 1);
                Result(name, toIff(v, (uint32_t)vb, b, &n, (uint8_t)pad));
                Save(name, b, n);
                free(b);
                /* Still holds the length of the previous output, so it is cleared before the next
                   size query. */
                n = 0;
                snprintf(name, sizeof name, "%s_vbk_%d%d_wavbuf", wavs[i], mode, pad);
                Result(name, toWav(v, (uint32_t)vb, NULL, &n, (uint8_t)pad));
                b = malloc((size_t)n + 1);
                Result(name, toWav(v, (uint32_t)vb, b, &n, (uint8_t)pad));
                Save(name, b, n);
                free(b);
                free(v);
            }
        }
    }
}

/* The GSM 06.10 conversions, looked up at run time like the voice-block
 * ones: the speech as an MS GSM file (with and without a note), decoded in
 * each mode, repacked to raw GSM and back (also from a raw file of an odd
 * frame count that ends inside a frame), the same MS GSM data declared at
 * 16000 Hz, PCM WAV files, and the SBC and voice-block pipelines. */
typedef TavikResult (*MsToIffFn)(const char*, const char*, uint8_t, double);
typedef TavikResult (*IffToMsFn)(const char*, const char*, uint32_t, uint32_t);
typedef TavikResult (*MsToVbFn)(const char*, const char*, uint8_t, double, uint8_t);
typedef TavikResult (*PathsFn)(const char*, const char*);
typedef TavikResult (*VbToMsFn)(const char*, const char*, uint8_t, uint32_t, uint32_t);

/* Makes one MS GSM file from the speech and derives the later GSM inputs from it, so the steps
   depend on their order: a failure at the start carries through to the codes that follow. */
static void Gsm(const char* speechPath) {
    const MsToIffFn msToIff = (MsToIffFn)dlsym(RTLD_DEFAULT, "TavikMSGsmToIff");
    const IffToMsFn iffToMs = (IffToMsFn)dlsym(RTLD_DEFAULT, "TavikIffToMSGsm");
    const MsToIffFn msToSbc = (MsToIffFn)dlsym(RTLD_DEFAULT, "TavikMSGsmToSbc");
    const MsToVbFn msToVb = (MsToVbFn)dlsym(RTLD_DEFAULT, "TavikMSGsmToVoiceblk");
    const PathsFn sbcToMs = (PathsFn)dlsym(RTLD_DEFAULT, "TavikSbcToMSGsm");
    const VbToMsFn vbToMs = (VbToMsFn)dlsym(RTLD_DEFAULT, "TavikVoiceblkToMSGsm");
    const PathsFn rawToMs = (PathsFn)dlsym(RTLD_DEFAULT, "TavikGsmRawToMS");
    const PathsFn msToRaw = (PathsFn)dlsym(RTLD_DEFAULT, "TavikGsmMSToRaw");
    if (msToIff == NULL || iffToMs == NULL || msToSbc == NULL || msToVb == NULL || sbcToMs == NULL || vbToMs == NULL ||
        rawToMs == NULL || msToRaw == NULL) {
        return;
    }
    char ms[4096], ms16k[4096], raw[4096], in[4096], out[4096], back[4096], name[256];
    Path(ms, sizeof ms, "gsm_ms");
    Result("gsm_ms", iffToMs(speechPath, ms, 0, 0));
    Path(out, sizeof out, "gsm_ms_note");
    Result("gsm_ms_note", iffToMs(speechPath, out, 0x11223344u, 0x55667788u));

    /* The same file at 16000 Hz: rate and bytes per second patched. */
    size_t bytes = 0;
    unsigned char* file = Load(ms, &bytes);
    /* A missing or very short file is saved unpatched. Without the test, the writes could run past
       the one-byte buffer that Load returns for a missing file. */
    if (bytes >= 60) {
        Le32(file + 24, 16000);
        /* An MS GSM block has 65 bytes for 320 samples, so 16000 samples a second are 50 blocks,
           or 3250 bytes. The two header fields have to agree. */
        Le32(file + 28, 3250);
    }
    Save("gsm_ms_16k", file, bytes);
    free(file);
    Path(ms16k, sizeof ms16k, "gsm_ms_16k");

    /* The PCM files are included to record what the GSM functions do with input that is not GSM. */
    const char* sources[] = {"gsm_ms", "gsm_ms_16k", "wav_8000_mono16", "wav_16000_stereo16", "wav_11025_mono8"};
    for (size_t i = 0; i < sizeof sources / sizeof sources[0]; ++i) {
        Path(in, sizeof in, sources[i]);
        for (int mode = 0; mode <= 2; ++mode) {
            snprintf(name, sizeof name, "%s_msiff_%d", sources[i], mode);
            Path(out, sizeof out, name);
            Result(name, msToIff(in, out, (uint8_t)mode, -26.0));
        }
        snprintf(name, sizeof name, "%s_raw", sources[i]);
        Path(out, sizeof out, name);
        /* The first source leaves gsm_ms_raw, which the steps after this loop read. */
        Result(name, msToRaw(in, out));
    }

    /* Raw GSM back to MS GSM: the whole file, and its first 5 frames and a
     * part of the sixth. */
    Path(raw, sizeof raw, "gsm_ms_raw");
    Path(out, sizeof out, "gsm_raw_ms");
    Result("gsm_raw_ms", rawToMs(raw, out));
    file = Load(raw, &bytes);
    /* A raw GSM frame has 33 bytes, so the cut is at 5 * 33 + 10 = 175 bytes, or at the end of a
       shorter file. */
    Save("gsm_raw_cut", file, bytes < 5 * 33 + 10 ? bytes : 5 * 33 + 10);
    free(file);
    Path(in, sizeof in, "gsm_raw_cut");
    Path(out, sizeof out, "gsm_raw_cut_ms");
    Result("gsm_raw_cut_ms", rawToMs(in, out));
    Path(back, sizeof back, "gsm_raw_cut_ms_raw");
    Result("gsm_raw_cut_ms_raw", msToRaw(out, back));

    /* MS GSM to SBC and voice blocks in each mode, and back. */
    for (int mode = 0; mode <= 2; ++mode) {
        snprintf(name, sizeof name, "gsm_sbc_%d", mode);
        Path(out, sizeof out, name);
        Result(name, msToSbc(ms, out, (uint8_t)mode, -26.0));
        snprintf(name, sizeof name, "gsm_sbc_%d_ms", mode);
        Path(back, sizeof back, name);
        /* Reads the SBC file written just above, so its code also depends on that call. */
        Result(name, sbcToMs(out, back));
        for (int pad = 0; pad <= 1; ++pad) {
            snprintf(name, sizeof name, "gsm_vbk_%d%d", mode, pad);
            Path(out, sizeof out, name);
            Result(name, msToVb(ms, out, (uint8_t)mode, -26.0, (uint8_t)pad));
            snprintf(name, sizeof name, "gsm_vbk_%d%d_ms", mode, pad);
            Path(back, sizeof back, name);
            Result(name, vbToMs(out, back, (uint8_t)pad, mode == 0 ? 0 : 0x11223344u, 0x55667788u));
        }
    }
    snprintf(name, sizeof name, "gsm_16k_vbk");
    Path(out, sizeof out, name);
    Result(name, msToVb(ms16k, out, 1, -26.0, 1));
}

/* Takes each image through BMP, fax blocks, TIFF and back to fax blocks for each pair of pad and
   fine, with every step reading the file of the step before. */
static void Fax(void) {
    struct {
        const char* name;
        unsigned width, height;
        int topDown;
        unsigned pattern;
    } images[] = {
        {"bmp_white", 1728, 40, 0, 0},  {"bmp_checker", 1728, 90, 1, 1}, {"bmp_diag", 2000, 300, 0, 2},
        {"bmp_text", 1720, 1100, 1, 3}, {"bmp_narrow", 100, 20, 0, 3},
    };
    char in[4096], out[4096], name[256];
    for (size_t i = 0; i < sizeof images / sizeof images[0]; ++i) {
        MakeBmp(images[i].name, images[i].width, images[i].height, images[i].topDown, images[i].pattern);
        Path(in, sizeof in, images[i].name);
        for (int pad = 0; pad <= 1; ++pad) {
            for (int fine = 0; fine <= 1; ++fine) {
                snprintf(name, sizeof name, "%s_fax_%d%d", images[i].name, pad, fine);
                Path(out, sizeof out, name);
                Result(name,
                       TavikBmpToFax(NULL, in, 0, 0, 1, pad, fine, out, TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE, NULL));
                /* Starts as null so that free is harmless when the call stores no buffer. The
                   result is released here with free, and only the code is recorded. */
                uint8_t* mem = NULL;
                snprintf(name, sizeof name, "%s_mem_%d%d", images[i].name, pad, fine);
                Result(name, TavikBmpToFax(NULL, in, 0, 0, 0, pad, fine, NULL, TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_MEMORY,
                                           &mem));
                free(mem);

                char fax[4096], tif[4096], back[4096];
                snprintf(name, sizeof name, "%s_fax_%d%d", images[i].name, pad, fine);
                Path(fax, sizeof fax, name);
                snprintf(name, sizeof name, "%s_tif_%d%d", images[i].name, pad, fine);
                Path(tif, sizeof tif, name);
                Result(name, TavikFaxblk2Tiff(fax, tif, (uint8_t)pad));
                size_t fb = 0;
                unsigned char* f = Load(fax, &fb);
                uint32_t tb = 0;
                snprintf(name, sizeof name, "%s_tifbuf_size_%d%d", images[i].name, pad, fine);
                Result(name, TavikFaxblk2TiffBuf(f, (int32_t)fb, NULL, &tb, (uint8_t)pad));
                fprintf(results, "%s %u\n", name, (unsigned)tb);
                /* Zeroed, so any byte that the library counts but does not write is the same in
                   every run. */
                uint8_t* t = calloc(tb + 1, 1);
                snprintf(name, sizeof name, "%s_tifbuf_%d%d", images[i].name, pad, fine);
                Result(name, TavikFaxblk2TiffBuf(f, (int32_t)fb, t, &tb, (uint8_t)pad));
                Save(name, t, tb);
                free(t);
                free(f);
                /* Each TIFF goes back to both layouts, not just the one it came from, which gives
                   8 files an image. */
                for (int pad2 = 0; pad2 <= 1; ++pad2) {
                    snprintf(name, sizeof name, "%s_back_%d%d%d", images[i].name, pad, fine, pad2);
                    Path(back, sizeof back, name);
                    Result(name, TavikTiff2Faxblk(tif, back, (uint8_t)pad2));
                }
                TiffPageRecord pages[4];
                TiffHeader h;
                uint32_t count = 0;
                /* The records are saved as raw memory, so they are cleared first; otherwise
                   padding and unset fields would differ between runs. */
                memset(pages, 0, sizeof pages);
                memset(&h, 0, sizeof h);
                snprintf(name, sizeof name, "%s_info_%d%d", images[i].name, pad, fine);
                Result(name, TavikTiffInfo(tif, pages, 4, &h, &count));
                Save(name, pages, sizeof pages[0] * count);
                fprintf(results, "%s header %04X %04X %08X count %u\n", name, h.byteOrder, h.version,
                        (unsigned)h.firstIfdOffset, (unsigned)count);
            }
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: driver OUTDIR SPEECH.iff\n");
        return 2;
    }
    /* Must come before the first Path call, which reads it. */
    outDir = argv[1];
    char p[4096];
    Path(p, sizeof p, "results.txt");
    results = fopen(p, "w");
    if (results == NULL) return 1;
    size_t bytes = 0;
    unsigned char* raw = Load(argv[2], &bytes);
    /* The speech file is read as bare 16-bit samples with no header, and an odd last byte is
       dropped. */
    const size_t samples = bytes / 2;
    int16_t* speech = malloc(2 * samples + 2);
    /* Puts the low byte first by hand, so the result does not depend on the host: bytes 00 80 give
       0x8000, which is -32768. */
    for (size_t i = 0; i < samples; ++i) speech[i] = (int16_t)(raw[2 * i] | raw[2 * i + 1] << 8);
    Codecs(speech, (uint32_t)samples);
    Wavs(speech, samples, argv[2]);
    VoiceBlocksAndWav();
    Gsm(argv[2]);
    Fax();
    fclose(results);
    free(speech);
    free(raw);
    /* Success means that the run finished, not that every call succeeded; failing codes are found
       only in results.txt. */
    return 0;
}
