#pragma once
// Running the project's scripts from benchmarks (test server, sample data).

#include <cstdio>
#include <string>

namespace gk::bench {

// Standard output of a shell command, trailing blanks and line breaks cut;
// empty when the command fails.
inline std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) out.clear();
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace gk::bench
