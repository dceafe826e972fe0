#include "reference/graph_file_form.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace gk::reference {
namespace {

void split_fields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  for (std::size_t from = 0;;) {
    const std::size_t comma = line.find(',', from);
    fields.push_back(line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (comma == std::string_view::npos) return;
    from = comma + 1;
  }
}

// A count as the jobs write it: "%d" of a value above the threshold.
bool parse_count(std::string_view text, long long& count) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  std::from_chars(text.data(), text.data() + text.size(), count);
  return true;
}

std::string malformed(const char* why, std::string_view line) {
  return "malformed graph file: " + std::string(why) + ": " + std::string(line);
}

}  // namespace

std::string canonical_graph_file(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::vector<std::string_view> fields;
  std::vector<std::pair<long long, std::string_view>> pairs;  // (count, word)
  if (!text.empty() && text.back() != '\n')
    return malformed("last line without its line feed", text.substr(text.rfind('\n') + 1));
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = text.find('\n', from);
    const std::string_view line = text.substr(from, end - from);
    from = end + 1;

    split_fields(line, fields);
    if (fields.size() < 3 || fields[1] != "<START>" || fields.back() != "<END>")
      return malformed("no <START> or <END>", line);
    if (fields.size() % 2 == 0) return malformed("a neighbour without a count", line);
    pairs.clear();
    for (std::size_t i = 2; i + 1 < fields.size(); i += 2) {
      long long count = 0;
      if (!parse_count(fields[i + 1], count)) return malformed("a count that is no number", line);
      if (!pairs.empty() && pairs.back().first < count) return malformed("counts rise", line);
      pairs.emplace_back(count, fields[i]);
    }
    // Counts never rise, so sorting by (count falling, word) only reorders
    // the runs of equal counts.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    out.append(fields[0]).append(",<START>,");
    for (const auto& [count, word] : pairs) out.append(word).append(",").append(std::to_string(count)).append(",");
    out.append("<END>\n");
  }
  return out;
}

bool is_graph_file(std::string_view canonical) { return canonical.empty() || canonical.back() == '\n'; }

}  // namespace gk::reference
