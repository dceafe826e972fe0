#include "report/page.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frame/cli.h"
#include "frame/progress.h"
#include "frame/tool_output.h"
#include "jobs/associations.h"
#include "jobs/graph_input.h"
#include "jobs/list_file.h"
#include "pictures/markup.h"
#include "report/assets.h"

namespace fs = std::filesystem;

namespace gk::cli {

namespace {

// --- the data block ------------------------------------------------------------------

// Every word the page names, each once; indices are what the lines hold.
class WordTable {
 public:
  std::uint64_t index(const std::string& word) {
    auto [it, added] = index_.try_emplace(word, words_.size());
    if (added) words_.push_back(word);
    return it->second;
  }
  std::size_t size() const { return words_.size(); }
  const std::vector<std::string>& words() const { return words_; }

 private:
  std::vector<std::string> words_;
  std::unordered_map<std::string, std::uint64_t> index_;
};

// Unsigned LEB128: small numbers, which most words and counts are, take a byte.
void put_number(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>(0x80 | (v & 0x7F));
    v >>= 7;
  }
  out += static_cast<char>(v);
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
             static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

struct EncodedLines {
  std::string bytes;  // the pairs of each line: neighbour and count
  std::string index;  // JSON numbers: for each line its word, where its pairs start, how many
  std::size_t lines = 0;
  std::unordered_set<std::uint64_t> rows;  // the words of the lines
  std::int64_t largest = 0;
  std::string largest_pair;  // "word, neighbour" of the largest count
};

// A graph-file-form file as the page reads it (see report.js): the pairs of
// each line, word and count, as numbers, and an index of the lines, so that
// the page finds a line without reading those before it.
EncodedLines encode_lines(const InputFile& input, WordTable& words) {
  EncodedLines out;
  graph::GraphFileReader reader = open_graph_file(input);
  std::string word;
  WordCount n;
  while (reader.next_row(word)) {
    ++out.lines;
    std::uint64_t row = words.index(word);
    out.rows.insert(row);
    const std::size_t start = out.bytes.size();
    std::size_t pairs = 0;
    for (; reader.next_pair(n.word, n.count); ++pairs) {
      put_number(out.bytes, words.index(n.word));
      put_number(out.bytes, static_cast<std::uint64_t>(std::max<std::int64_t>(0, n.count)));
      if (n.count > out.largest) {
        out.largest = n.count;
        out.largest_pair = word + ", " + n.word;
      }
    }
    out.index += (out.index.empty() ? "" : ",") + std::to_string(row) + "," + std::to_string(start) + "," +
                 std::to_string(pairs);
  }
  return out;
}

// --- the page ------------------------------------------------------------------------

std::string file_row(std::string_view what, const std::string& path, const std::string& detail) {
  // The path as the command line gave it: the page may be read on another
  // machine, where this one's folders mean nothing.
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return "<tr><th>" + std::string(what) + "</th><td><code>" + xml_escaped(path) +
         "</code></td><td>" + (ec ? std::string() : human_bytes(size)) + "</td><td>" +
         xml_escaped(detail) + "</td></tr>\n";
}

std::string utc_now() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
  return text;
}

// Replaces each {{NAME}} of the template in one pass, so that no inserted
// text is itself searched for names.
std::string fill(std::string_view page,
                 const std::vector<std::pair<std::string_view, std::string_view>>& values) {
  std::string out;
  while (true) {
    std::size_t open = page.find("{{");
    if (open == std::string_view::npos) break;
    std::size_t close = page.find("}}", open);
    if (close == std::string_view::npos) break;
    std::string_view name = page.substr(open + 2, close - open - 2);
    out.append(page.substr(0, open));
    bool known = false;
    for (const auto& [key, value] : values)
      if (key == name) {
        out.append(value);
        known = true;
        break;
      }
    if (!known) out.append(page.substr(open, close + 2 - open));
    page.remove_prefix(close + 2);
  }
  out.append(page);
  return out;
}

// A script element ends at the first "</script" in it, whatever the script
// meant by it; "<\/script" means the same inside a string or a regular
// expression, the only places a script can hold it.
std::string inline_script(std::string_view script) {
  std::string out;
  for (std::size_t i = 0; i < script.size(); ++i) {
    out += script[i];
    if (script[i] == '<' && i + 7 < script.size() && script[i + 1] == '/') {
      std::string tag(script.substr(i + 2, 6));
      for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (tag == "script") out += '\\';
    }
  }
  return out;
}

std::string shell_quoted(std::string_view arg) {
  bool plain = !arg.empty();
  for (char c : arg)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::string_view("@%+=:,./_-").find(c) != std::string_view::npos))
      plain = false;
  if (plain) return std::string(arg);
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string this_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    std::string_view arg(all.data() + start, end - start);
    if (start == 0) arg = arg.substr(arg.rfind('/') + 1);  // the tool by its name
    out += (out.empty() ? "" : " ") + shell_quoted(arg);
    start = end + 1;
  }
  return out;
}

std::string report_html(const ReportSources& sources, ReportFacts* facts) {
  WordTable words;
  std::size_t vocabulary_words = 0;
  if (!sources.vocabulary.empty()) {
    for (const auto& w : read_word_list(sources.vocabulary, SIZE_MAX)) words.index(w);
    vocabulary_words = words.size();
  }
  // Each read once: the page reads the graph file twice (its lines, its
  // heat map), which a pipe would give only the first time.
  const InputFile graph_file = graph_input(sources.graph);
  EncodedLines graph = encode_lines(graph_file, words);
  if (graph.lines == 0) throw Failure(sources.graph + ": no lines to report");
  std::optional<EncodedLines> context;
  if (!sources.context.empty()) context = encode_lines(graph_input(sources.context), words);

  // The heat map of the first words, which a vocabulary from vocab makes the
  // most frequent. Its cells are plain squares: the page shows their counts
  // on hover, from the block in the data, which keeps the page light.
  CountBlock block = ordered(block_from_graph_file(graph_file, sources.heatmap_words), sources.order);
  HeatmapStyle style;
  style.cell = 14;
  style.cell_tooltips = false;
  style.title = heatmap_title(sources.graph, "", block.rows.size(), sources.order);
  HeatmapLayout layout;
  std::string heatmap = heatmap_svg(block, style, &layout);
  heatmap.insert(heatmap.find("<svg ") + 5, "id=\"gk-heatmap\" ");
  std::string heatmap_note = "the first " + std::to_string(block.rows.size()) +
                             " words against each other; hover over a cell for its count, click it "
                             "for its row's word";

  std::string data = "{\"vocabularyWords\":" + std::to_string(vocabulary_words) + ",\"words\":[";
  for (std::size_t i = 0; i < words.size(); ++i)
    data += (i ? "," : "") + json_string(words.words()[i]);
  // The marginals of the graph file's block for the page's PPMI: m(w) of
  // every word the page names (0 without a line), and N.
  const graph::Marginals marginals = marginals_of_graph_file(sources.graph);
  data += "],\"marginals\":[";
  for (std::size_t i = 0; i < words.size(); ++i) data += (i ? "," : "") + std::to_string(marginals.at(words.words()[i]));
  data += "],\"total\":" + std::to_string(marginals.total);
  data += ",\"graphIndex\":[" + graph.index + "],\"contextIndex\":" +
          (context ? "[" + context->index + "]" : std::string("null"));
  data += ",\"heatmap\":{\"x\":" + std::to_string(static_cast<long>(layout.cells.x)) +
          ",\"y\":" + std::to_string(static_cast<long>(layout.cells.y)) +
          ",\"cell\":" + std::to_string(style.cell) + ",\"words\":[";
  for (std::size_t i = 0; i < block.rows.size(); ++i)
    data += (i ? "," : "") + std::to_string(words.index(block.rows[i]));
  data += "],\"counts\":[";
  for (std::size_t i = 0; i < block.counts.size(); ++i)
    data += (i ? "," : "") + std::to_string(block.counts[i]);
  data += "]}}";
  // The lines stand apart from the JSON, as the text of template elements
  // (base64 holds nothing that markup would read): a browser takes them in
  // far faster so than as a JSON string or a script's text.
  const std::string graph_lines = base64(graph.bytes);
  const std::string context_lines = context ? base64(context->bytes) : std::string();


  // The vocabulary's size: the vocabulary file's words, else the graph
  // file's row words. The page searches those and any row word of either
  // file besides (words past the vocabulary have numbers from V on).
  const std::size_t vocabulary_size = sources.vocabulary.empty() ? graph.rows.size() : vocabulary_words;
  std::unordered_set<std::uint64_t> searchable(graph.rows);
  if (context) searchable.insert(context->rows.begin(), context->rows.end());
  const std::size_t searchable_words =
      vocabulary_words + static_cast<std::size_t>(std::count_if(searchable.begin(), searchable.end(), [&](std::uint64_t w) {
        return w >= vocabulary_words;
      }));

  std::string summary = "<table class=\"summary\">\n";
  summary += file_row("graph file", sources.graph, group_digits(static_cast<std::int64_t>(graph.lines)) + " lines");
  if (!sources.vocabulary.empty())
    summary += file_row("vocabulary", sources.vocabulary,
                        group_digits(static_cast<std::int64_t>(vocabulary_words)) + " words");
  if (context)
    summary += file_row("context table", sources.context,
                        group_digits(static_cast<std::int64_t>(context->lines)) + " lines");
  summary += "<tr><th>vocabulary size</th><td colspan=\"3\">" +
             group_digits(static_cast<std::int64_t>(vocabulary_size)) +
             (sources.vocabulary.empty() ? " words (the graph file's row words)" : " words") +
             "</td></tr>\n";
  summary += "<tr><th>largest count</th><td colspan=\"3\">" + group_digits(graph.largest) +
             (graph.largest_pair.empty() ? "" : " (" + xml_escaped(graph.largest_pair) + ")") +
             "</td></tr>\n";
  summary += "<tr><th>made</th><td colspan=\"3\">" + utc_now() + "</td></tr>\n</table>\n";
  summary += "<pre class=\"command\">" + xml_escaped(sources.command) + "</pre>\n";

  // All in ASCII (see ascii_markup): markup with character references,
  // scripts with escapes, the data with JSON's.
  const std::string title = ascii_markup(xml_escaped(fs::path(sources.graph).filename().string()));
  std::string page = fill(ascii_markup(report_assets::kPage),
                          {
                              {"TITLE", title},
                              {"STYLE", report_assets::kStyle},  // ASCII as written
                              {"HEATMAP", ascii_markup(heatmap)},
                              {"HEATMAP_NOTE", ascii_markup(xml_escaped(heatmap_note))},
                              {"SUMMARY", ascii_markup(summary)},
                              {"VERSION", GK_VERSION},
                              {"D3_VERSIONS", GK_D3_VERSIONS},
                              {"D3_LICENCE", ascii_markup(report_assets::kD3Licence)},
                              {"D3", inline_script(ascii_script(report_assets::kD3))},
                              {"DATA", data},
                              {"GRAPH_LINES", graph_lines},
                              {"CONTEXT_LINES", context_lines},
                              {"SCRIPT", inline_script(ascii_script(report_assets::kScript))},
                          });
  if (facts) {
    facts->graph_lines = graph.lines;
    facts->context_lines = context ? context->lines : 0;
    facts->words = searchable_words;
    facts->largest = graph.largest;
    facts->bytes = page.size();
  }
  return page;
}

ReportFacts write_report(const ReportSources& sources, const std::string& path) {
  ReportFacts facts;
  std::string page = report_html(sources, &facts);
  write_text_file(path, page);
  return facts;
}

}  // namespace gk::cli
