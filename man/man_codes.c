/* Writes the tavik(3) page: copies the template and puts the table of
 * result codes of taviktyp.h, one entry a code, in place of the marker line.
 *
 *     man_codes TEMPLATE OUTPUT
 */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "taviktyp.h"

static const char kMarker[] = ".\\\" result codes\n";

/* One line of running text: roff escapes for the backslash, and a line that
 * would start with a control character made plain. */
static void PutText(FILE* out, const char* text) {
    if (*text == '.' || *text == '\'') fputs("\\&", out);
    fputc(toupper((unsigned char)*text), out);
    for (++text; *text; ++text) {
        if (*text == '\\') {
            fputs("\\e", out);
        } else {
            fputc(*text, out);
        }
    }
    fputs(".\n", out);
}

static void PutCodes(FILE* out) {
#define TAVIK_X_ENTRY_(symbol, value, meaning)                                   \
    if ((value) == 0) {                                                          \
        fputs(".TP\n.BR " #symbol " \" (0)\"\n", out);                           \
    } else {                                                                     \
        fprintf(out, ".TP\n.BR " #symbol " \" (0x%04X)\"\n", (unsigned)(value)); \
    }                                                                            \
    PutText(out, meaning);
    TAVIK_RESULT_CODES(TAVIK_X_ENTRY_)
#undef TAVIK_X_ENTRY_
}

int main(int argc, char** argv) {
    FILE* in;
    FILE* out;
    char line[1024];
    int marked = 0;
    if (argc != 3) {
        fputs("usage: man_codes TEMPLATE OUTPUT\n", stderr);
        return 1;
    }
    in = fopen(argv[1], "r");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    out = fopen(argv[2], "w");
    if (!out) {
        perror(argv[2]);
        fclose(in);
        return 1;
    }
    while (fgets(line, sizeof line, in)) {
        if (strcmp(line, kMarker) == 0) {
            PutCodes(out);
            marked = 1;
        } else {
            fputs(line, out);
        }
    }
    if (ferror(in) || !marked) {
        fprintf(stderr, "%s: %s\n", argv[1], marked ? "cannot be read" : "the template has no marker line");
        fclose(in);
        fclose(out);
        remove(argv[2]);
        return 1;
    }
    fclose(in);
    if (fclose(out) != 0) {
        perror(argv[2]);
        remove(argv[2]);
        return 1;
    }
    return 0;
}
