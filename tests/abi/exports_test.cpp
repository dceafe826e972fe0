/*
 * Holds the built library to its public header in both directions. One side is the header's text,
 * searched for its export marks; the other is the library's dynamic symbol table, listed with nm
 * or queried through dlopen and dlsym. The two name tests together demand equal sets, and the
 * remaining tests pin table sizes, one starting value and the version. Tests that load the library
 * open it by path and close it at their end.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "graph_korvish.h"

namespace {

// Every name the public header marks for export.
std::set<std::string> header_names() {
  std::ifstream in(GK_HEADER);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The mark must start a line, so its own #define does not match. The lazy run stops at the first
  // identifier followed by '(', '[' or ';': in "int f(int x)" that is f, as "int" is followed by
  // another word.
  std::regex decl(R"(\nGRAPH_KORVISH_API\s+[^;(#]*?\b([A-Za-z_]\w*)\s*[(\[;])");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

std::set<std::string> exported_names() {
  // Only defined dynamic symbols count; what the library imports from others is left out.
  std::string cmd = std::string("nm -D --defined-only '") + GK_LIBRARY + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[4096];
  while (pipe && std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string addr, type, name;
    if (fields >> addr >> type >> name) names.insert(name);
  }
  // Without this check a failing nm would give an empty set, and NothingElseIsExported would pass
  // having compared nothing.
  if (pipe) EXPECT_EQ(pclose(pipe), 0);
  return names;
}

TEST(Exports, HeaderNamesResolveByName) {
  auto names = header_names();
  // The parse itself must see functions and tables alike.
  ASSERT_TRUE(names.count("text_clean") && names.count("my_tokens") && names.count("setRGB"));
  // RTLD_NOW binds functions at load, so an unresolved one fails here and not at its first call.
  void* lib = dlopen(GK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const auto& name : names) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
  dlclose(lib);
}

TEST(Exports, NothingElseIsExported) {
  auto header = header_names();
  // A sanitized build also exports AddressSanitizer's one-definition marker
  // of each exported table; a marker of anything else is still an error.
  const std::string odr_marker = "__odr_asan.";
  for (const auto& name : exported_names()) {
    // For "__odr_asan.my_tokens" the rest after the prefix is "my_tokens", which must itself be a
    // header name.
    bool marker_of_header_name =
        name.starts_with(odr_marker) && header.count(name.substr(odr_marker.size()));
    EXPECT_TRUE(header.count(name) || marker_of_header_name) << "exported but not in the header: " << name;
  }
}

TEST(Exports, TablesHaveTheirSizes) {
  void* lib = dlopen(GK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  struct Table {
    const char* name;
    std::size_t bytes;
  };
  for (Table t : {Table{"my_tokens", 10000 * 100}, Table{"stop_words", 2000 * 100},
                  Table{"graph", 6000 * 12000 * 4},
                  Table{"BOW_MAX", 4}, Table{"bow", std::size_t{10000000} * 50},
                  Table{"context_table", 999996 * sizeof(char*)}}) {
    Dl_info info;
    ElfW(Sym)* sym = nullptr;
    void* addr = dlsym(lib, t.name);
    ASSERT_NE(addr, nullptr) << t.name;
    // dlsym gives only an address; the size stands in the symbol's ELF entry, which RTLD_DL_SYMENT
    // makes dladdr1 return through sym.
    ASSERT_NE(dladdr1(addr, &info, reinterpret_cast<void**>(&sym), RTLD_DL_SYMENT), 0);
    EXPECT_EQ(sym->st_size, t.bytes) << t.name;
  }
  dlclose(lib);
}

TEST(Exports, BowMaxStartsAtTenMillion) {
  void* lib = dlopen(GK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto* bow_max = static_cast<const int32_t*>(dlsym(lib, "BOW_MAX"));
  ASSERT_NE(bow_max, nullptr);
  EXPECT_EQ(*bow_max, 10000000);
  dlclose(lib);
}

// The loaded library names the version its header says: hosts compare
// graph_korvish_version() with the header they were built against.
TEST(Exports, VersionOfTheLoadedLibraryIsTheHeaders) {
  void* lib = dlopen(GK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto* version = reinterpret_cast<int (*)()>(dlsym(lib, "graph_korvish_version"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), GRAPH_KORVISH_VERSION_NUMBER);
  // Version 1.2.3 packs to 10203, so minor and patch need to stay below 100 for numbers to order
  // as versions do.
  EXPECT_EQ(GRAPH_KORVISH_VERSION_NUMBER,
            GRAPH_KORVISH_VERSION_MAJOR * 10000 + GRAPH_KORVISH_VERSION_MINOR * 100 + GRAPH_KORVISH_VERSION_PATCH);
  // The build took its version from the same macros.
  EXPECT_STREQ(GK_PROJECT_VERSION, (std::to_string(GRAPH_KORVISH_VERSION_MAJOR) + "." +
                                    std::to_string(GRAPH_KORVISH_VERSION_MINOR) + "." +
                                    std::to_string(GRAPH_KORVISH_VERSION_PATCH))
                                       .c_str());
  dlclose(lib);
}

}  // namespace
