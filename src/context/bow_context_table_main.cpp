// The exported context table job, on the base folder fixed at build time
// (base_folder.cpp).

#include "context/context_job.h"
#include "graph_korvish.h"

extern "C" int32_t bow_context_table_main(const char* account_name, const char* library_name,
                                          int32_t word_count, int32_t vocabulary_count) {
  return gk::context::build_context_table(graph_korvish_base_folder(), account_name, library_name, word_count,
                                          vocabulary_count);
}
