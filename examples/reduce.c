/* SPDX-License-Identifier: MIT */
/* Reduces a picture through the C interface of the vexa library, as `vexa -nomes -psiz COLORS
 * IN OUT` does:
 *     reduce IN OUT COLORS */
#include <vexa/vexa.h>

#include <stdio.h>
#include <stdlib.h>

/* Each call runs only while status is still VEXA_OK, so the first failure skips the later steps
   and falls through to the shared frees. That works because the handles start as NULL, which the
   free functions accept. */
int main(int argc, char** argv) {
    vexa_options* options = NULL;
    vexa_picture* picture = NULL;
    vexa_result* result = NULL;
    vexa_error* error = NULL;
    vexa_status status;
    char* end = NULL;
    long colors;

    if (argc != 4) {
        fprintf(stderr, "usage: %s IN OUT COLORS\n", argv[0]);
        return 2;
    }
    colors = strtol(argv[3], &end, 10);
    options = vexa_options_new();
    if (options == NULL) {
        fprintf(stderr, "%s\n", vexa_status_message(VEXA_OUT_OF_MEMORY));
        return 1;
    }
    /* A non-empty rest, as in "12x", is refused. An empty argument parses as 0 and fails the range
       test, which also runs before the cast so that no large long is narrowed. */
    status = *end != '\0' || colors < 2 || colors > 64
                 ? VEXA_INVALID_ARGUMENT
                 : vexa_options_set_colors(options, (int)colors);
    if (status != VEXA_OK) {
        fprintf(stderr, "%s: COLORS must be 2 to 64\n", argv[0]);
    } else {
        status = vexa_picture_read_file(argv[1], &picture, &error);
    }
    if (status == VEXA_OK) {
        status = vexa_reduce(picture, options, NULL, NULL, &result, &error);
    }
    if (status == VEXA_OK) {
        status = vexa_result_write_file(result, argv[2], &error);
    }
    /* Still NULL after a bad COLORS value, whose message is already printed. */
    if (error != NULL) {
        fprintf(stderr, "%s\n", vexa_error_message(error));
    }
    vexa_error_free(error);
    vexa_result_free(result);
    vexa_picture_free(picture);
    vexa_options_free(options);
    return status == VEXA_OK ? 0 : 1;
}
