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
 * Context table
 * ------------------------------------------------------------------------- */

/* Upper bound on the sample items that bow_context_table_main reads; read
 * afresh at every call. Initial value 10000000. */
GRAPH_KORVISH_API extern int32_t BOW_MAX;

/* Sample table: after a call, slot i holds sample item i, for every item the
 * call read, as NUL-terminated text: an item of more than 49 bytes keeps its
 * first 49, an item holding a NUL byte ends there. Other slots keep what they
 * held. */
GRAPH_KORVISH_API extern char bow[10000000][50];

/* Context list: after a call, its leading entries point to the bow slots of
 * the context words of the last vocabulary word, in strcmp order (at most
 * 999996 entries, none when that word has no context in the sample). Later
 * entries keep what they held. */
GRAPH_KORVISH_API extern char *context_table[999996];

/* Writes the context table of one library:
 *   <base>accounts/main_accounts/<account_name>/<library_name>/datasets/ds1_core/
 * holds most_common_words.txt (vocabulary) and bow0.txt (corpus sample), both
 * read, and bg.txt, written; <base> is fixed at build time
 * (GRAPH_KORVISH_BASE_FOLDER). The table is written beside bg.txt and renamed
 * over it when complete.
 *
 * Reads n = min(word_count, BOW_MAX, 10000000) sample items into bow (fewer
 * when the sample ends first; the job then works on the items it read), and
 * writes one line per vocabulary item for the first vocabulary_count items
 * (fewer when the vocabulary ends first). A line lists the words found within
 * three positions of the vocabulary word's occurrences (the last sample
 * position is never a centre, and gathering stops after the occurrence that
 * takes the count past 999990) whose run value, times found less one, is at
 * least 5: of these the first 500 in strcmp order, most frequent first, the
 * word itself left out.
 *
 * Returns n. Returns -1, with one line on standard error and bg.txt left as
 * it was, when account_name or library_name is null, empty, ".", ".." or
 * holds a '/', or when an input file cannot be opened (nothing is read or
 * written then), or when an input cannot be read or the table cannot be
 * written. A word_count or BOW_MAX of -1 also gives -1 on success. */
GRAPH_KORVISH_API int32_t bow_context_table_main(const char *account_name, const char *library_name,
                                                 int32_t word_count, int32_t vocabulary_count);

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
