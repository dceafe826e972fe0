"""The library's jobs: the three extractions, the two graph jobs, the
context table and the raster job, each a call under the lock whose failure
raises GraphKorvishError with the library's message and meaning."""

from __future__ import annotations

import ctypes
from collections.abc import Callable

from ._arguments import PathText, Text, _c_path, _c_text, _int32, _within
from ._base import LibraryBase
from ._lib import GRAPH_COLUMNS, GRAPH_ROWS, LOCK, ImageCounts, ImageReport


def _extraction_job(name: str, summary: str) -> Callable[..., int]:
    """A wrapper of one of the two extraction jobs that share their nine
    parameters."""

    def job(
        self: LibraryBase,
        db_name: Text,
        collection_name: Text,
        append_flag: int,
        uri_string: Text,
        stop_words_path: PathText,
        corpus_prefix: PathText,
        text_key: Text = "text",
        file_number: int = 0,
        token_count: int = 0,
    ) -> int:
        return self._job(
            name,
            _c_text(db_name),
            _c_text(collection_name),
            _int32("append_flag", append_flag),
            _c_text(uri_string),
            _c_path(stop_words_path),
            _c_path(corpus_prefix),
            _c_text(text_key),
            _int32("file_number", file_number),
            _int32("token_count", token_count),
        )

    job.__name__ = job.__qualname__ = name
    job.__doc__ = f"""{summary}

        Writes the clean tokens of the selected documents, stop words
        dropped, into the corpus files ``<corpus_prefix><n>.txt`` from
        n = file_number, moving to the next file after a file's 10,000,001st
        token item.

        Args:
            db_name, collection_name: the collection to read.
            append_flag: 0 empties the first file, any other value appends.
            uri_string: the MongoDB connection URI.
            stop_words_path: the comma-terminated stop-word list.
            corpus_prefix: the start of the corpus file names.
            text_key: the document field that holds the text.
            file_number: the number of the first corpus file.
            token_count: the token items already in that file.

        Returns:
            The token count of the last corpus file written.

        Raises:
            GraphKorvishError: result -1 (the URI cannot be parsed), -2 (the
                stop-word list or a corpus file could not be used), or the
                count when the cursor failed on the way; ``message`` holds
                the library's lines.
            OverflowError: an integer does not fit 32 signed bits.
            TypeError, ValueError: a text is not str/bytes or holds a NUL.
        """
    return job



class Jobs(LibraryBase):
    """The extraction, graph, context and raster jobs (see Library)."""

    # Extraction jobs

    text_extract_main_handler = _extraction_job(
        "text_extract_main_handler",
        'Text documents not yet in a graph (graph_status "false", content_type "text"), by doc_ID, into '
        "corpus files with document and block markers.",
    )

    def text_extract_one_doc_handler(
        self,
        db_name: Text,
        collection_name: Text,
        uri_string: Text,
        stop_words_path: PathText,
        corpus_prefix: PathText,
        text_key: Text = "text",
    ) -> int:
        """Text documents with doc_ID > 0 into one corpus without markers:
        ``<prefix>bow.txt``, then ``<prefix>1.txt``, ...; every file is
        headed by the item ``test``.

        Args:
            db_name, collection_name: the collection to read.
            uri_string: the MongoDB connection URI.
            stop_words_path: the comma-terminated stop-word list.
            corpus_prefix: the start of the corpus file names.
            text_key: the document field that holds the text.

        Returns:
            The token count of the last corpus file written.

        Raises:
            GraphKorvishError: as for text_extract_main_handler.
            TypeError, ValueError: a text is not str/bytes or holds a NUL.
        """
        return self._job(
            "text_extract_one_doc_handler",
            _c_text(db_name),
            _c_text(collection_name),
            _c_text(uri_string),
            _c_path(stop_words_path),
            _c_path(corpus_prefix),
            _c_text(text_key),
        )

    text_extract_main_handler_old_copy_works = _extraction_job(
        "text_extract_main_handler_old_copy_works",
        'The legacy extraction: documents with initialization_status "false", by doc_ID; append_flag is '
        "also the start document number, whose marker comes first; block markers from vorn_ID.",
    )


    # Co-occurrence graph

    def graph_builder(
        self,
        corpus_prefix: PathText,
        vocabulary_path: PathText,
        file_count: int,
        last_file_items: int,
        row_limit: int,
        column_limit: int,
        vocabulary_count: int,
        graph_path: PathText,
    ) -> None:
        """Counts co-occurrences over numbered corpus files into the matrix
        and writes the graph file.

        Reads the first vocabulary_count words of the vocabulary file, adds
        to ``graph`` how often each word stands within three items of
        another over ``<corpus_prefix>0.txt`` .. (file_count files), and
        writes one line per word 0 .. row_limit - 2:
        ``word,<START>,neighbour,count,...,<END>`` listing the first 200 of
        columns 0 .. column_limit - 2 whose count is above 4, largest first.

        Args:
            corpus_prefix: the corpus files' prefix.
            vocabulary_path: the vocabulary file.
            file_count: how many corpus files.
            last_file_items: the item limit of the last file (10,000,000:
                the whole file).
            row_limit: centres counted are words 0 .. row_limit - 1 (0 to
                6,000, the matrix's rows).
            column_limit: words looked up are 0 .. column_limit - 1 (0 to
                12,000, the matrix's columns).
            vocabulary_count: words read from the vocabulary file.
            graph_path: the graph file to write (beside it, then renamed).

        Raises:
            ValueError: row_limit or column_limit is out of the matrix's
                range (the library would cut it silently).
            GraphKorvishError: result -1: an input could not be read or the
                graph file written (nothing counted, an earlier graph file
                kept); ``message`` names the file and the reason.
            OverflowError: an integer does not fit 32 signed bits.
        """
        self._job(
            "graph_builder",
            None,
            None,
            _c_path(corpus_prefix),
            _c_path(vocabulary_path),
            _int32("file_count", file_count),
            _int32("last_file_items", last_file_items),
            _within("row_limit", row_limit, 0, GRAPH_ROWS, "the matrix's rows"),
            _within("column_limit", column_limit, 0, GRAPH_COLUMNS, "the matrix's columns"),
            _int32("vocabulary_count", vocabulary_count),
            _c_path(graph_path),
        )

    def graph_builder_old_works(
        self,
        corpus_path: PathText,
        vocabulary_path: PathText,
        item_count: int,
        row_limit: int,
        column_limit: int,
        vocabulary_count: int,
        graph_path: PathText,
    ) -> None:
        """graph_builder over the one corpus file corpus_path, named in full,
        read up to item_count items (capped at 10,000,000).

        Raises:
            ValueError, GraphKorvishError, OverflowError: as for
                graph_builder.
        """
        self._job(
            "graph_builder_old_works",
            None,
            None,
            _c_path(corpus_path),
            _c_path(vocabulary_path),
            0,  # not read
            _int32("item_count", item_count),
            _within("row_limit", row_limit, 0, GRAPH_ROWS, "the matrix's rows"),
            _within("column_limit", column_limit, 0, GRAPH_COLUMNS, "the matrix's columns"),
            _int32("vocabulary_count", vocabulary_count),
            _c_path(graph_path),
        )


    # Context table

    def bow_context_table_main(
        self, account_name: Text, library_name: Text, word_count: int, vocabulary_count: int
    ) -> int:
        """Writes the context table bg.txt of one library.

        Reads most_common_words.txt and bow0.txt in
        ``<base>accounts/main_accounts/<account>/<library>/datasets/ds1_core/``
        (the base folder is fixed when the library is built) and writes
        bg.txt there, in the graph file line form.

        Args:
            account_name, library_name: plain folder names.
            word_count: sample items to read (at most BOW_MAX, 10,000,000).
            vocabulary_count: vocabulary words to take: one line each.

        Returns:
            The sample items used: min(word_count, BOW_MAX, 10,000,000).

        Raises:
            GraphKorvishError: result -1: a refused name, or a file that could
                not be read or written (bg.txt left as it was).
            ValueError: word_count or BOW_MAX is -1, which would make success
                read as failure.
            OverflowError: an integer does not fit 32 signed bits.
        """
        word_count = _int32("word_count", word_count)
        vocabulary_count = _int32("vocabulary_count", vocabulary_count)
        with LOCK:
            # The job's result on success is that minimum; -1 there would
            # read as its failure result.
            if min(word_count, self.BOW_MAX, 10_000_000) == -1:
                raise ValueError("word_count or BOW_MAX of -1 makes success look like failure")
            return self._job(
                "bow_context_table_main", _c_text(account_name), _c_text(library_name), word_count, vocabulary_count
            )


    # Raster images

    def bulk_image_handler(
        self,
        db_name: Text,
        collection_name: Text,
        uri_string: Text,
        image_folder: PathText,
        cx_threshold: int = 0,
        cy_threshold: int = 0,
    ) -> None:
        """Converts the raw raster files named by the collection's image
        documents into PNG files beside them, and updates the documents.

        Args:
            db_name, collection_name: the collection of image documents.
            uri_string: the MongoDB connection URI.
            image_folder: a plain prefix of the raster and PNG paths (end a
                folder with '/').
            cx_threshold, cy_threshold: convert only images of more rows,
                and more pixels a row, than these.

        Raises:
            GraphKorvishError: result 1, the URI cannot be parsed (or a
                failure the library reports on the way).
            OverflowError: an integer does not fit 32 signed bits.
        """
        self._job(
            "bulk_image_handler",
            _c_text(db_name),
            _c_text(collection_name),
            _c_text(uri_string),
            _c_path(image_folder),
            _int32("cx_threshold", cx_threshold),
            _int32("cy_threshold", cy_threshold),
        )

    def last_image_counts(self) -> dict[str, int]:
        """What the last bulk_image_handler call did with the image
        documents it read: {"documents", "converted", "update_failed",
        "not_a_raster", "below_threshold", "missing", "wrong_size",
        "not_written", "refused"} (the fields after "converted" say why a
        document was left alone or refused). All 0 before the first call."""
        counts = ImageCounts()
        with LOCK:
            self._fn.graph_korvish_last_image_counts(ctypes.byref(counts))
        return {name: getattr(counts, name) for name, _ in ImageCounts._fields_}

    def last_image_report(self) -> dict[str, int]:
        """Every outcome of the last bulk_image_handler call apart, as
        graph_korvish_image_report says: documents, converted,
        update_failed, changed (the document changed after it was read),
        not_a_raster, below_threshold, missing, wrong_size, not_written,
        refused, failed (a reason of the machine: disk full, descriptors,
        memory), update_unanswered and not_done (after a stall; -1 when not
        known). All 0 before the first call."""
        report = ImageReport()
        with LOCK:
            self._fn.graph_korvish_last_image_report(ctypes.byref(report))
        return {name: getattr(report, name) for name, _ in ImageReport._fields_}
