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
 * Co-occurrence graph
 * ------------------------------------------------------------------------- */

/* Co-occurrence matrix: graph[r][k] counts how often vocabulary word k stood
 * one to three items from vocabulary word r. Zero at load; the graph jobs add
 * to it and never clear it, so it sums every graph job run in the process.
 * A cell stops at 2147483647. The host may read or clear it between calls. */
GRAPH_KORVISH_API extern int32_t graph[6000][12000];

/* Reads the first vocabulary_count words of the comma-terminated list at
 * vocabulary_path (index = position), counts over the corpus files
 * corpus_prefix + m + ".txt", m = 0 .. file_count - 1, how often each word
 * stands within three items of another, and writes the graph file at
 * graph_path: one line per word 0 .. row_limit - 2,
 *   word,<START>,neighbour,count,...,<END>
 * listing the first 200 columns 0 .. column_limit - 2 (vocabulary order)
 * whose count is above 4, largest count first (equal counts in any order).
 *
 * Only items equal to one of words 0 .. column_limit - 1 count (the lower
 * index for a repeated word), and only in rows below row_limit. The window
 * starts afresh in each file; a file is read up to its item limit
 * (10000000 for every file but the last, last_file_items for the last,
 * both capped at 10000000): centres are its items 0 .. limit - 5, and no item
 * from limit - 3 on is read. An empty item ends a file.
 *
 * Arguments beyond the caller's guarantees: row_limit is cut to 0 .. 6000 and
 * column_limit to 0 .. 12000; entries that vocabulary_count or the file
 * leaves unfilled are empty words, never found and written as empty text.
 * Vocabulary words are kept whole whatever their length (up to 4 MiB in
 * all); corpus items of any length are read, and one longer than any word
 * is no word.
 *
 * Returns 0. Returns -1, with one line on standard error naming the file and
 * the reason, when the vocabulary file or a corpus file cannot be opened or
 * read, the graph file cannot be created or written, or memory runs out. The
 * graph file is written beside its path and renamed over it at the end, so a
 * failed job leaves an earlier file at graph_path as it was; all inputs are
 * checked before counting, so a missing one leaves the matrix unchanged. The
 * first two arguments are not read. */
GRAPH_KORVISH_API int32_t graph_builder(void *unused_1, void *unused_2, const char *corpus_prefix,
                                        const char *vocabulary_path, int32_t file_count,
                                        int32_t last_file_items, int32_t row_limit,
                                        int32_t column_limit, int32_t vocabulary_count,
                                        const char *graph_path);

/* graph_builder over the one corpus file corpus_path (named in full), whose
 * item limit is item_count, capped at 10000000. The fifth argument is not
 * read; results and failures as for graph_builder. */
GRAPH_KORVISH_API int32_t graph_builder_old_works(void *unused_1, void *unused_2,
                                                  const char *corpus_path,
                                                  const char *vocabulary_path, int32_t unused_5,
                                                  int32_t item_count, int32_t row_limit,
                                                  int32_t column_limit, int32_t vocabulary_count,
                                                  const char *graph_path);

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
