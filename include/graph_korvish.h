/*
 * graph_korvish: corpus files, co-occurrence graphs, context tables and
 * raster conversion for documents kept in a MongoDB collection.
 *
 * This is the whole exported interface. Every function is a plain C symbol
 * with the platform's standard calling convention; the large working tables
 * are exported as data. The library is not reentrant: call it from one
 * thread, one call at a time.
 *
 * What every job does, whatever its own rules:
 * - A NULL pointer argument is refused with the job's failure result and one
 *   line "<job>: <argument> is NULL" (the two unused leading arguments of
 *   the graph jobs excepted). No exception leaves the library: when memory
 *   runs out the job gives its failure result and "<job>: out of memory".
 * - One exception to that: memory that runs out inside the database driver.
 *   libbson's allocator calls abort() when an allocation fails, and it has
 *   no hook that would let the failure return instead, so the database
 *   jobs (the extraction jobs and bulk_image_handler) may end the whole
 *   host process with SIGABRT when memory runs out while the driver works
 *   (building a query, reading a reply). A host that must outlive that runs
 *   such a job in a child process (fork, call the job, hand the result
 *   back, exit) and treats a child killed by a signal as the job's failure.
 * - Every message is one line (a line the interface fixes as two stays two):
 *   control bytes in names and reasons are written as \n, \t or \xNN, a
 *   path longer than 512 bytes is cut with "...", a failure names its real
 *   errno, and no secret of a connection URI is shown (password, TLS key
 *   password, authMechanismProperties values, options named *password* or
 *   *secret*: "***"). graph_korvish_last_error() gives the failure in the
 *   words printed.
 * - Every file written follows one output policy. A symbolic link is
 *   followed only where the kernel's rule for sticky folders allows it (the
 *   link belongs to the user or to the folder's owner, or its folder is not
 *   sticky and world-writable); otherwise the output fails with one line
 *   and nothing is written. The same rule holds for a regular file or FIFO
 *   that stands at an output in such a folder: one of another user (not the
 *   folder's owner) is neither written into, replaced nor locked, and the
 *   output fails with one line. A device or FIFO is written into directly. A
 *   whole file (graph file, bg.txt, PNG) is written beside its path and
 *   renamed over it when complete, keeping the replaced file's mode and,
 *   where it may, its owner; a new file gets 0666 less the umask; a job that
 *   fails or is killed leaves the earlier file and no temporary file.
 * - Every list a job reads (stop-word list, vocabulary, corpus file, sample)
 *   is a file, a pipe or a FIFO: a folder or a character device (/dev/zero
 *   would be read for ever) is refused with the job's failure result and one
 *   line naming it, before anything is read.
 * - Corpus files are locked while written (flock, exclusive, taken before a
 *   file is emptied) and while read by the graph and context jobs (shared):
 *   a second writer fails at once with -2, a reader at once with -1, each
 *   with one line; neither waits. An extraction job's first corpus file
 *   stays locked until the job closes its last one, so a second job on the
 *   same first file fails at once even after the first job has rolled over
 *   to a later file, and a reader is refused while the job runs.
 * - Corpus files are handed to the kernel in whole items, and a write that
 *   a full disk or a file size limit stops short is cut back to the last
 *   whole item (the job then fails with -2 and its line). A job killed
 *   inside a large write may still leave part of an item (the kernel ends a
 *   write early when a fatal signal arrives): an append first cuts such an
 *   unfinished item (one note line on standard error). A reader of corpus
 *   files (the graph jobs, the context job's sample, the vocabulary step)
 *   does not count an unfinished last item, the bytes after the last comma,
 *   and says so in one note line naming the file:
 *     <job>: note: <path>: an unfinished last item (<n> bytes after the
 *     last comma; its writer may have been cut short) was not counted
 *   A vocabulary or stop-word list keeps a last item without its comma.
 */
#ifndef GRAPH_KORVISH_H
#define GRAPH_KORVISH_H

#include <stdint.h>

/* The library's version, also read by its build and its Python package. */
#define GRAPH_KORVISH_VERSION_MAJOR 1
#define GRAPH_KORVISH_VERSION_MINOR 2
#define GRAPH_KORVISH_VERSION_PATCH 0
#define GRAPH_KORVISH_VERSION_NUMBER                                        \
  (GRAPH_KORVISH_VERSION_MAJOR * 10000 + GRAPH_KORVISH_VERSION_MINOR * 100 + \
   GRAPH_KORVISH_VERSION_PATCH)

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
 * Extraction jobs
 *
 * Each job reads text documents of one collection, splits each text into
 * clean tokens, drops the stop words of the list at stop_words_path (a
 * comma-terminated list, loaded into stop_words) and writes the rest into
 * numbered corpus files "<corpus_prefix><n>.txt": comma-terminated items,
 * document markers "<doc_id=N>,", block markers "[block_id=N]," (legacy job:
 * "[vorn_id=N],"). A file is closed after its 10,000,001st token item, counted
 * from the start count, and the next number is opened empty. doc_ID, block_ID
 * and vorn_ID are read as integers, stored as 32-bit or 64-bit ones (0 when
 * stored as any other type), and narrowed to their low 32 bits. A text field
 * that is not a string counts as no text: the document gets its markers
 * only. A text is read up to its first NUL byte.
 *
 * Results:
 *   -1  the URI cannot be parsed (one line on standard output, each job's own
 *       wording), or uri_string is NULL; no corpus file is opened or changed.
 *   -2  the stop-word list cannot be read (nothing touched), a corpus file
 *       cannot be opened or written (missing folder, full disk, a refused
 *       link, another job writing it, ...), another pointer argument is NULL,
 *       or memory runs out. One line, such as
 *       "error: stop-word list <path>: <reason>" or
 *       "error: corpus file <path>: <reason>", on standard error; the job
 *       stops there, and what it wrote before stays.
 *   else the token count of the last corpus file written.
 * Each job first checks, touching nothing, that its first corpus file can be
 * written (its folder exists and may be written into, no folder stands in
 * its place, the output policy allows it, no other job is writing it); when
 * it cannot, the job fails at once with -2 and its line, before the server
 * is asked. It then reaches the server (the driver's server selection) and
 * reads the first batch of its query before it opens any corpus file. When
 * it cannot (nothing listening, a refused login, a TLS failure, a server
 * that does not answer, a query the server refuses), it reports the cursor
 * error, touches no corpus file and returns the count it was given
 * (token_count; 0 for the single-corpus job). A cursor error later on is reported after the loop;
 * the job then closes its file and returns the token count. A cursor error
 * is one line on standard output and the driver's message on standard
 * error; graph_korvish_last_error() holds both.
 *
 * How long a server can hold a job: every wait is bounded by the driver's
 * timeouts, which the URI sets. Reaching the server takes at most
 * connectTimeoutMS (default 10000) for a server that accepts and never
 * answers, within serverSelectionTimeoutMS (default 30000); once the query
 * runs, each reply may take socketTimeoutMS (default 300000: five minutes
 * per batch). For example
 *   mongodb://host/?connectTimeoutMS=2000&serverSelectionTimeoutMS=5000&socketTimeoutMS=30000
 * bounds a stalled server to 30 s per batch. The raster job is bounded the
 * same way. Every job only reads the collection.
 * ------------------------------------------------------------------------- */

/* Documents with graph_status "false" and content_type "text", by ascending
 * doc_ID. append_flag 0 empties the first file "<prefix><file_number>.txt",
 * any other value appends to it; token_count is the number of token items
 * already in it. A document marker is written whenever doc_ID differs from
 * the last one marked, a block marker for every block_ID.
 * Messages: "error: graph bow_builder - problem with URI connection to
 * database. " (bad URI); "error: graph builder - database retrieval problem. "
 * and, on stderr, "error: database error occurred: <message>" (cursor). */
GRAPH_KORVISH_API int32_t text_extract_main_handler(
    const char *db_name, const char *collection_name, int32_t append_flag,
    const char *uri_string, const char *stop_words_path, const char *corpus_prefix,
    const char *text_key, int32_t file_number, int32_t token_count);

/* Documents with content_type "text" and doc_ID > 0, in the server's order,
 * into one corpus without markers: "<prefix>bow.txt" (always emptied), then
 * "<prefix>1.txt", "<prefix>2.txt", ...; every file begins with the item
 * "test,", which is not counted.
 * Messages: "error: graph builder - problem with URI database connection. "
 * (bad URI); "error: graph builder - database cursor problem. " and, on
 * stderr, "error: database cursor error occurred: <message>" (cursor). */
GRAPH_KORVISH_API int32_t text_extract_one_doc_handler(
    const char *db_name, const char *collection_name, const char *uri_string,
    const char *stop_words_path, const char *corpus_prefix, const char *text_key);

/* Legacy form of text_extract_main_handler, same parameters: documents with
 * initialization_status "false", by ascending doc_ID. append_flag is also the
 * start document number: its marker is written first, and a later document
 * is marked only when its doc_ID rises above the last one marked. Block
 * markers come from vorn_ID ("[vorn_id=N],"); block_ID is not read.
 * Messages: "error: graph builder - problem with URI connecting to database. "
 * (bad URI); "error: graph builder - error with database collection cursor! "
 * and, on stderr, "error: graph builder - database error occurred: <message>"
 * (cursor). */
GRAPH_KORVISH_API int32_t text_extract_main_handler_old_copy_works(
    const char *db_name, const char *collection_name, int32_t append_flag,
    const char *uri_string, const char *stop_words_path, const char *corpus_prefix,
    const char *text_key, int32_t file_number, int32_t token_count);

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
 * from limit - 3 on is read. An empty item ends a file; so does an unfinished
 * last item (no comma after it), which is not counted (a note line).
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
 * read, a corpus file is being written by an extraction job (refused at
 * once, not waited for), the graph file cannot be created or written, a
 * pointer argument is NULL, or memory runs out. The graph file is written
 * beside its path and renamed over it at the end, so a failed job leaves an
 * earlier file at graph_path as it was; all inputs are checked before
 * counting, so a missing one leaves the matrix unchanged. The first two
 * arguments are not read. */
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
 * it was, when account_name or library_name is NULL, empty, ".", ".." or
 * holds a '/', or when an input file cannot be opened (a folder counts as
 * one, whatever the counts; nothing is read or written then), or bow0.txt
 * is being written by an extraction job (refused at once), or when an input
 * cannot be read, the table cannot be written, or memory runs out. A
 * word_count or BOW_MAX of -1 also gives -1 on success. */
GRAPH_KORVISH_API int32_t bow_context_table_main(const char *account_name, const char *library_name,
                                                 int32_t word_count, int32_t vocabulary_count);

/* ---------------------------------------------------------------------------
 * Raster images
 * ------------------------------------------------------------------------- */

/* Converts the raw raster files named by the image documents of a collection
 * ({"content_type": "image"}) into PNG files beside them. A document is
 * converted when its "external_files" names a file of type "ras", its
 * "coords_cx" (rows) and "coords_cy" (pixels a row), 32-bit or 64-bit
 * integers (other types count as 0), are greater than cx_threshold
 * and cy_threshold (compared unsigned after sign widening, so a negative
 * threshold lets nothing through), and the file at image_folder followed by
 * the name holds exactly rows * pixels * 3 bytes (RGB) or rows * pixels bytes
 * (grey), under 2 GiB. The PNG name is the stored name cut just before the
 * dot that introduces its file type (whole if there is none), then ".png":
 * a.b.ras -> a.b.png, ras -> ras.png. The document then gets
 * "external_files" set to it and "updated" to true, with the document as
 * it was read as the selector. Any other document, and one whose file
 * cannot be read or encoded, is left unchanged and no PNG is written for
 * it; a PNG that cannot be put in place (a folder in its place, no
 * permission) gets one line on standard error
 *   bulk_image_handler: document { "_id" : ... } left alone: <path>: <reason>
 * and so does a document that changed after it was read (the update
 * matched nothing; its PNG stays written). A raster that could not be
 * converted for a reason of the machine (a full disk or quota, the file
 * size limit, an input/output error, a read-only file system, too many open
 * files, memory) is a failure of the job, with one line each
 *   bulk_image_handler: document { "_id" : ... } not converted: <path>: <reason>
 * and the job goes on. An update that the server does not answer within the
 * URI's socketTimeoutMS (or whose connection fails) stops the job there:
 *   bulk_image_handler: document { "_id" : ... } not updated: the server gave
 *     no answer in N s (socketTimeoutMS); <path> is written
 *   bulk_image_handler: the job stopped there: N image documents not done
 * and so does a read of the cursor without answer (the cursor error's line,
 * ending "; the server gave no answer in N s (socketTimeoutMS)", then the
 * same last line). The driver does not retry a read or an update unless
 * the URI sets retryReads or retryWrites. The documents are counted first,
 * so that the number not done is known. graph_korvish_last_image_report
 * says what became of each document. image_folder is a plain prefix of both
 * paths: end it with '/' to name a folder. Names are resolved beneath that folder with no
 * symbolic link in any component (openat2 RESOLVE_BENEATH |
 * RESOLVE_NO_SYMLINKS, or a walk with O_NOFOLLOW): a name that leads out of
 * the folder or through a link, or a PNG name taken by a link, a device or a
 * FIFO, is refused, with one line on standard error
 *   bulk_image_handler: document { "_id" : ... } refused: <path>: <reason>
 * and the job goes on. A PNG gets no wider permission bits than its raster,
 * and belongs to the job's user.
 * Returns 1 when the URI cannot be parsed (message on standard error, every
 * secret shown as ***), a pointer argument is NULL, or memory runs out;
 * else 0, also after a failed update (message on standard output), a
 * cursor error (message on standard error) or a failure named above, all of
 * which graph_korvish_last_error() reports. The server is reached before the
 * first document; when it cannot be, the cursor error's line is printed and
 * nothing is converted. */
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

/* ---------------------------------------------------------------------------
 * Additions: what went wrong, and which library this is
 *
 * Not part of the original interface; they change nothing above.
 * ------------------------------------------------------------------------- */

/* The message of the last job called on this thread, as it printed it,
 * without the trailing line break (a failure of two lines, such as a cursor
 * error, holds both, joined by one line break); an empty string after a job
 * that succeeded. A cursor error of an extraction job counts as a failure
 * here, although its result is a count. The text belongs to the library and
 * stays valid until the next job is called on this thread. */
GRAPH_KORVISH_API const char *graph_korvish_last_error(void);

/* What the last bulk_image_handler call did with the image documents it
 * read. Every document read counts once in documents and once in one of
 * the other fields but update_failed, which counts the converted documents
 * whose update the server refused (their PNG is written, the document left
 * unconverted). The fields after converted are why a document was left
 * alone. */
typedef struct graph_korvish_image_counts {
  int64_t documents;       /* image documents read */
  int64_t converted;       /* PNG written */
  int64_t update_failed;   /* of converted: the update failed */
  int64_t not_a_raster;    /* no "external_files" string of file type "ras" */
  int64_t below_threshold; /* coords_cx or coords_cy not above its threshold */
  int64_t missing;         /* raster missing or unreadable, or no image folder */
  int64_t wrong_size;      /* of neither size, 2 GiB or more, or no regular file */
  int64_t not_written;     /* the PNG could not be written (disk full, encoder) */
  int64_t refused;         /* a name out of the folder or through a link, or a
                              PNG name taken by a link, device or FIFO */
} graph_korvish_image_counts;

/* Copies the counts of the last bulk_image_handler call on this process
 * into *counts (all 0 before the first call, or after one that read no
 * document). A NULL counts is ignored. graph_korvish_last_image_report
 * tells apart what these fields join: a failure of the machine from a PNG
 * not written, a changed document or one whose update got no answer from
 * a refused update, and counts what the job did not come to. */
GRAPH_KORVISH_API void graph_korvish_last_image_counts(graph_korvish_image_counts *counts);

/* What the last bulk_image_handler call did, in full. Every image document
 * it took from the server counts once in documents and once in exactly one
 * of the fields from converted to update_unanswered; not_done counts those
 * it never came to. graph_korvish_last_image_counts gives the same call in
 * its older form, where update_failed, changed and update_unanswered count
 * in converted and in update_failed (their PNG is written), and failed in
 * not_written. */
typedef struct graph_korvish_image_report {
  int64_t documents;       /* image documents taken from the server */
  int64_t converted;       /* PNG written and the document updated */
  int64_t update_failed;   /* PNG written, the update refused by the server */
  int64_t changed;         /* PNG written, the update matched nothing: the
                              document changed after it was read (one line) */
  int64_t not_a_raster;    /* no "external_files" string of file type "ras" */
  int64_t below_threshold; /* coords_cx or coords_cy not above its threshold */
  int64_t missing;         /* raster missing or unreadable, or no image folder */
  int64_t wrong_size;      /* of neither size, 2 GiB or more, or no regular file */
  int64_t not_written;     /* the PNG could not be put there: a folder in its
                              place, no permission, the encoder (one line) */
  int64_t refused;         /* a name out of the folder or through a link, or a
                              PNG name taken by a link, device or FIFO */
  int64_t failed;          /* not converted for a reason of the machine: a
                              full disk or quota, the file size limit, an
                              input/output error, a read-only file system,
                              too many open files, memory; one line each,
                              naming the document and the reason, and a
                              failure of the job (graph_korvish_last_error) */
  int64_t update_unanswered; /* 0 or 1: PNG written, but the server gave no
                              answer to the update (or the connection to it
                              failed); the job stopped there */
  int64_t not_done;        /* image documents the job did not come to, as it
                              stopped at a server that did not answer (an
                              update, or a read of the cursor); -1 when their
                              number is not known */
} graph_korvish_image_report;

/* Copies the report of the last bulk_image_handler call on this process
 * into *report (all 0 before the first call). A NULL report is ignored. */
GRAPH_KORVISH_API void graph_korvish_last_image_report(graph_korvish_image_report *report);

/* GRAPH_KORVISH_VERSION_NUMBER of the library that is loaded: compare with
 * the header's to see that both agree. */
GRAPH_KORVISH_API int graph_korvish_version(void);

/* What a job's result means, as a fixed text (beside
 * graph_korvish_last_error(), which gives the words a failure printed): for
 * each failure result of each job of this header, by the job's exported
 * name, e.g. "the URI cannot be parsed" for text_extract_main_handler and
 * -1. NULL when result is no failure result of that job (a count, or the
 * result of success) or job names no job of this library (or is NULL).
 * The text belongs to the library and stays valid while it is loaded. The
 * failure results:
 *   text_extract_main_handler, text_extract_one_doc_handler,
 *   text_extract_main_handler_old_copy_works: -1, -2
 *   graph_builder, graph_builder_old_works, bow_context_table_main,
 *   graph_korvish_vocabulary: -1
 *   bulk_image_handler: 1 */
GRAPH_KORVISH_API const char *graph_korvish_result_text(const char *job, int32_t result);

/* The base folder under which bow_context_table_main works
 * (<base>accounts/main_accounts/<account>/<library>/datasets/ds1_core/), as
 * fixed when this library was built; it ends in '/'. A host shows paths
 * under it from here rather than from its own build. The text belongs to the
 * library and stays valid while it is loaded. */
GRAPH_KORVISH_API const char *graph_korvish_base_folder(void);

/* ---------------------------------------------------------------------------
 * Addition: which corpus files an extraction job wrote
 *
 * Not part of the original interface. A host that reports what a job did
 * names these files, not every file of the prefix that looks recent.
 * ------------------------------------------------------------------------- */

/* The corpus files that the last extraction job called in this process
 * opened for writing (made, emptied or added to). */
typedef struct graph_korvish_corpus_files {
  int64_t files; /* how many; 0 when the job opened none (a bad URI, a
                    server that could not be read, a file refused) */
  int32_t first; /* the number of the first: "<prefix><first>.txt", where
                    text_extract_one_doc_handler's start file
                    "<prefix>bow.txt" counts as 0 */
  int32_t last;  /* the number of the last; the files are first, first + 1,
                    ..., last (in 32-bit arithmetic, as the jobs number them) */
} graph_korvish_corpus_files;

/* Copies what the last extraction job opened into *files (all 0 before the
 * first job). A NULL files is ignored. While a job runs, the first file it
 * opened stays locked until it closes its last, so no other extraction job
 * can write these files meanwhile. */
GRAPH_KORVISH_API void graph_korvish_last_corpus_files(graph_korvish_corpus_files *files);

/* ---------------------------------------------------------------------------
 * Addition: the vocabulary step
 *
 * Not part of the original interface. The graph and context jobs read a
 * vocabulary file that their host makes; this is that step, for every host.
 * ------------------------------------------------------------------------- */

/* Longest word the vocabulary step counts, in bytes. */
#define GRAPH_KORVISH_VOCABULARY_WORD_MAX 24

/* Receives one listed word: its length bytes (also NUL-terminated; the text
 * belongs to the library and is valid during the call) and its count. */
typedef void (*graph_korvish_word_fn)(void *context, const char *word, int32_t length,
                                      int64_t count);

/* Counts the token items of the path_count corpus files paths[0] .. (items
 * whose first byte is an ASCII letter and which hold at most
 * GRAPH_KORVISH_VOCABULARY_WORD_MAX bytes; document and block markers are not
 * counted), each file read to its end or its first empty item, as the jobs
 * read it. Lists the size most frequent words, most frequent first, equal
 * counts in byte order of the words:
 *   - when vocabulary_path is not NULL, writes them there as the
 *     comma-terminated list "w1,w2,...,wn," (no line break), beside the path
 *     and renamed over it when complete;
 *   - when word is not NULL, then calls word(context, ...) for each, in order.
 * token_items and distinct_words, when not NULL, receive the number of token
 * items counted and of distinct words among them.
 *
 * Returns the number of words listed, min(size, distinct words). Returns -1,
 * with one line on standard error "graph_korvish_vocabulary: <reason>" and
 * nothing listed, when paths is NULL (path_count above 0) or holds a NULL,
 * path_count or size is negative, a corpus file cannot be opened or read or
 * is being written by an extraction job, or the vocabulary file cannot be
 * written (an earlier file at vocabulary_path stays as it was). */
GRAPH_KORVISH_API int32_t graph_korvish_vocabulary(const char *const *paths, int32_t path_count,
                                                   int32_t size, const char *vocabulary_path,
                                                   graph_korvish_word_fn word, void *context,
                                                   int64_t *token_items, int64_t *distinct_words);

/* graph_korvish_vocabulary over the numbered corpus files
 * "<corpus_prefix><m>.txt", m = 0 .. file_count - 1, each named only when it
 * is reached: a file count far past the files there are costs no memory,
 * and a missing first file is named at once. Failures as there, "paths" read
 * as the files; also -1 when corpus_prefix is NULL or file_count negative.
 * Lines begin "graph_korvish_vocabulary_numbered: ". */
GRAPH_KORVISH_API int32_t graph_korvish_vocabulary_numbered(const char *corpus_prefix, int32_t file_count,
                                                            int32_t size, const char *vocabulary_path,
                                                            graph_korvish_word_fn word, void *context,
                                                            int64_t *token_items,
                                                            int64_t *distinct_words);
/* ---------------------------------------------------------------------------
 * Addition: counting a graph job's corpus files in several processes
 *
 * Not part of the original interface. The counts of a graph_builder job are
 * the sum of its files' counts (each file gets a window pass of its own), so
 * hosts count shares of the files in processes of their own, each into its
 * own matrix, add the counted blocks into one matrix and write the graph file
 * from it with graph_builder and a file_count of 0.
 * ------------------------------------------------------------------------- */

/* Adds to graph exactly what graph_builder with the same corpus_prefix,
 * vocabulary_path, file_count, last_file_items, row_limit, column_limit and
 * vocabulary_count adds for its corpus files first_file .. end_file - 1:
 * each file with the item limit it has in that job (10000000 for every file
 * but file_count - 1, last_file_items for that one, both capped at
 * 10000000). Cells stop at 2147483647. Writes no graph file.
 *
 * Returns 0. Returns -1, with one line on standard error
 * "graph_korvish_count_corpus_files: <reason>" and the matrix unchanged, when
 * a pointer argument is NULL, first_file .. end_file is not a range within
 * 0 .. file_count (first_file <= end_file; a file_count of 0 or less holds no
 * file), the vocabulary file or a corpus file of the range cannot be opened
 * or read, or a corpus file is being written by an extraction job (refused
 * at once). A read that fails during the passes, or memory running out,
 * also gives -1 with its line; the matrix then holds part of the counts. */
GRAPH_KORVISH_API int32_t graph_korvish_count_corpus_files(const char *corpus_prefix,
                                                           const char *vocabulary_path,
                                                           int32_t file_count,
                                                           int32_t last_file_items,
                                                           int32_t first_file, int32_t end_file,
                                                           int32_t row_limit, int32_t column_limit,
                                                           int32_t vocabulary_count);

/* Adds to graph the counts of one part of the window pass over corpus file
 * `file` of the same job as graph_korvish_count_corpus_files: of the
 * C = max(0, N - 4) centres the file's item limit N gives, those from
 * part * C / parts to (part + 1) * C / parts - 1, each with all its
 * neighbours, as the whole pass counts them. The parts 0 .. parts - 1 of a
 * file, counted in any order and in any processes, add up to the file's
 * counts: a host spreads a job of few files over more processes than files,
 * and evens out the ends of many. A part reads the items before its first
 * centre without looking them up. An unfinished last item is noted by the
 * last part alone.
 *
 * Returns 0. Returns -1, with one line on standard error
 * "graph_korvish_count_corpus_file_part: <reason>" and the matrix unchanged,
 * when a pointer argument is NULL, file is not within 0 .. file_count - 1,
 * part is not within 0 .. parts - 1, or the vocabulary file or the corpus
 * file cannot be opened or read or is being written by an extraction job; a
 * read that fails during the pass, or memory running out, also gives -1,
 * with part of the counts added. */
GRAPH_KORVISH_API int32_t graph_korvish_count_corpus_file_part(const char *corpus_prefix,
                                                               const char *vocabulary_path,
                                                               int32_t file_count,
                                                               int32_t last_file_items, int32_t file,
                                                               int32_t part, int32_t parts,
                                                               int32_t row_limit, int32_t column_limit,
                                                               int32_t vocabulary_count);

/* Readies rows 0 .. rows - 1, columns 0 .. columns - 1 of graph for the
 * graph jobs' counting, in their page policy (huge pages where the system
 * gives them). With clear 0 every cell keeps its count and the kernel
 * supplies the block's pages now. With clear not 0 the cells are set to 0:
 * the pages the process holds are written with zeros, and those it does not
 * hold (never touched, or swapped out) are given back to the kernel and
 * left for the passes to take as they count, so that clearing a fresh
 * process's block costs nothing. A worker that counts shares clears its
 * block with it before each share (its matrix may hold counts of an earlier
 * one); the host that adds the blocks up has its own block supplied while
 * the workers count, so that the sum goes into pages that are there. (A page
 * the host itself touches first, before any graph job, may stay a small
 * page, and a window pass over the matrix then takes half as long again.)
 *
 * Returns 0. Returns -1, with one line on standard error
 * "graph_korvish_prepare_counts: <reason>" and nothing touched, when the
 * block is not within the matrix (rows 0 to 6000, columns 0 to 12000). */
GRAPH_KORVISH_API int32_t graph_korvish_prepare_counts(int32_t rows, int32_t columns, int32_t clear);

/* Adds counts[i] to graph[rows[i]][columns[i]] for i = 0 .. n - 1, in order,
 * each cell stopping at 2147483647 as a graph job's cells do: the cell ends
 * as min(cell + counts[i], 2147483647), as that many of the job's own +1s
 * would leave it. Adding the blocks that graph_korvish_count_corpus_files
 * counted for shares of a job's files, each share from a matrix of zeros,
 * gives the job's own counts (a cell the host left negative aside, when one
 * share alone reaches the largest count there).
 *
 * Returns 0. Returns -1, with one line on standard error
 * "graph_korvish_add_counts: <reason>" and the matrix unchanged, when n is
 * negative, a pointer is NULL while n is above 0, or an entry lies outside
 * the matrix or has a negative count. */
GRAPH_KORVISH_API int32_t graph_korvish_add_counts(const int32_t *rows, const int32_t *columns,
                                                   const int64_t *counts, int64_t n);

/* The pieces a job's counting is cut into for `workers` worker processes
 * (1 when below), in the order the workers take them: files 0 ..
 * file_count - 1 whole, but for the last min(file_count, workers), which are
 * each cut into the same number of parts, 2 to 8 (about four pieces a
 * worker in that last stretch: the workers end within a part of a file of
 * each other, and a job of fewer files than workers keeps them all busy).
 * A file that is not a regular file (a FIFO reads only once) stays whole,
 * and so does every file of a job of more than 2147483647 pieces. Piece g
 * is part part[g] of parts[g] of corpus file file[g] (parts 1: the whole
 * file), as graph_korvish_count_corpus_file_part and
 * graph_korvish_share_count_part take them; the pieces of a job add up to
 * its counts.
 *
 * Fills pieces 0 .. min(pieces, capacity) - 1 and returns how many pieces
 * there are. Returns -1, with one line on standard error
 * "graph_korvish_job_pieces: <reason>", when corpus_prefix is NULL, a pointer
 * is NULL while capacity is above 0, or capacity is negative. */
GRAPH_KORVISH_API int64_t graph_korvish_job_pieces(const char *corpus_prefix, int32_t file_count, int32_t workers,
                                                   int32_t *file, int32_t *part, int32_t *parts,
                                                   int64_t capacity);

/* The share block: a block of the matrix's size that the library holds
 * beside graph, for a worker process that counts a share of a job and hands
 * the cells on. Its cells take 2 bytes instead of 4, and counts past 65535
 * are kept aside, so that a worker takes half the memory from the kernel
 * and half the cache lines that graph would need; every count is whole. It
 * starts empty, and graph_korvish_share_take empties it.
 *
 * Adds to the share block what graph_korvish_count_corpus_file_part adds to
 * graph for the same arguments (parts 1, part 0: the whole file); the
 * counts are not cut at 2147483647 here, graph_korvish_add_counts cuts
 * them. Returns 0, or -1 with one line on standard error
 * "graph_korvish_share_count_part: <reason>" for the same refusals and
 * failures, with the share block unchanged, or with part of the counts
 * added for a read that fails during the pass or memory running out. */
GRAPH_KORVISH_API int32_t graph_korvish_share_count_part(const char *corpus_prefix, const char *vocabulary_path,
                                                         int32_t file_count, int32_t last_file_items,
                                                         int32_t file, int32_t part, int32_t parts,
                                                         int32_t row_limit, int32_t column_limit,
                                                         int32_t vocabulary_count);

/* Moves up to capacity of the share block's counted cells into rows[i],
 * columns[i], counts[i] (i = 0 .. returned - 1), in row-major order, each
 * with its whole count (above 0), and sets them to 0 in the block; the next
 * call goes on after the last cell moved (a count in between starts the
 * walk again from the first cell, the cells moved already being 0). Returns
 * how many it moved; fewer than capacity once the block holds no more
 * counts. Adding what the calls gave with graph_korvish_add_counts adds the
 * share's counts to graph, cells stopping at 2147483647.
 *
 * Returns -1, with one line on standard error
 * "graph_korvish_share_take: <reason>" and nothing moved, when capacity is
 * negative, or a pointer is NULL while capacity is above 0. */
GRAPH_KORVISH_API int64_t graph_korvish_share_take(int32_t *rows, int32_t *columns, int64_t *counts,
                                                   int64_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* GRAPH_KORVISH_H */
