#pragma once
// The token items of one text, as the extraction jobs write them: every
// clean token of the text that is no stop word, in order. One inline
// function, so that the benchmark times the very loop the jobs run.

#include <string_view>

#include "extract/corpus_writer.h"
#include "text/stop_words.h"
#include "text/token_pipeline.h"

namespace gk::extract {

// The text is read in place: for_each_token does not modify it, so it gives
// the tokens that tokenizer would give a copy, all of them.
inline void write_token_items(std::string_view text, const text::StopSet& stops, CorpusWriter& writer) {
  text::for_each_token(text, [&](const text::CleanToken& token) {
    if (!stops.passes_over(token)) writer.token(token);
  });
}

}  // namespace gk::extract
