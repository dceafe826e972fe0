#pragma once
// The token items of one text, as the extraction jobs write them: every
// clean token of the text that is no stop word, in order. One inline
// function, so that the benchmark times the very loop the jobs run.

#include <string_view>

#include "extract/corpus_writer.h"
#include "text/stop_words.h"
#include "text/token_pipeline.h"

namespace gk::extract {

// The text is read in place: for_each_clean_piece does not modify it, so it
// gives the tokens that tokenizer would give a copy, all of them. Whether a
// piece is a kept word is unpredictable, so no branch depends on it: every
// piece is looked up and stored, and only a kept one counts.
inline void write_token_items(std::string_view text, const text::StopSet& stops, CorpusWriter& writer) {
  const auto kept = [&](const text::CleanToken& piece) { return !stops.passes_over(piece); };
  if (char* out = writer.room_for_text(text.size())) {
    // The usual case: where the next item goes stays in a register.
    int64_t tokens = 0;
    text::for_each_clean_piece(text, [&](const text::CleanToken& token) {
      const bool keep = kept(token);
      out = CorpusWriter::put_token_if(out, token, keep);
      tokens += keep;
    });
    writer.text_written(out, tokens);
    return;
  }
  // A text longer than the buffer, or one that may pass the roll-over.
  text::for_each_clean_piece(text, [&](const text::CleanToken& token) { writer.token_if(token, kept(token)); });
}

}  // namespace gk::extract
