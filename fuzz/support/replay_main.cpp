// A plain main() for a fuzz target, so that the normal build (gcc, and the
// sanitized suite) replays the inputs that the clang build fuzzes from:
//
//   <target> [FILE | FOLDER]...
//
// feeds each file, or every file of a folder in name order, to
// LLVMFuzzerTestOneInput once. Without arguments it replays the target's
// folders named when it was built: its seeds (GK_FUZZ_SEEDS, which must
// hold inputs) and its saved regression inputs (GK_FUZZ_REGRESSIONS, which
// may be missing). A failed check aborts, as under libFuzzer; the input's
// name is printed before it runs.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// Each input in a buffer of exactly its size, as libFuzzer gives it, so that
// a read past its end is caught by the sanitizers.
bool replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return false;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto data = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), data.get());
  std::printf("%s (%zu bytes)\n", file.c_str(), bytes.size());
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(data.get(), bytes.size());
  return true;
}

// The files of a folder in name order, or the file itself.
std::vector<fs::path> inputs_of(const fs::path& path) {
  if (!fs::is_directory(path)) return {path};
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(path))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      const std::vector<fs::path> found = inputs_of(argv[i]);
      files.insert(files.end(), found.begin(), found.end());
    }
  } else {
    files = inputs_of(GK_FUZZ_SEEDS);
    if (!fs::is_directory(GK_FUZZ_SEEDS) || files.empty()) {
      std::fprintf(stderr, "no seeds in %s\n", GK_FUZZ_SEEDS);
      return 1;
    }
    if (fs::exists(GK_FUZZ_REGRESSIONS)) {  // none saved yet, otherwise
      const std::vector<fs::path> saved = inputs_of(GK_FUZZ_REGRESSIONS);
      files.insert(files.end(), saved.begin(), saved.end());
    }
  }
  for (const fs::path& file : files)
    if (!replay(file)) return 1;
  std::printf("%zu inputs replayed\n", files.size());
  return 0;
}
