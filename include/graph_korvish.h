/*
 * graph_korvish: corpus files, co-occurrence graphs, context tables and
 * raster conversion for documents kept in a MongoDB collection.
 *
 * This is the whole exported interface. Every function is a plain C symbol
 * with the platform's standard calling convention; the large working tables
 * are exported as data. The library is not reentrant: call it from one
 * thread, one call at a time.
 */
#ifndef GRAPH_KORVISH_H
#define GRAPH_KORVISH_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(GRAPH_KORVISH_BUILDING)
#    define GRAPH_KORVISH_API __declspec(dllexport)
#  else
#    define GRAPH_KORVISH_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define GRAPH_KORVISH_API __attribute__((visibility("default")))
#else
#  define GRAPH_KORVISH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Token pipeline
 * ------------------------------------------------------------------------- */

/* Token table: filled by tokenizer() from slot 0; its result says how many
 * leading slots are valid. */
GRAPH_KORVISH_API extern char my_tokens[10000][100];

/* Stop-word table: filled by the extraction jobs from their stop-word list. */
GRAPH_KORVISH_API extern char stop_words[2000][100];

/* Normalises one raw word. Returns a library-owned buffer, overwritten by the
 * next call, holding the clean token (2 to 14 characters a-z0-9, first a
 * letter) or an empty string when the word yields none. Words longer than 14
 * bytes yield none. */
GRAPH_KORVISH_API char *text_clean(const char *word);

/* Splits text in place at blanks (a NUL replaces the first blank after each
 * piece), cleans each piece and stores the clean tokens in my_tokens.
 * Returns the number stored, at most 10000; tokens past the 10000th are
 * dropped. */
GRAPH_KORVISH_API int32_t tokenizer(char *text);

/* 1 when word equals one of the first n slots of stop_words, else 0.
 * Answers from the table as it is at the call. */
GRAPH_KORVISH_API int32_t stop_words_checker(const char *word, int32_t n);

/* ---------------------------------------------------------------------------
 * Sort comparators, shaped for qsort
 * ------------------------------------------------------------------------- */

/* First byte of each element, as signed char, first minus second. */
GRAPH_KORVISH_API int cmpfunc(const void *a, const void *b);

/* Each element is a pointer to a NUL-terminated string: strcmp of the two. */
GRAPH_KORVISH_API int cstring_cmp(const void *a, const void *b);
GRAPH_KORVISH_API int myStrCmp(const void *a, const void *b);
GRAPH_KORVISH_API int cmpstr(const void *a, const void *b);

/* Each element starts with a 32-bit signed count: count of b minus count of a,
 * so larger counts sort first. */
GRAPH_KORVISH_API int struct_cmp_by_count(const void *a, const void *b);

/* ---------------------------------------------------------------------------
 * Raster images
 * ------------------------------------------------------------------------- */

/* Converts the raw raster files named by the image documents of a collection
 * ({"content_type": "image"}) into PNG files beside them. A document is
 * converted when its "external_files" names a file of type "ras" (no ".."
 * path component), its "coords_cx" (rows) and "coords_cy" (pixels a row),
 * 64-bit integers (other types count as 0), are greater than cx_threshold
 * and cy_threshold (compared unsigned after sign widening, so a negative
 * threshold lets nothing through), and the file at image_folder followed by
 * the name holds exactly rows * pixels * 3 bytes (RGB) or rows * pixels bytes
 * (grey), under 2 GiB. The PNG name is the stored name cut just before the
 * dot that introduces its file type (whole if there is none), then ".png":
 * a.b.ras -> a.b.png, ras -> ras.png. The document then gets
 * "external_files" set to it and "updated" to true. Any other document, and
 * one whose file cannot be read or encoded, is left unchanged and no PNG is
 * written for it. image_folder is a plain prefix of both paths: end it with
 * '/' to name a folder.
 * Returns 1 when the URI cannot be parsed (message on standard error, with
 * the password shown as ***), else 0, also after a failed update (message on
 * standard output) or a cursor error (message on standard error). */
GRAPH_KORVISH_API int32_t bulk_image_handler(const char *db_name, const char *collection_name,
                                             const char *uri_string, const char *image_folder,
                                             int32_t cx_threshold, int32_t cy_threshold);

/* The file type of name: its last non-empty part between dots (a.b.ras ->
 * "ras", scan -> "scan", a..b. -> "b"), or NULL for an empty name or one of
 * dots only. Returns a library-owned buffer, overwritten by the next call;
 * the caller neither frees nor keeps it. */
GRAPH_KORVISH_API char *get_image_file_type(const char *name);

/* ---------------------------------------------------------------------------
 * Colour ramp
 * ------------------------------------------------------------------------- */

/* Writes red, green, blue for value on the ramp black, blue, green, red
 * (0.0 black, 1.0 red; clamped outside). NaN gives black. */
GRAPH_KORVISH_API void setRGB(unsigned char *rgb, float value);

#ifdef __cplusplus
}
#endif

#endif /* GRAPH_KORVISH_H */
