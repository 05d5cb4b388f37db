/* SPDX-License-Identifier: MIT */
/* The C interface as a C program sees it: every setter's range, every status the library
 * can be made to give, cancelling from the callback, and the objects it hands out.
 *     c_api_test <scratch folder> */
#include <vexa/vexa.h>

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* ---------------------------------------------------------------------------------------- */
/* Setters */

static vexa_status set_luminance(vexa_options* o, int v) {
    return vexa_options_set_weights(o, v, 4, 4);
}
static vexa_status set_red_green(vexa_options* o, int v) {
    return vexa_options_set_weights(o, 6, v, 4);
}
static vexa_status set_blue_yellow(vexa_options* o, int v) {
    return vexa_options_set_weights(o, 6, 4, v);
}

static vexa_status set_dither(vexa_options* o, int v) {
    return vexa_options_set_dither(o, (vexa_dither)v);
}

#define NONE (-1000)

struct setter_case {
    const char* name;
    vexa_status (*set)(vexa_options*, int);
    int low, high; /* the range */
    int unset;     /* a value outside it that still means "not given", or NONE */
    int gaps[6];   /* values inside the range that are refused, ended by 0 */
};

static void test_setter_ranges(void) {
    static const struct setter_case cases[] = {
        {"colors", vexa_options_set_colors, 2, 64, 0, {0}},
        {"bits", vexa_options_set_bits, 1, 8, 0, {2, 3, 5, 6, 7, 0}},
        {"luminance", set_luminance, 1, 8, NONE, {0}},
        {"red_green", set_red_green, 1, 8, NONE, {0}},
        {"blue_yellow", set_blue_yellow, 1, 8, NONE, {0}},
        {"frequency_factor", vexa_options_set_frequency_factor, 0, 10, NONE, {0}},
        {"second_pass_divisor", vexa_options_set_second_pass_divisor, 1, 20, 0, {0}},
        {"dither_strength", vexa_options_set_dither_strength, 0, 10, NONE, {0}},
        {"dither", set_dither, VEXA_DITHER_FS, VEXA_DITHER_NONE, NONE, {0}},
        {"threads", vexa_options_set_threads, 0, 4096, NONE, {0}},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct setter_case* c = &cases[i];
        vexa_options* options = vexa_options_new();
        int v;
        CHECK(options != NULL);
        for (v = c->low - 2; v <= c->high + 2; ++v) {
            int refused = v < c->low || v > c->high;
            const int* gap;
            vexa_status got;
            for (gap = c->gaps; *gap != 0; ++gap) {
                refused = refused || v == *gap;
            }
            if (v == c->unset) {
                refused = 0;
            }
            got = c->set(options, v);
            if (got != (refused ? VEXA_INVALID_ARGUMENT : VEXA_OK)) {
                fprintf(stderr, "set_%s(%d) gave %d\n", c->name, v, (int)got);
                ++failures;
            }
        }
        CHECK(c->set(options, -32768) == VEXA_INVALID_ARGUMENT);
        CHECK(c->set(options, 65536 + c->low) == VEXA_INVALID_ARGUMENT);
        CHECK(c->set(NULL, c->low) == VEXA_INVALID_ARGUMENT);
        vexa_options_free(options);
    }
    CHECK(vexa_options_set_system_palette(NULL, 1) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_options_set_quality(NULL, 1) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_options_set_palette_text(NULL, "f00") == VEXA_INVALID_ARGUMENT);
}

static void test_palette_texts(void) {
    static const struct {
        const char* text;
        vexa_status want;
    } cases[] = {
        {NULL, VEXA_OK},
        {"", VEXA_OK},
        {"f00", VEXA_OK},
        {"ff0000,0:00ff00,x,3:x", VEXA_OK},
        {"255:123", VEXA_OK},
        {"zz", VEXA_BAD_PALETTE_TEXT},
        {"f00;0f0", VEXA_BAD_PALETTE_TEXT},
        {"256:f00", VEXA_BAD_PALETTE_TEXT},
        {"1:f00,1:0f0", VEXA_BAD_PALETTE_TEXT}, /* one slot pinned twice */
    };
    size_t i;
    vexa_options* options = vexa_options_new();
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const vexa_status got = vexa_options_set_palette_text(options, cases[i].text);
        if (got != cases[i].want) {
            fprintf(stderr, "palette text %s gave %d\n", cases[i].text ? cases[i].text : "NULL",
                    (int)got);
            ++failures;
        }
    }
    vexa_options_free(options);
}

/* ---------------------------------------------------------------------------------------- */
/* Pictures in memory */

static void put16(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)(v >> 8);
}
static void put32(unsigned char* p, unsigned long v) {
    put16(p, (unsigned)(v & 0xFFFF));
    put16(p + 2, (unsigned)(v >> 16));
}

/* A 24-bit BMP of width x height, bottom row first, every pixel (x * 40, y * 60, 100).
 * Returns its size; bmp holds at least 54 + height * 4 * ((3 * width + 3) / 4) bytes. */
static size_t make_bmp(unsigned char* bmp, unsigned width, unsigned height) {
    const unsigned stride = 4 * ((3 * width + 3) / 4);
    unsigned x, y;
    memset(bmp, 0, 54 + (size_t)stride * height);
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(bmp + 2, 54 + (unsigned long)stride * height);
    put32(bmp + 10, 54);
    put32(bmp + 14, 40);
    put32(bmp + 18, width);
    put32(bmp + 22, height);
    put16(bmp + 26, 1);
    put16(bmp + 28, 24);
    put32(bmp + 34, (unsigned long)stride * height);
    for (y = 0; y < height; ++y) {
        unsigned char* row = bmp + 54 + (size_t)stride * (height - 1 - y);
        for (x = 0; x < width; ++x) {
            row[3 * x] = 100;
            row[3 * x + 1] = (unsigned char)(y * 60);
            row[3 * x + 2] = (unsigned char)(x * 40);
        }
    }
    return 54 + (size_t)stride * height;
}

/* ---------------------------------------------------------------------------------------- */
/* Statuses */

struct run {
    const char* name;
    vexa_status want;
};

/* Reads bmp and reduces it with options, returning the first failure. */
static vexa_status read_and_reduce(const unsigned char* bmp, size_t size,
                                   const vexa_options* options, vexa_error** error) {
    vexa_picture* picture = NULL;
    vexa_result* result = NULL;
    vexa_status status = vexa_picture_read_memory(bmp, size, "in.bmp", &picture, error);
    if (status == VEXA_OK) {
        status = vexa_reduce(picture, options, NULL, NULL, &result, error);
    }
    CHECK((status == VEXA_OK) == (result != NULL));
    vexa_result_free(result);
    vexa_picture_free(picture);
    return status;
}

/* Checks a status and the error object that came with it, then frees the error. */
static void expect(const char* name, vexa_status got, vexa_status want, vexa_error** error) {
    if (got != want) {
        fprintf(stderr, "%s: status %d, not %d\n", name, (int)got, (int)want);
        ++failures;
    }
    if (want == VEXA_OK) {
        CHECK(*error == NULL);
    } else if (*error == NULL || vexa_error_status(*error) != want ||
               strlen(vexa_error_message(*error)) == 0) {
        fprintf(stderr, "%s: no error object that says %d\n", name, (int)want);
        ++failures;
    }
    vexa_error_free(*error);
    *error = NULL;
}

static void test_statuses(const char* folder) {
    unsigned char bmp[54 + 8 * 16];
    const size_t size = make_bmp(bmp, 4, 8);
    unsigned char changed[sizeof bmp];
    unsigned char rgb[2 * 3 * 2];
    vexa_options* options = vexa_options_new();
    vexa_error* error = NULL;
    vexa_picture* picture = NULL;
    vexa_result* result = NULL;
    char path[4096];
    int status;

    /* Every status has its own sentence; a value beyond them has the fallback. */
    for (status = VEXA_OK; status <= VEXA_PNG_WITHOUT_ROWS; ++status) {
        const char* text = vexa_status_message((vexa_status)status);
        CHECK(strcmp(text, "unknown status") != 0 && strlen(text) > 0);
        if (status > VEXA_OK) {
            CHECK(strcmp(text, vexa_status_message((vexa_status)(status - 1))) != 0);
        }
    }
    CHECK(strcmp(vexa_status_message((vexa_status)(VEXA_PNG_WITHOUT_ROWS + 1)), "unknown status") ==
          0);
    /* Appended, never renumbered. */
    CHECK(VEXA_CENSUS_MISMATCH == 28 && VEXA_SCRATCH_SPACE == 29 && VEXA_PNG_WITHOUT_ROWS == 30);

    expect("plain", read_and_reduce(bmp, size, options, &error), VEXA_OK, &error);

    /* Not a BMP, a header this library does not read, compressed, short of pixels. */
    memcpy(changed, bmp, size);
    changed[0] = 'P';
    CHECK(read_and_reduce(changed, size, options, &error) == VEXA_NOT_BMP);
    CHECK(error != NULL && strcmp(vexa_error_file(error), "in.bmp") == 0);
    CHECK(error != NULL &&
          strcmp(vexa_error_message(error), "in.bmp: not a BMP, PNG, JPEG or PNM file") == 0);
    expect("not bmp", VEXA_NOT_BMP, VEXA_NOT_BMP, &error);
    memcpy(changed, bmp, size);
    put16(changed + 28, 2); /* a depth no reader takes */
    expect("2 bits", read_and_reduce(changed, size, options, &error), VEXA_UNSUPPORTED_BMP, &error);
    memcpy(changed, bmp, size);
    put32(changed + 30, 1);
    expect("compressed", read_and_reduce(changed, size, options, &error), VEXA_COMPRESSED_BMP,
           &error);
    expect("short", read_and_reduce(bmp, size - 1, options, &error), VEXA_DATA_SHORT, &error);

    /* Pixels that do not make a picture: a stride shorter than a row. */
    memset(rgb, 0, sizeof rgb);
    CHECK(vexa_picture_wrap(rgb, 2, 2, 3, VEXA_RGB8, VEXA_TOP_DOWN, NULL, 0, &picture, NULL) ==
          VEXA_OK);
    expect("stride", vexa_reduce(picture, NULL, NULL, NULL, &result, &error), VEXA_BAD_PICTURE,
           &error);
    CHECK(result == NULL);
    vexa_picture_free(picture);
    picture = NULL;
    expect("no palette",
           vexa_picture_wrap(rgb, 2, 2, 6, VEXA_INDEX8, VEXA_TOP_DOWN, NULL, 257, &picture, &error),
           VEXA_INVALID_ARGUMENT, &error);
    CHECK(picture == NULL);
    expect("257 colours",
           vexa_picture_wrap(rgb, 2, 2, 6, VEXA_INDEX8, VEXA_TOP_DOWN, rgb, 257, &picture, &error),
           VEXA_BAD_PICTURE, &error);
    CHECK(picture == NULL);
    CHECK(vexa_picture_wrap(rgb, 2, 2, 6, (vexa_pixel_format)6, VEXA_TOP_DOWN, NULL, 0, &picture,
                            NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_picture_wrap(rgb, 2, 2, 6, VEXA_RGB8, (vexa_row_order)2, NULL, 0, &picture, NULL) ==
          VEXA_INVALID_ARGUMENT);

    /* Options that do not fit together: two colours, one of them reserved; a pinned slot past
     * the palette's end. */
    CHECK(vexa_options_set_colors(options, 2) == VEXA_OK);
    CHECK(vexa_options_set_palette_text(options, "x") == VEXA_OK);
    expect("too few", read_and_reduce(bmp, size, options, &error), VEXA_TOO_FEW_USABLE, &error);
    CHECK(vexa_options_set_colors(options, 4) == VEXA_OK);
    CHECK(vexa_options_set_palette_text(options, "10:f00") == VEXA_OK);
    expect("beyond", read_and_reduce(bmp, size, options, &error), VEXA_SLOT_BEYOND_SIZE, &error);

    /* A picture of more pixels than allowed: 32 against 31; 32 and no limit go through. */
    CHECK(vexa_options_set_palette_text(options, NULL) == VEXA_OK);
    CHECK(vexa_options_set_max_pixels(options, 31) == VEXA_OK);
    expect("too many", read_and_reduce(bmp, size, options, &error), VEXA_TOO_MANY_PIXELS, &error);
    CHECK(vexa_options_set_max_pixels(options, 32) == VEXA_OK);
    expect("as many", read_and_reduce(bmp, size, options, &error), VEXA_OK, &error);
    CHECK(vexa_options_set_max_pixels(options, 0) == VEXA_OK);
    expect("no limit", read_and_reduce(bmp, size, options, &error), VEXA_OK, &error);
    CHECK(vexa_options_set_max_pixels(NULL, 0) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_options_set_alpha_threshold(options, 0) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_options_set_alpha_threshold(options, 256) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_options_set_alpha_threshold(NULL, 128) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_options_set_alpha_threshold(options, 128) == VEXA_OK);

    /* Transparent pixels: in an RGBA picture whose second pixel is clear, that pixel alone
     * takes slot 0; the system palette without an x leaves no slot for it. */
    {
        static const unsigned char rgba[16] = {200, 30, 30,  255, 9,   9,  9,  0,
                                               20,  40, 220, 255, 200, 30, 30, 255};
        vexa_options* clear = vexa_options_new();
        CHECK(vexa_picture_wrap(rgba, 4, 1, 16, VEXA_RGBA8, VEXA_TOP_DOWN, NULL, 0, &picture,
                                NULL) == VEXA_OK);
        CHECK(vexa_options_set_colors(clear, 4) == VEXA_OK);
        CHECK(vexa_reduce(picture, clear, NULL, NULL, &result, NULL) == VEXA_OK);
        CHECK(vexa_result_transparent_slot(result) == 0);
        CHECK(vexa_result_indices(result)[1] == 0 && vexa_result_indices(result)[0] != 0 &&
              vexa_result_indices(result)[3] != 0);
        vexa_result_free(result);
        result = NULL;
        CHECK(vexa_options_set_system_palette(clear, 1) == VEXA_OK);
        CHECK(vexa_reduce(picture, clear, NULL, NULL, &result, NULL) == VEXA_NO_ALPHA_SLOT);
        CHECK(result == NULL);
        vexa_options_free(clear);
        vexa_picture_free(picture);
        picture = NULL;
    }

    /* Missing arguments. */
    expect("no picture", vexa_reduce(NULL, NULL, NULL, NULL, &result, &error),
           VEXA_INVALID_ARGUMENT, &error);
    CHECK(vexa_picture_read_file(NULL, &picture, NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_picture_read_memory(NULL, 4, NULL, &picture, NULL) == VEXA_INVALID_ARGUMENT);

    /* A file that is not there, and a file that cannot be made: the name and errno. */
    snprintf(path, sizeof path, "%s/absent.bmp", folder);
    CHECK(vexa_picture_read_file(path, &picture, &error) == VEXA_SYSTEM_ERROR);
    CHECK(picture == NULL);
    CHECK(error != NULL && vexa_error_errno(error) == ENOENT);
    CHECK(error != NULL && strcmp(vexa_error_file(error), path) == 0);
    CHECK(error != NULL && strstr(vexa_error_message(error), path) != NULL);
    expect("absent", VEXA_SYSTEM_ERROR, VEXA_SYSTEM_ERROR, &error);
    CHECK(vexa_picture_read_memory(bmp, size, NULL, &picture, NULL) == VEXA_OK);
    CHECK(vexa_reduce(picture, NULL, NULL, NULL, &result, NULL) == VEXA_OK);
    snprintf(path, sizeof path, "%s/absent/out.bmp", folder);
    CHECK(vexa_result_write_file(result, path, &error) == VEXA_SYSTEM_ERROR);
    CHECK(error != NULL && vexa_error_errno(error) == ENOENT);
    CHECK(error != NULL && strcmp(vexa_error_file(error), path) == 0);
    expect("unwritable", VEXA_SYSTEM_ERROR, VEXA_SYSTEM_ERROR, &error);
    {
        void* data = &data;
        size_t data_size = 1;
        CHECK(vexa_result_write_memory(result, (vexa_file_format)1, &data, &data_size, NULL) ==
              VEXA_INVALID_ARGUMENT);
        CHECK(data == NULL && data_size == 0);
    }

    vexa_result_free(result);
    vexa_picture_free(picture);
    vexa_options_free(options);
}

/* ---------------------------------------------------------------------------------------- */
/* Files of the other formats: read by what they hold, whatever their name; written as a PNG
 * when the name asks for one and the library has PNG, as a BMP otherwise. */

static int has_format(const char* name) {
    size_t i;
    for (i = 0; i < vexa_image_format_count(); ++i) {
        if (strcmp(vexa_image_format_name(i), name) == 0) {
            return 1;
        }
    }
    return 0;
}

/* Whether the file at path starts with the given bytes. */
static int starts_with(const char* path, const char* head, size_t size) {
    char got[8];
    FILE* file = fopen(path, "rb");
    size_t read;
    if (file == NULL) {
        return 0;
    }
    read = fread(got, 1, size, file);
    fclose(file);
    return read == size && memcmp(got, head, size) == 0;
}

static void test_formats(const char* folder) {
    /* Two grey pixels, black then white, in a plain PGM. */
    static const char pgm[] = "P2\n# two pixels\n2 1\n255\n0 255\n";
    static const char damaged[] = "P5 0 1 255\n";
    vexa_picture* picture = NULL;
    vexa_options* options = vexa_options_new();
    vexa_result* result = NULL;
    vexa_error* error = NULL;
    const unsigned char* palette;
    const unsigned char* indices;
    size_t colors = 0;
    char path[4096];

    CHECK(vexa_image_format_count() >= 2);
    CHECK(strcmp(vexa_image_format_name(0), "BMP") == 0);
    CHECK(has_format("PNM"));
    CHECK(vexa_image_format_name(vexa_image_format_count()) == NULL);

    CHECK(vexa_picture_read_memory(pgm, sizeof pgm - 1, "grey.bmp", &picture, NULL) == VEXA_OK);
    CHECK(vexa_picture_width(picture) == 2 && vexa_picture_height(picture) == 1);
    CHECK(vexa_options_set_colors(options, 2) == VEXA_OK);
    CHECK(vexa_options_set_dither_strength(options, 0) == VEXA_OK);
    CHECK(vexa_reduce(picture, options, NULL, NULL, &result, NULL) == VEXA_OK);
    palette = vexa_result_palette(result, &colors);
    indices = vexa_result_indices(result);
    CHECK(colors == 2 && indices != NULL);
    if (colors == 2 && indices != NULL) {
        /* Each pixel keeps its own colour. */
        CHECK(memcmp(palette + 3 * indices[0], "\0\0\0", 3) == 0);
        CHECK(memcmp(palette + 3 * indices[1], "\xff\xff\xff", 3) == 0);
    }

    snprintf(path, sizeof path, "%s/grey-out.PNG", folder);
    CHECK(vexa_result_write_file(result, path, NULL) == VEXA_OK);
    if (has_format("PNG")) {
        vexa_picture* back = NULL;
        CHECK(starts_with(path, "\x89PNG\r\n\x1a\n", 8));
        CHECK(vexa_picture_read_file(path, &back, NULL) == VEXA_OK);
        CHECK(vexa_picture_width(back) == 2 && vexa_picture_height(back) == 1);
        vexa_picture_free(back);
    } else {
        CHECK(starts_with(path, "BM", 2));
    }
    remove(path);
    snprintf(path, sizeof path, "%s/grey-out.bmp", folder);
    CHECK(vexa_result_write_file(result, path, NULL) == VEXA_OK);
    CHECK(starts_with(path, "BM", 2));
    remove(path);

    {
        vexa_picture* refused = NULL;
        CHECK(vexa_picture_read_memory(damaged, sizeof damaged - 1, "bad.pgm", &refused, &error) ==
              VEXA_BAD_PNM);
        CHECK(refused == NULL);
    }
    CHECK(error != NULL && strcmp(vexa_error_file(error), "bad.pgm") == 0);
    expect("damaged PNM", VEXA_BAD_PNM, VEXA_BAD_PNM, &error);

    vexa_result_free(result);
    vexa_picture_free(picture);
    vexa_options_free(options);
}

/* ---------------------------------------------------------------------------------------- */
/* A reduction whose answer is known: two colours into a palette of two, without diffusion,
 * keep their colours and their places. Written out, the file holds that palette and those
 * indices, as a BMP stores them. */

static void test_known_result(const char* folder) {
    static const unsigned char pixels[3 * 3 * 2] = {
        200, 10, 30, 0, 0, 255, 200, 10, 30, 0, 0, 255, 0, 0, 255, 200, 10, 30,
    };
    vexa_picture* picture = NULL;
    vexa_options* options = vexa_options_new();
    vexa_result* result = NULL;
    const unsigned char* palette;
    const unsigned char* indices;
    size_t colors = 0;
    void* file = NULL;
    size_t file_size = 0;
    char path[4096];
    FILE* written;
    unsigned char back[256];
    size_t back_size;
    unsigned i;

    CHECK(vexa_options_set_colors(options, 2) == VEXA_OK);
    CHECK(vexa_options_set_dither_strength(options, 0) == VEXA_OK);
    CHECK(vexa_picture_wrap(pixels, 3, 2, 9, VEXA_RGB8, VEXA_TOP_DOWN, NULL, 0, &picture, NULL) ==
          VEXA_OK);
    CHECK(vexa_picture_width(picture) == 3 && vexa_picture_height(picture) == 2);
    CHECK(vexa_reduce(picture, options, NULL, NULL, &result, NULL) == VEXA_OK);
    CHECK(vexa_result_width(result) == 3 && vexa_result_height(result) == 2);
    CHECK(vexa_result_bits(result) == 1);
    palette = vexa_result_palette(result, &colors);
    indices = vexa_result_indices(result);
    CHECK(colors == 2);
    for (i = 0; i < 6; ++i) {
        CHECK(memcmp(palette + 3 * indices[i], pixels + 3 * i, 3) == 0);
    }
    CHECK(indices[0] != indices[1]);

    CHECK(vexa_result_write_memory(result, VEXA_FILE_BMP, &file, &file_size, NULL) == VEXA_OK);
    /* Header, 2 palette entries, 2 rows of 4 bytes; the top row stored first (top down). */
    CHECK(file_size == 54 + 8 + 8);
    if (file_size == 54 + 8 + 8) {
        const unsigned char* bytes = (const unsigned char*)file;
        const unsigned char top =
            (unsigned char)(indices[0] << 7 | indices[1] << 6 | indices[2] << 5);
        CHECK(bytes[0] == 'B' && bytes[1] == 'M' && bytes[28] == 1);
        CHECK(bytes[54] == palette[2] && bytes[55] == palette[1] && bytes[56] == palette[0]);
        CHECK(bytes[62] == top);
    }
    snprintf(path, sizeof path, "%s/known.bmp", folder);
    CHECK(vexa_result_write_file(result, path, NULL) == VEXA_OK);
    written = fopen(path, "rb");
    CHECK(written != NULL);
    if (written != NULL) {
        back_size = fread(back, 1, sizeof back, written);
        fclose(written);
        CHECK(back_size == file_size && memcmp(back, file, file_size) == 0);
        remove(path);
    }
    vexa_free(file);
    vexa_result_free(result);
    vexa_picture_free(picture);
    vexa_options_free(options);
}

/* ---------------------------------------------------------------------------------------- */
/* Palette files */

static void write_text(const char* path, const char* text) {
    FILE* file = fopen(path, "wb");
    CHECK(file != NULL);
    if (file != NULL) {
        fputs(text, file);
        fclose(file);
    }
}

/* Reduces the 3 x 2 picture of two colours with options into *result. */
static void reduce_small(const vexa_options* options, vexa_result** result) {
    static const unsigned char pixels[3 * 3 * 2] = {
        200, 10, 30, 0, 0, 255, 200, 10, 30, 0, 0, 255, 0, 0, 255, 200, 10, 30,
    };
    vexa_picture* picture = NULL;
    CHECK(vexa_picture_wrap(pixels, 3, 2, 9, VEXA_RGB8, VEXA_TOP_DOWN, NULL, 0, &picture, NULL) ==
          VEXA_OK);
    CHECK(vexa_reduce(picture, options, NULL, NULL, result, NULL) == VEXA_OK);
    vexa_picture_free(picture);
}

static int same_result(const vexa_result* a, const vexa_result* b) {
    size_t ca = 0, cb = 0;
    const unsigned char* pa = vexa_result_palette(a, &ca);
    const unsigned char* pb = vexa_result_palette(b, &cb);
    return a != NULL && b != NULL && ca == cb && memcmp(pa, pb, 3 * ca) == 0 &&
           memcmp(vexa_result_indices(a), vexa_result_indices(b), 6) == 0;
}

static void test_palette_files(const char* folder) {
    static const vexa_palette_entry want[3] = {{255, 0, 0, 0}, {0, 0, 0, 1}, {0, 255, 0, 0}};
    vexa_palette_entry got[300];
    char path[4096], saved[4096];
    size_t count = 99;
    vexa_error* error = NULL;
    vexa_options* from_text = vexa_options_new();
    vexa_options* from_file = vexa_options_new();
    vexa_options* from_entries = vexa_options_new();
    vexa_result* a = NULL;
    vexa_result* b = NULL;
    vexa_result* c = NULL;
    FILE* absent;
    size_t colors = 0;
    const unsigned char* palette;
    size_t i;

    /* A hex list with a reserved mark reads as the text "FF0000,x,00FF00". */
    snprintf(path, sizeof path, "%s/three.hex", folder);
    write_text(path, "FF0000\n; vexa: reserved\n000000\n#00FF00\n");
    CHECK(vexa_palette_file_read(path, got, 1, &count, NULL) == VEXA_OK);
    CHECK(count == 3 && memcmp(&got[0], &want[0], sizeof got[0]) == 0);
    CHECK(vexa_palette_file_read(path, got, 300, &count, NULL) == VEXA_OK);
    CHECK(count == 3 && memcmp(got, want, sizeof want) == 0);

    CHECK(vexa_options_set_palette_text(from_text, "FF0000,x,00FF00") == VEXA_OK);
    CHECK(vexa_options_load_palette_file(from_file, path, NULL) == VEXA_OK);
    CHECK(vexa_options_set_palette_entries(from_entries, want, 3) == VEXA_OK);
    reduce_small(from_text, &a);
    reduce_small(from_file, &b);
    reduce_small(from_entries, &c);
    CHECK(same_result(a, b) && same_result(a, c));

    /* The result's palette in slot order, the reserved slot marked, as a GIMP palette. */
    snprintf(saved, sizeof saved, "%s/saved.gpl", folder);
    CHECK(vexa_result_save_palette(a, saved, NULL) == VEXA_OK);
    palette = vexa_result_palette(a, &colors);
    CHECK(vexa_palette_file_read(saved, got, 300, &count, NULL) == VEXA_OK);
    CHECK(count == colors && colors == 16);
    for (i = 0; i < count && i < colors; ++i) {
        CHECK(got[i].r == palette[3 * i] && got[i].g == palette[3 * i + 1] &&
              got[i].b == palette[3 * i + 2]);
        CHECK((got[i].reserved != 0) == (i == 1));
    }
    remove(saved);

    /* Failures, with the file and the line where there is one. */
    snprintf(path, sizeof path, "%s/bad.gpl", folder);
    write_text(path, "GIMP Palette\n1 2 3\n1 2\n");
    expect("bad line", vexa_palette_file_read(path, got, 300, &count, &error),
           VEXA_BAD_PALETTE_FILE, &error);
    CHECK(vexa_options_load_palette_file(from_file, path, &error) == VEXA_BAD_PALETTE_FILE);
    CHECK(error != NULL && vexa_error_line(error) == 3 && vexa_error_file(error) != NULL &&
          strcmp(vexa_error_file(error), path) == 0);
    vexa_error_free(error);
    error = NULL;
    remove(path);
    snprintf(path, sizeof path, "%s/empty.hex", folder);
    write_text(path, "");
    expect("empty", vexa_palette_file_read(path, got, 300, &count, &error), VEXA_EMPTY_PALETTE,
           &error);
    remove(path);
    expect("folder", vexa_palette_file_read(folder, got, 300, &count, &error),
           VEXA_NOT_REGULAR_FILE, &error);
    snprintf(path, sizeof path, "%s/p.png", folder);
    expect("name", vexa_palette_file_write(path, want, 3, &error), VEXA_BAD_PALETTE_NAME, &error);
    absent = fopen(path, "rb");
    CHECK(absent == NULL);
    if (absent != NULL) {
        fclose(absent);
    }
    memset(got, 0, sizeof got);
    CHECK(vexa_options_set_palette_entries(from_entries, got, 257) == VEXA_SLOT_BEYOND_SIZE);
    CHECK(vexa_options_set_palette_entries(from_entries, NULL, 1) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_error_line(NULL) == 0);

    snprintf(path, sizeof path, "%s/three.hex", folder);
    remove(path);
    vexa_result_free(a);
    vexa_result_free(b);
    vexa_result_free(c);
    vexa_options_free(from_text);
    vexa_options_free(from_file);
    vexa_options_free(from_entries);
}

/* ---------------------------------------------------------------------------------------- */
/* Cancelling */

struct progress_log {
    int calls;
    int phases[32];
    double last;
    int conversion_calls;
    double stop_at; /* the share of rows at which to cancel; above 1 never */
};

static int log_progress(void* user, vexa_phase phase, double fraction) {
    struct progress_log* log = (struct progress_log*)user;
    if (log->calls < 32) {
        log->phases[log->calls] = (int)phase;
    }
    ++log->calls;
    if (phase == VEXA_PHASE_CONVERSION) {
        CHECK(fraction >= log->last);
        log->last = fraction;
        ++log->conversion_calls;
        return fraction >= log->stop_at;
    }
    return 0;
}

/* A writer onto an output file: 0, or the errno of the failure. */
static int output_file_writer(void* user, const void* data, size_t size) {
    vexa_error* error = NULL;
    int refused = 0;
    if (vexa_output_file_write((vexa_output_file*)user, data, size, &error) != VEXA_OK) {
        refused = error != NULL && vexa_error_errno(error) != 0 ? vexa_error_errno(error) : EIO;
    }
    vexa_error_free(error);
    return refused;
}

static int cancel_at_phase(void* user, vexa_phase phase, double fraction) {
    (void)fraction;
    return phase == *(const vexa_phase*)user;
}

static void test_cancelling(const char* folder) {
    static unsigned char bmp[54 + 40 * 200];
    const size_t size = make_bmp(bmp, 10, 40);
    vexa_picture* picture = NULL;
    vexa_result* result = NULL;
    vexa_error* error = NULL;
    struct progress_log log;
    char path[4096];
    FILE* file;
    static const vexa_phase phases[] = {VEXA_PHASE_OUTPUT_FORMAT, VEXA_PHASE_OPTIMISED_PALETTE,
                                        VEXA_PHASE_CENSUS, VEXA_PHASE_DISPERSED,
                                        VEXA_PHASE_CONVERSION};
    size_t i;

    CHECK(vexa_picture_read_memory(bmp, size, NULL, &picture, NULL) == VEXA_OK);

    /* A whole run: the output's format, the palette's phases, then a call a row. */
    memset(&log, 0, sizeof log);
    log.stop_at = 2;
    CHECK(vexa_reduce(picture, NULL, log_progress, &log, &result, NULL) == VEXA_OK);
    CHECK(log.phases[0] == VEXA_PHASE_OUTPUT_FORMAT);
    CHECK(log.phases[1] == VEXA_PHASE_OPTIMISED_PALETTE);
    CHECK(log.conversion_calls == 1 + 40 && log.last == 1.0);
    vexa_result_free(result);
    result = NULL;

    /* At half the rows: cancelled, no result, and the callback is not called again. */
    memset(&log, 0, sizeof log);
    log.stop_at = 0.5;
    CHECK(vexa_reduce(picture, NULL, log_progress, &log, &result, &error) == VEXA_CANCELLED);
    CHECK(result == NULL);
    CHECK(error != NULL && vexa_error_status(error) == VEXA_CANCELLED);
    CHECK(log.conversion_calls == 1 + 20 && log.last == 0.5);
    vexa_error_free(error);
    error = NULL;

    /* At the start of any phase, on one thread or several. */
    for (i = 0; i < sizeof phases / sizeof phases[0]; ++i) {
        int threads;
        for (threads = 1; threads <= 4; threads += 3) {
            vexa_options* options = vexa_options_new();
            CHECK(vexa_options_set_threads(options, threads) == VEXA_OK);
            CHECK(vexa_reduce(picture, options, cancel_at_phase, (void*)&phases[i], &result,
                              NULL) == VEXA_CANCELLED);
            CHECK(result == NULL);
            vexa_options_free(options);
        }
    }

    /* Nothing is left behind by a cancelled run that would have written a file. */
    snprintf(path, sizeof path, "%s/cancelled.bmp", folder);
    remove(path);
    memset(&log, 0, sizeof log);
    log.stop_at = 0.5;
    if (vexa_reduce(picture, NULL, log_progress, &log, &result, NULL) == VEXA_OK) {
        vexa_result_write_file(result, path, NULL);
    }
    file = fopen(path, "rb");
    CHECK(file == NULL);
    if (file != NULL) {
        fclose(file);
    }
    vexa_result_free(result);
    vexa_picture_free(picture);
}

/* ---------------------------------------------------------------------------------------- */
/* Streaming: a reader, a writer, the listing, the output file */

/* Bytes in memory behind a reader that gives as few bytes as it may (least), or at most `most`
 * a call when that is more, and fails (EIO) for any byte from fail_at on. */
struct memory_reader {
    const unsigned char* bytes;
    size_t size;
    size_t most;
    size_t fail_at;
    long calls;
};

static int64_t memory_read_at(void* user, uint64_t offset, void* to, size_t least, size_t most) {
    struct memory_reader* m = (struct memory_reader*)user;
    size_t n;
    ++m->calls;
    CHECK(least <= most && most > 0);
    if (offset >= m->fail_at) {
        errno = EIO;
        return -1;
    }
    if (offset >= m->size) {
        return 0;
    }
    n = m->size - (size_t)offset;
    n = n < most ? n : most;
    if (n > least && n > m->most) {
        n = least > m->most ? least : m->most;
    }
    memcpy(to, m->bytes + offset, n);
    return (int64_t)n;
}

/* The bytes a writer took, up to a capacity; refuse makes every write fail with it. */
struct memory_writer {
    unsigned char bytes[4096];
    size_t size;
    long calls;
    int refuse;
};

static int memory_write(void* user, const void* data, size_t size) {
    struct memory_writer* w = (struct memory_writer*)user;
    ++w->calls;
    if (w->refuse != 0) {
        return w->refuse;
    }
    if (size > sizeof w->bytes - w->size) {
        return ENOSPC;
    }
    memcpy(w->bytes + w->size, data, size);
    w->size += size;
    return 0;
}

static vexa_status open_reader(struct memory_reader* m, const unsigned char* bytes, size_t size,
                               size_t most, uint64_t max_pixels, vexa_picture** picture,
                               vexa_error** error) {
    vexa_reader reader;
    memset(m, 0, sizeof *m);
    m->bytes = bytes;
    m->size = size;
    m->most = most;
    m->fail_at = (size_t)-1;
    reader.user = m;
    reader.read_at = memory_read_at;
    return vexa_picture_open_reader(&reader, "piped.bmp", max_pixels, picture, error);
}

static int same_bytes_as_memory_file(const vexa_result* result, const struct memory_writer* w) {
    void* data = NULL;
    size_t size = 0;
    int same;
    CHECK(vexa_result_write_memory(result, VEXA_FILE_BMP, &data, &size, NULL) == VEXA_OK);
    same = size == w->size && memcmp(data, w->bytes, size) == 0;
    vexa_free(data);
    return same;
}

static void test_reader_and_writer(void) {
    static unsigned char bmp[54 + 12 * 20];
    const size_t size = make_bmp(bmp, 4, 20);
    static const size_t most[] = {1, 7, 64, 100000};
    vexa_picture* in_memory = NULL;
    vexa_result* expected = NULL;
    vexa_error* error = NULL;
    size_t i;

    CHECK(vexa_picture_read_memory(bmp, size, NULL, &in_memory, NULL) == VEXA_OK);
    CHECK(vexa_reduce(in_memory, NULL, NULL, NULL, &expected, NULL) == VEXA_OK);

    /* However few bytes beyond those asked for the reader gives a call, the picture is the
     * one in memory: its result and its file, twice over the same picture. */
    for (i = 0; i < sizeof most / sizeof most[0]; ++i) {
        struct memory_reader m;
        struct memory_writer w;
        vexa_picture* picture = NULL;
        vexa_result* result = NULL;
        int run;
        CHECK(open_reader(&m, bmp, size, most[i], 0, &picture, NULL) == VEXA_OK);
        CHECK(vexa_picture_width(picture) == 4 && vexa_picture_height(picture) == 20);
        for (run = 0; run < 2; ++run) {
            CHECK(vexa_reduce(picture, NULL, NULL, NULL, &result, NULL) == VEXA_OK);
            CHECK(result != NULL && same_result(result, expected));
            vexa_result_free(result);
            result = NULL;
            memset(&w, 0, sizeof w);
            {
                vexa_writer writer;
                writer.user = &w;
                writer.write = memory_write;
                CHECK(vexa_reduce_to_writer(picture, NULL, VEXA_FILE_BMP, &writer, "out.bmp", NULL,
                                            NULL, NULL) == VEXA_OK);
            }
            CHECK(same_bytes_as_memory_file(expected, &w));
        }
        vexa_picture_free(picture);
    }

    /* A picture in memory goes to a writer just as well. */
    {
        struct memory_writer w;
        vexa_writer writer;
        memset(&w, 0, sizeof w);
        writer.user = &w;
        writer.write = memory_write;
        CHECK(vexa_reduce_to_writer(in_memory, NULL, VEXA_FILE_BMP, &writer, NULL, NULL, NULL,
                                    NULL) == VEXA_OK);
        CHECK(same_bytes_as_memory_file(expected, &w));
    }

    /* A reader's bytes cut short, a reader that fails, too many pixels. */
    {
        struct memory_reader m;
        vexa_picture* picture = NULL;
        vexa_status got = open_reader(&m, bmp, size - 5, 64, 0, &picture, &error);
        if (got == VEXA_OK) {
            vexa_result* result = NULL;
            got = vexa_reduce(picture, NULL, NULL, NULL, &result, &error);
            vexa_result_free(result);
        }
        CHECK(error != NULL && strcmp(vexa_error_file(error), "piped.bmp") == 0);
        expect("reader cut short", got, VEXA_DATA_SHORT, &error);
        vexa_picture_free(picture);
        picture = NULL;

        got = open_reader(&m, bmp, size, 64, 80, &picture, &error);
        CHECK(got == VEXA_OK);
        vexa_picture_free(picture);
        picture = NULL;
        got = open_reader(&m, bmp, size, 64, 79, &picture, &error);
        CHECK(picture == NULL && error != NULL && strcmp(vexa_error_detail(error), "79") == 0);
        expect("reader too many pixels", got, VEXA_TOO_MANY_PIXELS, &error);
    }
    {
        struct memory_reader m;
        vexa_reader reader;
        vexa_picture* picture = NULL;
        vexa_status got;
        memset(&m, 0, sizeof m);
        m.bytes = bmp;
        m.size = size;
        m.most = 64;
        m.fail_at = 54 + 12 * 10; /* half the rows */
        reader.user = &m;
        reader.read_at = memory_read_at;
        got = vexa_picture_open_reader(&reader, "failing.bmp", 0, &picture, &error);
        if (got == VEXA_OK) {
            vexa_result* result = NULL;
            got = vexa_reduce(picture, NULL, NULL, NULL, &result, &error);
            CHECK(result == NULL);
        }
        CHECK(error != NULL && vexa_error_errno(error) == EIO &&
              strcmp(vexa_error_file(error), "failing.bmp") == 0);
        expect("failing reader", got, VEXA_SYSTEM_ERROR, &error);
        vexa_picture_free(picture);
    }

    /* A writer that refuses fails the run with its errno and the name given. */
    {
        struct memory_writer w;
        vexa_writer writer;
        memset(&w, 0, sizeof w);
        w.refuse = ENOSPC;
        writer.user = &w;
        writer.write = memory_write;
        expect("writer refuses",
               vexa_reduce_to_writer(in_memory, NULL, VEXA_FILE_BMP, &writer, "full.bmp", NULL,
                                     NULL, &error),
               VEXA_SYSTEM_ERROR, &error);
        CHECK(w.calls == 1);
        CHECK(vexa_reduce_to_writer(in_memory, NULL, VEXA_FILE_BMP, &writer, "full.bmp", NULL, NULL,
                                    &error) == VEXA_SYSTEM_ERROR);
        CHECK(error != NULL && vexa_error_errno(error) == ENOSPC &&
              strcmp(vexa_error_file(error), "full.bmp") == 0);
        vexa_error_free(error);
        error = NULL;
        /* No writer, no write function, a format unknown. */
        CHECK(vexa_reduce_to_writer(in_memory, NULL, VEXA_FILE_BMP, NULL, NULL, NULL, NULL, NULL) ==
              VEXA_INVALID_ARGUMENT);
        writer.write = NULL;
        CHECK(vexa_reduce_to_writer(in_memory, NULL, VEXA_FILE_BMP, &writer, NULL, NULL, NULL,
                                    NULL) == VEXA_INVALID_ARGUMENT);
        writer.write = memory_write;
        CHECK(vexa_reduce_to_writer(in_memory, NULL, (vexa_file_format)7, &writer, NULL, NULL, NULL,
                                    NULL) == VEXA_INVALID_ARGUMENT);
    }
    {
        vexa_reader reader;
        vexa_picture* picture = NULL;
        reader.user = NULL;
        reader.read_at = NULL;
        CHECK(vexa_picture_open_reader(NULL, NULL, 0, &picture, NULL) == VEXA_INVALID_ARGUMENT);
        CHECK(vexa_picture_open_reader(&reader, NULL, 0, &picture, NULL) == VEXA_INVALID_ARGUMENT);
        CHECK(picture == NULL);
    }
    vexa_result_free(expected);
    vexa_picture_free(in_memory);
}

static int count_progress(void* user, vexa_phase phase, double fraction) {
    (void)phase;
    (void)fraction;
    ++*(long*)user;
    return 0;
}

static void test_output_formats(void) {
    struct name_case {
        const char* name;
        int png; /* asks for a PNG */
    };
    static const struct name_case names[] = {
        {"a.png", 1}, {"A.PNG", 1}, {"dir.bmp/a.Png", 1}, {"a.bmp", 0},  {"a.png.bmp", 0},
        {"png", 0},   {".png", 1},  {"a.pngx", 0},        {"a.jpeg", 0}, {"", 0},
    };
    const int png = has_format("PNG");
    size_t i;
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        const vexa_file_format want = names[i].png && png ? VEXA_FILE_PNG : VEXA_FILE_BMP;
        if (vexa_format_for_name(names[i].name) != want) {
            fprintf(stderr, "format for %s: %d\n", names[i].name,
                    (int)vexa_format_for_name(names[i].name));
            ++failures;
        }
    }
    CHECK(vexa_format_for_name(NULL) == VEXA_FILE_BMP);

    /* A picture without rows as a PNG: refused before anything hears of the run. */
    if (png) {
        unsigned char pixel[3] = {0, 0, 0};
        vexa_picture* empty = NULL;
        struct memory_writer w;
        vexa_writer writer;
        vexa_error* error = NULL;
        long calls = 0;
        memset(&w, 0, sizeof w);
        writer.user = &w;
        writer.write = memory_write;
        CHECK(vexa_picture_wrap(pixel, 1, 0, 3, VEXA_RGB8, VEXA_TOP_DOWN, NULL, 0, &empty, NULL) ==
              VEXA_OK);
        expect("png without rows",
               vexa_reduce_to_writer(empty, NULL, VEXA_FILE_PNG, &writer, "empty.png",
                                     count_progress, &calls, &error),
               VEXA_PNG_WITHOUT_ROWS, &error);
        CHECK(calls == 0 && w.calls == 0);
        /* The same picture as a BMP is a file of a header and a palette. */
        CHECK(vexa_reduce_to_writer(empty, NULL, VEXA_FILE_BMP, &writer, "empty.bmp",
                                    count_progress, &calls, NULL) == VEXA_OK);
        CHECK(w.size > 54 && w.bytes[0] == 'B' && w.bytes[1] == 'M');
        vexa_picture_free(empty);
    }
}

/* What a listener heard, in order: o (output format), l (palette line), s (rows started), r (a
 * row), f (rows finished), p (palette), c (a conversion progress call). */
struct heard {
    char order[512];
    size_t length;
    vexa_output_format format;
    uint32_t rows;
    uint32_t next_row;
    int rows_in_order;
    unsigned char palette[64 * 3];
    size_t colors;
    int reserved[64];
};

static void hear(struct heard* h, char what) {
    if (h->length + 1 < sizeof h->order) {
        h->order[h->length++] = what;
        h->order[h->length] = '\0';
    }
}
static void heard_format(void* user, const vexa_output_format* format) {
    struct heard* h = (struct heard*)user;
    h->format = *format;
    hear(h, 'o');
}
static void heard_line(void* user, const vexa_palette_line* line) {
    CHECK(line->slot >= 0 && line->slot < 64 && line->r >= 0 && line->r <= 255);
    hear((struct heard*)user, 'l');
}
static void heard_start(void* user, uint32_t rows) {
    struct heard* h = (struct heard*)user;
    h->rows = rows;
    hear(h, 's');
}
static void heard_row(void* user, uint32_t row, uint32_t rows) {
    struct heard* h = (struct heard*)user;
    h->rows_in_order = h->rows_in_order && row == h->next_row && rows == h->rows;
    ++h->next_row;
    hear(h, 'r');
}
static void heard_finish(void* user) {
    hear((struct heard*)user, 'f');
}
static void heard_palette(void* user, const vexa_palette_entry* entries, size_t count) {
    struct heard* h = (struct heard*)user;
    size_t i;
    h->colors = count;
    for (i = 0; i < count && i < 64; ++i) {
        h->palette[3 * i] = entries[i].r;
        h->palette[3 * i + 1] = entries[i].g;
        h->palette[3 * i + 2] = entries[i].b;
        h->reserved[i] = entries[i].reserved;
    }
    hear(h, 'p');
}
static int heard_progress(void* user, vexa_phase phase, double fraction) {
    (void)fraction;
    if (phase == VEXA_PHASE_CONVERSION && fraction > 0) {
        hear((struct heard*)user, 'c');
    }
    return 0;
}

static void test_listener(void) {
    static unsigned char bmp[54 + 12 * 20];
    const size_t size = make_bmp(bmp, 4, 20);
    vexa_listener listener;
    vexa_options* options = vexa_options_new();
    vexa_options* copy = NULL;
    vexa_picture* picture = NULL;
    vexa_result* result = NULL;
    struct heard h;
    const unsigned char* palette;
    size_t colors = 0;
    int streamed;

    memset(&listener, 0, sizeof listener);
    listener.size = sizeof listener;
    listener.output_format = heard_format;
    listener.palette_line = heard_line;
    listener.rows_started = heard_start;
    listener.row_done = heard_row;
    listener.rows_finished = heard_finish;
    listener.palette = heard_palette;
    CHECK(vexa_options_set_palette_text(options, "2:x") == VEXA_OK);
    CHECK(vexa_options_set_colors(options, 8) == VEXA_OK);
    CHECK(vexa_options_set_listener(options, &listener, &h) == VEXA_OK);
    copy = vexa_options_copy(options);
    CHECK(copy != NULL);

    /* In memory (vexa_reduce) and through a reader to a writer: the same listing, in the
     * run's order, and a palette that is the result's. */
    for (streamed = 0; streamed < 2; ++streamed) {
        struct memory_reader m;
        struct memory_writer w;
        vexa_writer writer;
        size_t i;
        const char* rows;
        memset(&h, 0, sizeof h);
        h.rows_in_order = 1;
        if (streamed) {
            CHECK(open_reader(&m, bmp, size, 64, 0, &picture, NULL) == VEXA_OK);
            memset(&w, 0, sizeof w);
            writer.user = &w;
            writer.write = memory_write;
            CHECK(vexa_reduce_to_writer(picture, copy, VEXA_FILE_BMP, &writer, NULL, heard_progress,
                                        &h, NULL) == VEXA_OK);
            /* The palette is told before the file's first byte: the BMP's palette is it. */
            for (i = 0; i < 8; ++i) {
                CHECK(w.bytes[54 + 4 * i] == h.palette[3 * i + 2] &&
                      w.bytes[54 + 4 * i + 2] == h.palette[3 * i]);
            }
        } else {
            CHECK(vexa_picture_read_memory(bmp, size, NULL, &picture, NULL) == VEXA_OK);
            CHECK(vexa_reduce(picture, options, heard_progress, &h, &result, NULL) == VEXA_OK);
            palette = vexa_result_palette(result, &colors);
            CHECK(colors == h.colors && memcmp(palette, h.palette, 3 * colors) == 0);
            vexa_result_free(result);
            result = NULL;
        }
        CHECK(h.format.width == 4 && h.format.height == 20 && h.format.bits == 4 &&
              h.format.colors == 8 && h.format.transparent_slot == -1);
        CHECK(h.colors == 8 && h.reserved[2] == 1 && h.reserved[1] == 0);
        CHECK(h.rows == 20 && h.next_row == 20 && h.rows_in_order);
        /* Format, palette lines, then rows each followed by its progress call, then the end. */
        rows = strchr(h.order, 's');
        CHECK(h.order[0] == 'o' && strchr(h.order, 'l') != NULL && rows != NULL);
        CHECK(rows != NULL && strchr(h.order, 'l') < rows);
        CHECK(rows != NULL && strlen(rows) >= 42 && strncmp(rows, "srcrc", 5) == 0 &&
              strcmp(rows + 41, "f") == 0);
        CHECK(strchr(h.order, 'p') != NULL && strchr(h.order, 'p') < rows);
        vexa_picture_free(picture);
        picture = NULL;
    }

    /* A listener built against a shorter struct is heard only as far as it reaches. */
    listener.size = offsetof(vexa_listener, palette_line);
    CHECK(vexa_options_set_listener(options, &listener, &h) == VEXA_OK);
    memset(&h, 0, sizeof h);
    CHECK(vexa_picture_read_memory(bmp, size, NULL, &picture, NULL) == VEXA_OK);
    CHECK(vexa_reduce(picture, options, NULL, NULL, &result, NULL) == VEXA_OK);
    CHECK(strcmp(h.order, "o") == 0);
    vexa_result_free(result);
    result = NULL;
    /* None, or one too short to hold its size. */
    CHECK(vexa_options_set_listener(options, NULL, NULL) == VEXA_OK);
    memset(&h, 0, sizeof h);
    CHECK(vexa_reduce(picture, options, NULL, NULL, &result, NULL) == VEXA_OK);
    CHECK(h.length == 0);
    vexa_result_free(result);
    listener.size = sizeof listener.size - 1;
    CHECK(vexa_options_set_listener(options, &listener, &h) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_options_set_listener(NULL, NULL, NULL) == VEXA_INVALID_ARGUMENT);
    vexa_picture_free(picture);
    vexa_options_free(copy);
    vexa_options_free(options);
}

struct watch_log {
    int watched;
    int unwatched;
    char name[256];
};

static void log_watch(void* user, int folder, const char* name) {
    struct watch_log* log = (struct watch_log*)user;
    (void)folder;
    ++log->watched;
    snprintf(log->name, sizeof log->name, "%s", name);
}
static void log_unwatch(void* user) {
    ++((struct watch_log*)user)->unwatched;
}

static size_t file_bytes(const char* path, char* to, size_t capacity) {
    FILE* file = fopen(path, "rb");
    size_t n;
    if (file == NULL) {
        return (size_t)-1;
    }
    n = fread(to, 1, capacity, file);
    fclose(file);
    return n;
}

static void test_output_file(const char* folder) {
    char path[4096];
    char got[64];
    vexa_output_file* file = NULL;
    vexa_error* error = NULL;
    struct watch_log log;
    vexa_file_watch watch;

    snprintf(path, sizeof path, "%s/output_file.bin", folder);
    remove(path);
    memset(&log, 0, sizeof log);
    watch.user = &log;
    watch.watch = log_watch;
    watch.unwatch = log_unwatch;

    /* Written whole, and in place only once committed. */
    CHECK(vexa_output_file_open(path, &watch, &file, NULL) == VEXA_OK);
    CHECK(vexa_output_file_write(file, "first", 5, NULL) == VEXA_OK);
    CHECK(file_bytes(path, got, sizeof got) == (size_t)-1);
    CHECK(vexa_output_file_commit(file, NULL) == VEXA_OK);
    vexa_output_file_free(file);
    file = NULL;
    CHECK(file_bytes(path, got, sizeof got) == 5 && memcmp(got, "first", 5) == 0);
#if !defined(_WIN32)
    CHECK(log.watched == 1 && log.unwatched >= 1 && strlen(log.name) > 0 &&
          strcmp(log.name, "output_file.bin") != 0);
#endif

    /* Abandoned: the previous file stays byte for byte. */
    CHECK(vexa_output_file_open(path, NULL, &file, NULL) == VEXA_OK);
    CHECK(vexa_output_file_write(file, "second, longer", 14, NULL) == VEXA_OK);
    vexa_output_file_free(file);
    file = NULL;
    CHECK(file_bytes(path, got, sizeof got) == 5 && memcmp(got, "first", 5) == 0);

    /* A cancelled run into an output file leaves the file as it was. */
    {
        static unsigned char bmp[54 + 12 * 20];
        const size_t size = make_bmp(bmp, 4, 20);
        vexa_picture* picture = NULL;
        struct progress_log stop;
        CHECK(vexa_picture_read_memory(bmp, size, NULL, &picture, NULL) == VEXA_OK);
        CHECK(vexa_output_file_open(path, NULL, &file, NULL) == VEXA_OK);
        memset(&stop, 0, sizeof stop);
        stop.stop_at = 0.5;
        {
            vexa_writer writer;
            writer.user = file;
            writer.write = output_file_writer;
            expect("cancelled into a file",
                   vexa_reduce_to_writer(picture, NULL, VEXA_FILE_BMP, &writer, path, log_progress,
                                         &stop, &error),
                   VEXA_CANCELLED, &error);
        }
        CHECK(stop.conversion_calls == 1 + 10);
        vexa_output_file_free(file);
        file = NULL;
        CHECK(file_bytes(path, got, sizeof got) == 5 && memcmp(got, "first", 5) == 0);
        vexa_picture_free(picture);
    }

    /* A folder cannot be opened as one; nothing is handed out. */
    expect("folder as output", vexa_output_file_open(folder, NULL, &file, &error),
           VEXA_SYSTEM_ERROR, &error);
    CHECK(file == NULL);
    CHECK(vexa_output_file_open(NULL, NULL, &file, NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_output_file_write(NULL, "x", 1, NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_output_file_commit(NULL, NULL) == VEXA_INVALID_ARGUMENT);
    vexa_output_file_free(NULL);
    CHECK(strcmp(vexa_error_detail(NULL), "") == 0);
    remove(path);
}

/* ---------------------------------------------------------------------------------------- */
/* Censuses */

/* A refusal with its status, an error that says so, and no census made. */
static void expect_refused_bytes(const char* what, const unsigned char* bytes, size_t size) {
    vexa_census* made = (vexa_census*)&made; /* anything but NULL: it must be cleared */
    vexa_error* error = NULL;
    const vexa_status got = vexa_census_deserialise(bytes, size, &made, &error);
    if (got != VEXA_BAD_CENSUS || made != NULL || vexa_error_status(error) != VEXA_BAD_CENSUS ||
        strstr(vexa_error_message(error), "census") == NULL) {
        fprintf(stderr, "census bytes %s: status %d, message %s\n", what, (int)got,
                error == NULL ? "(none)" : vexa_error_message(error));
        ++failures;
    }
    vexa_error_free(error);
    if (got == VEXA_OK) {
        vexa_census_free(made);
    }
}

static void test_census(void) {
    /* 4 x 2 pixels of six colours, two of them twice. */
    static const unsigned char rgb[4 * 2 * 3] = {255, 0,   0,  255, 0,   0,   0,   200,
                                                 0,   10,  20, 250, 128, 128, 128, 128,
                                                 128, 128, 40, 90,  60,  250, 250, 5};
    static const unsigned char rgba[2 * 4] = {10, 10, 10, 255, 99, 99, 99, 0};
    vexa_options* options = vexa_options_new();
    vexa_options* pinned = NULL;
    vexa_options* other_alpha = vexa_options_new();
    vexa_picture* picture = NULL;
    vexa_picture* clear = NULL;
    vexa_census* census = vexa_census_new();
    vexa_census* copy = NULL;
    vexa_census* transparent = vexa_census_new();
    vexa_result* own = NULL;
    vexa_result* shared = NULL;
    vexa_error* error = NULL;
    vexa_palette_entry entries[64];
    size_t count = 99;
    size_t i;
    void* bytes = NULL;
    void* again = NULL;
    size_t size = 0;
    size_t again_size = 0;
    unsigned char* damaged = NULL;

    CHECK(options != NULL && other_alpha != NULL && census != NULL && transparent != NULL);
    CHECK(vexa_picture_wrap(rgb, 4, 2, 12, VEXA_RGB8, VEXA_BOTTOM_UP, NULL, 0, &picture, NULL) ==
          VEXA_OK);
    CHECK(vexa_picture_wrap(rgba, 2, 1, 8, VEXA_RGBA8, VEXA_BOTTOM_UP, NULL, 0, &clear, NULL) ==
          VEXA_OK);
    CHECK(vexa_options_set_colors(options, 4) == VEXA_OK);
    CHECK(vexa_options_set_alpha_threshold(other_alpha, 200) == VEXA_OK);

    /* Arguments. */
    CHECK(vexa_census_add(NULL, picture, options, NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_census_add(census, NULL, options, NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_census_merge(census, NULL, NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_census_merge(NULL, census, NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_census_serialise(NULL, &bytes, &size, NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(bytes == NULL && size == 0);
    CHECK(vexa_census_serialise(census, NULL, &size, NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_census_serialise(census, &bytes, NULL, NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_census_deserialise(NULL, 4, &copy, NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_census_deserialise(rgb, 4, NULL, NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_census_palette(census, options, entries, 64, NULL, NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_census_palette(census, options, NULL, 1, &count, NULL) == VEXA_INVALID_ARGUMENT);
    CHECK(count == 0);
    CHECK(vexa_census_palette(NULL, options, entries, 64, &count, &error) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_error_status(error) == VEXA_INVALID_ARGUMENT);
    vexa_error_free(error);
    error = NULL;
    CHECK(vexa_census_pixels(NULL) == 0 && vexa_census_pixels(census) == 0);

    /* One picture's census gives the picture's own palette, and pinned, its own result. */
    CHECK(vexa_census_add(census, picture, options, NULL) == VEXA_OK);
    CHECK(vexa_census_pixels(census) == 8);
    CHECK(vexa_census_palette(census, options, NULL, 0, &count, NULL) == VEXA_OK && count == 4);
    CHECK(vexa_census_palette(census, options, entries, 64, &count, NULL) == VEXA_OK);
    pinned = vexa_options_copy(options);
    CHECK(pinned != NULL && vexa_options_set_palette_entries(pinned, entries, count) == VEXA_OK);
    CHECK(vexa_reduce(picture, options, NULL, NULL, &own, NULL) == VEXA_OK);
    CHECK(vexa_reduce(picture, pinned, NULL, NULL, &shared, NULL) == VEXA_OK);
    if (own != NULL && shared != NULL) {
        size_t colors = 0;
        const unsigned char* palette = vexa_result_palette(own, &colors);
        CHECK(colors == count);
        for (i = 0; i < colors && i < count; ++i) {
            CHECK(palette[3 * i] == entries[i].r && palette[3 * i + 1] == entries[i].g &&
                  palette[3 * i + 2] == entries[i].b && entries[i].reserved == 0);
        }
        CHECK(memcmp(vexa_result_indices(own), vexa_result_indices(shared), 8) == 0);
        CHECK(memcmp(vexa_result_palette(shared, NULL), palette, 3 * colors) == 0);
    }

    /* The bytes come back as the same census, and give the same bytes again. */
    CHECK(vexa_census_serialise(census, &bytes, &size, NULL) == VEXA_OK && bytes != NULL);
    CHECK(vexa_census_deserialise(bytes, size, &copy, NULL) == VEXA_OK && copy != NULL);
    CHECK(vexa_census_pixels(copy) == 8);
    CHECK(vexa_census_serialise(copy, &again, &again_size, NULL) == VEXA_OK);
    CHECK(again_size == size && again != NULL && memcmp(again, bytes, size) == 0);
    vexa_free(again);
    again = NULL;

    /* Merging: with another census, and with itself. */
    CHECK(vexa_census_merge(copy, census, NULL) == VEXA_OK && vexa_census_pixels(copy) == 16);
    CHECK(vexa_census_merge(copy, copy, NULL) == VEXA_OK && vexa_census_pixels(copy) == 32);

    /* Another alpha threshold: refused by add, merge and palette, which change nothing. */
    CHECK(vexa_census_add(census, picture, other_alpha, &error) == VEXA_CENSUS_MISMATCH);
    CHECK(vexa_error_status(error) == VEXA_CENSUS_MISMATCH &&
          strstr(vexa_error_message(error), "200") != NULL);
    vexa_error_free(error);
    error = NULL;
    CHECK(vexa_census_add(transparent, clear, other_alpha, NULL) == VEXA_OK);
    CHECK(vexa_census_pixels(transparent) == 2);
    CHECK(vexa_census_merge(census, transparent, NULL) == VEXA_CENSUS_MISMATCH);
    CHECK(vexa_census_palette(census, other_alpha, entries, 64, &count, NULL) ==
          VEXA_CENSUS_MISMATCH);
    CHECK(vexa_census_pixels(census) == 8);

    /* Transparent pixels counted: their slot is reserved in the palette. */
    CHECK(vexa_census_palette(transparent, other_alpha, entries, 64, &count, NULL) == VEXA_OK);
    CHECK(count == 16 && entries[0].reserved == 1 && entries[1].reserved == 0);
    CHECK(vexa_options_set_system_palette(other_alpha, 1) == VEXA_OK);
    CHECK(vexa_census_palette(transparent, other_alpha, entries, 64, &count, NULL) ==
          VEXA_NO_ALPHA_SLOT);
    /* The options' own faults, as vexa_reduce() gives them. */
    CHECK(vexa_options_set_palette_text(pinned, "10:f00") == VEXA_OK);
    CHECK(vexa_census_palette(census, pinned, entries, 64, &count, NULL) == VEXA_SLOT_BEYOND_SIZE);

    /* Bytes that are no census. */
    damaged = (unsigned char*)malloc(size);
    CHECK(damaged != NULL);
    if (damaged != NULL && bytes != NULL) {
        expect_refused_bytes("empty", damaged, 0);
        expect_refused_bytes("of a BMP", (const unsigned char*)"BM\x36\0\0\0\0\0\0\0", 10);
        expect_refused_bytes("cut short", (const unsigned char*)bytes, size - 1);
        expect_refused_bytes("cut to the header", (const unsigned char*)bytes, 20);
        for (i = 0; i < size; i += 7) {
            memcpy(damaged, bytes, size);
            damaged[i] ^= 0x10;
            expect_refused_bytes("with a byte changed", damaged, size);
        }
        memcpy(damaged, bytes, size);
        damaged[8] = 2; /* the version */
        expect_refused_bytes("of version 2", damaged, size);
    }
    free(damaged);
    vexa_free(bytes);

    vexa_census_free(NULL);
    vexa_census_free(census);
    vexa_census_free(copy);
    vexa_census_free(transparent);
    vexa_result_free(own);
    vexa_result_free(shared);
    vexa_picture_free(picture);
    vexa_picture_free(clear);
    vexa_options_free(options);
    vexa_options_free(pinned);
    vexa_options_free(other_alpha);
}

/* ---------------------------------------------------------------------------------------- */
/* Settings as a table, palette texts checked, processors */

/* Each setting's range, and the named setter it stands for: the two take the same values. */
static void test_setting_table(void) {
    static const struct {
        vexa_setting setting;
        vexa_status (*named)(vexa_options*, int);
        int low, high;
    } cases[] = {
        {VEXA_SETTING_BITS, vexa_options_set_bits, 1, 8},
        {VEXA_SETTING_COLORS, vexa_options_set_colors, 2, 64},
        {VEXA_SETTING_LUMINANCE_WEIGHT, set_luminance, 1, 8},
        {VEXA_SETTING_RED_GREEN_WEIGHT, set_red_green, 1, 8},
        {VEXA_SETTING_BLUE_YELLOW_WEIGHT, set_blue_yellow, 1, 8},
        {VEXA_SETTING_FREQUENCY_FACTOR, vexa_options_set_frequency_factor, 0, 10},
        {VEXA_SETTING_SECOND_PASS_DIVISOR, vexa_options_set_second_pass_divisor, 1, 20},
        {VEXA_SETTING_DITHER_STRENGTH, vexa_options_set_dither_strength, 0, 10},
        {VEXA_SETTING_ALPHA_THRESHOLD, vexa_options_set_alpha_threshold, 1, 255},
    };
    size_t i;
    int low = -1, high = -1;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        vexa_options* by_table = vexa_options_new();
        vexa_options* by_name = vexa_options_new();
        int v;
        low = -1;
        high = -1;
        CHECK(vexa_setting_range(cases[i].setting, &low, &high) == VEXA_OK);
        if (low != cases[i].low || high != cases[i].high) {
            fprintf(stderr, "setting %d: range %d to %d\n", (int)cases[i].setting, low, high);
            ++failures;
        }
        CHECK(vexa_setting_range(cases[i].setting, NULL, NULL) == VEXA_OK);
        for (v = -300; v <= 300; ++v) {
            const vexa_status table = vexa_options_set_setting(by_table, cases[i].setting, v);
            const vexa_status named = cases[i].named(by_name, v);
            if (table != named) {
                fprintf(stderr, "setting %d of %d: %d, its setter %d\n", (int)cases[i].setting, v,
                        (int)table, (int)named);
                ++failures;
            }
        }
        CHECK(vexa_options_set_setting(NULL, cases[i].setting, cases[i].low) ==
              VEXA_INVALID_ARGUMENT);
        vexa_options_free(by_table);
        vexa_options_free(by_name);
    }
    /* Values that name no setting. */
    CHECK(vexa_setting_range((vexa_setting)-1, &low, &high) == VEXA_INVALID_ARGUMENT);
    CHECK(vexa_setting_range((vexa_setting)(VEXA_SETTING_ALPHA_THRESHOLD + 1), NULL, NULL) ==
          VEXA_INVALID_ARGUMENT);
    {
        vexa_options* options = vexa_options_new();
        CHECK(vexa_options_set_setting(options, (vexa_setting)9, 1) == VEXA_INVALID_ARGUMENT);
        vexa_options_free(options);
    }
}

/* A weight set alone leaves the other two as they were: the same result as all three set. */
static void test_weight_alone(void) {
    vexa_options* alone = vexa_options_new();
    vexa_options* three = vexa_options_new();
    vexa_result* a = NULL;
    vexa_result* b = NULL;
    CHECK(vexa_options_set_weights(alone, 2, 7, 3) == VEXA_OK);
    CHECK(vexa_options_set_setting(alone, VEXA_SETTING_RED_GREEN_WEIGHT, 1) == VEXA_OK);
    CHECK(vexa_options_set_setting(alone, VEXA_SETTING_RED_GREEN_WEIGHT, 9) ==
          VEXA_INVALID_ARGUMENT);
    CHECK(vexa_options_set_weights(three, 2, 1, 3) == VEXA_OK);
    CHECK(vexa_options_set_colors(alone, 2) == VEXA_OK && vexa_options_set_colors(three, 2) == 0);
    reduce_small(alone, &a);
    reduce_small(three, &b);
    CHECK(same_result(a, b));
    vexa_result_free(a);
    vexa_result_free(b);
    vexa_options_free(alone);
    vexa_options_free(three);
}

static void test_palette_text_check(void) {
    static char many[3 * 300 + 1];
    static const struct {
        const char* text;
        vexa_status want;
        size_t entries;
        vexa_text_fault_kind kind;
        int position, slot;
    } cases[] = {
        {NULL, VEXA_OK, 0, VEXA_TEXT_FAULT_NONE, 0, 0},
        {"", VEXA_OK, 0, VEXA_TEXT_FAULT_NONE, 0, 0},
        {"f00", VEXA_OK, 1, VEXA_TEXT_FAULT_NONE, 0, 0},
        {"ff0000,0:00ff00,x,3:x", VEXA_OK, 4, VEXA_TEXT_FAULT_NONE, 0, 0},
        {",", VEXA_OK, 1, VEXA_TEXT_FAULT_NONE, 0, 0},         /* one empty entry: black */
        {"1:", VEXA_OK, 1, VEXA_TEXT_FAULT_NONE, 0, 0},        /* slot 1, black */
        {"65537:f00", VEXA_OK, 1, VEXA_TEXT_FAULT_NONE, 0, 0}, /* the low 16 bits: slot 1 */
        {"zz", VEXA_BAD_PALETTE_TEXT, 0, VEXA_TEXT_FAULT_END_EXPECTED, 1, 0},
        {"f00;0f0", VEXA_BAD_PALETTE_TEXT, 0, VEXA_TEXT_FAULT_END_EXPECTED, 4, 0},
        {"f00,0f0,zz", VEXA_BAD_PALETTE_TEXT, 0, VEXA_TEXT_FAULT_END_EXPECTED, 9, 0},
        {"1234567", VEXA_BAD_PALETTE_TEXT, 0, VEXA_TEXT_FAULT_END_EXPECTED, 7, 0},
        {"-1:f00", VEXA_BAD_PALETTE_TEXT, 0, VEXA_TEXT_FAULT_END_EXPECTED, 1, 0},
        {"256:f00", VEXA_BAD_PALETTE_TEXT, 0, VEXA_TEXT_FAULT_SLOT_OUT_OF_RANGE, 1, 256},
        {"f00,65792:f00", VEXA_BAD_PALETTE_TEXT, 0, VEXA_TEXT_FAULT_SLOT_OUT_OF_RANGE, 5, 256},
        {"1:f00,1:0f0", VEXA_BAD_PALETTE_TEXT, 0, VEXA_TEXT_FAULT_SLOT_TWICE, 7, 1},
        {"x,0f0,7:x,7:f00", VEXA_BAD_PALETTE_TEXT, 0, VEXA_TEXT_FAULT_SLOT_TWICE, 11, 7},
        {many, VEXA_OK, 256, VEXA_TEXT_FAULT_NONE, 0, 0}, /* 300 entries, 256 read */
    };
    size_t i;
    for (i = 0; i < 300; ++i) {
        memcpy(many + 3 * i, "ab,", 3);
    }
    many[3 * 300 - 1] = '\0';
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        size_t entries = 999;
        vexa_text_fault fault = {(vexa_text_fault_kind)9, -5, -5};
        const vexa_status got = vexa_palette_text_check(cases[i].text, &entries, &fault);
        vexa_options* options = vexa_options_new();
        if (got != cases[i].want || entries != cases[i].entries || fault.kind != cases[i].kind ||
            fault.position != cases[i].position || fault.slot != cases[i].slot) {
            fprintf(stderr, "text check %s: %d, %u entries, fault %d at %d slot %d\n",
                    cases[i].text == NULL ? "NULL" : cases[i].text, (int)got, (unsigned)entries,
                    (int)fault.kind, fault.position, fault.slot);
            ++failures;
        }
        /* The setter reads the text the same way. */
        CHECK(vexa_options_set_palette_text(options, cases[i].text) == cases[i].want);
        CHECK(vexa_palette_text_check(cases[i].text, NULL, NULL) == cases[i].want);
        vexa_options_free(options);
    }
}

static void test_palette_span(void) {
    static const struct {
        const char* text;
        int span;
    } cases[] = {
        {"", 0},        {"f00", 1},       {"f00,0f0,00f", 3}, {"5:f00", 6},   {"x,200:x", 201},
        {"255:0", 256}, {"0:f00,1,2", 3}, {"3:f00,f00", 4},   {"1:0,0:0", 2}, {"9:0,0,0,0", 10},
    };
    static const vexa_palette_entry entries[4] = {{1, 2, 3, 0}, {0, 0, 0, 1}, {4, 5, 6, 0}};
    size_t i;
    vexa_options* options = vexa_options_new();
    CHECK(vexa_options_palette_span(NULL) == 0);
    CHECK(vexa_options_palette_span(options) == 0);
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int got;
        CHECK(vexa_options_set_palette_text(options, cases[i].text) == VEXA_OK);
        got = vexa_options_palette_span(options);
        if (got != cases[i].span) {
            fprintf(stderr, "span of %s: %d\n", cases[i].text, got);
            ++failures;
        }
    }
    CHECK(vexa_options_set_palette_entries(options, entries, 3) == VEXA_OK);
    CHECK(vexa_options_palette_span(options) == 3);
    /* A text refused keeps the palette there was. */
    CHECK(vexa_options_set_palette_text(options, "1:0,1:0") == VEXA_BAD_PALETTE_TEXT);
    CHECK(vexa_options_palette_span(options) == 3);
    vexa_options_free(options);
}

static void test_threads(void) {
    const unsigned usable = vexa_usable_threads(0);
    const unsigned free_now = vexa_free_threads(0);
    CHECK(usable >= 1);
    CHECK(free_now >= 1 && free_now <= usable);
    CHECK(vexa_usable_threads(1) == 1 && vexa_free_threads(1) == 1);
    CHECK(vexa_usable_threads(2) == (usable < 2 ? usable : 2));
    CHECK(vexa_usable_threads(usable + 7) == usable);
    CHECK(vexa_free_threads(2) >= 1 && vexa_free_threads(2) <= 2);
}

/* An indexed PNG of 3 x 1 pixels at 2 bits, indices 0, 2, 0, of a PLTE of four colours: its
 * palette is read up to the highest index a pixel uses, where the library has PNG. */
static void test_png_palette(const char* folder) {
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
        0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03,
        0x00, 0x00, 0x00, 0x66, 0x8e, 0xfc, 0x27, 0x00, 0x00, 0x00, 0x0c, 0x50, 0x4c,
        0x54, 0x45, 0x0a, 0x14, 0x1e, 0x28, 0x32, 0x3c, 0x46, 0x50, 0x5a, 0x00, 0x00,
        0x00, 0x2c, 0x36, 0xab, 0x04, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54,
        0x78, 0x9c, 0x63, 0x50, 0x00, 0x00, 0x00, 0x22, 0x00, 0x21, 0xe3, 0xef, 0x67,
        0x0b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    static const vexa_palette_entry want[3] = {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}};
    char path[512];
    vexa_palette_entry got[8];
    size_t count = 0;
    vexa_error* error = NULL;
    vexa_options* options = vexa_options_new();
    FILE* file;
    snprintf(path, sizeof path, "%s/indexed.png", folder);
    file = fopen(path, "wb");
    CHECK(file != NULL);
    if (file == NULL) {
        vexa_options_free(options);
        return;
    }
    fwrite(png, 1, sizeof png, file);
    fclose(file);
    if (has_format("PNG")) {
        CHECK(vexa_palette_file_read(path, got, 8, &count, &error) == VEXA_OK);
        CHECK(count == 3 && memcmp(got, want, sizeof want) == 0);
        CHECK(vexa_options_load_palette_file(options, path, &error) == VEXA_OK);
        CHECK(vexa_options_palette_span(options) == 3);
    } else {
        expect("png palette", vexa_palette_file_read(path, got, 8, &count, &error),
               VEXA_BAD_PALETTE_FILE, &error);
    }
    vexa_error_free(error);
    remove(path);
    vexa_options_free(options);
}

/* ---------------------------------------------------------------------------------------- */

static void test_versions_and_nulls(void) {
    char text[32];
    const unsigned v = vexa_version();
    snprintf(text, sizeof text, "%u.%u.%u", v / 10000, v / 100 % 100, v % 100);
    CHECK(strcmp(text, vexa_version_string()) == 0);
    CHECK(v == VEXA_VERSION_MAJOR * 10000 + VEXA_VERSION_MINOR * 100 + VEXA_VERSION_PATCH);
    /* Every free function takes NULL; so do the accessors. */
    vexa_options_free(NULL);
    vexa_picture_free(NULL);
    vexa_result_free(NULL);
    vexa_error_free(NULL);
    vexa_free(NULL);
    CHECK(vexa_options_copy(NULL) == NULL);
    CHECK(vexa_result_indices(NULL) == NULL && vexa_result_palette(NULL, NULL) == NULL);
    CHECK(vexa_error_status(NULL) == VEXA_OK && vexa_error_file(NULL) == NULL);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <scratch folder>\n", argv[0]);
        return 2;
    }
    test_setter_ranges();
    test_palette_texts();
    test_setting_table();
    test_weight_alone();
    test_palette_text_check();
    test_palette_span();
    test_threads();
    test_png_palette(argv[1]);
    test_statuses(argv[1]);
    test_known_result(argv[1]);
    test_formats(argv[1]);
    test_cancelling(argv[1]);
    test_palette_files(argv[1]);
    test_census();
    test_reader_and_writer();
    test_output_formats();
    test_listener();
    test_output_file(argv[1]);
    test_versions_and_nulls();
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("C interface: every check passed\n");
    return 0;
}
