// gk-load-sample URI DB COLLECTION SAMPLE_DIR [MAX_FILES]
// Puts the Brown corpus sample into a collection, one document per paragraph.

#include <mongoc/mongoc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sample_loader.h"

// Exits with 2 for a wrong number of arguments, 1 when the load failed and 0 when it succeeded.
int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: %s URI DB COLLECTION SAMPLE_DIR [MAX_FILES]\n"
                 "  SAMPLE_DIR: scripts/fetch-sample.sh --print-dir\n",
                 argv[0]);
    return 2;
  }
  // Without the fifth argument this is 0, which load_sample takes as every file; text that does
  // not begin with a number also gives 0.
  std::size_t max_files = argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 0;
  gk::tools::SampleLoad loaded;
  std::string error;
  bool ok = gk::tools::load_sample(argv[1], argv[2], argv[3], argv[4], max_files, &loaded, &error);
  if (ok)
    std::printf("loaded %lld documents from %lld files into %s.%s\n",
                static_cast<long long>(loaded.documents), static_cast<long long>(loaded.files),
                argv[2], argv[3]);
  else
    std::fprintf(stderr, "gk-load-sample: %s\n", error.c_str());
  // Comes last because load_sample's driver handles must be gone by now; they are, as they end
  // with its scope.
  mongoc_cleanup();
  return ok ? 0 : 1;
}
