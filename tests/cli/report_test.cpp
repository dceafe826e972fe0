// The HTML report as the tool writes it: what the page holds, that it
// fetches nothing, and its failures. What a browser makes of it is tested in
// tests/browser.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "frame/cli.h"
#include "report/page.h"
#include "run_tool.h"
#include "support/temp_dir.h"

namespace {

using gk::testing::read_file;
using gk::testing::run_tool;
using gk::testing::TempDir;
using gk::testing::write_file;

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  std::size_t start = text.find(open);
  if (start == std::string::npos) return {};
  start += open.size();
  return text.substr(start, text.find(close, start) - start);
}

// The page's lines decoded the way its script reads them: the JSON data
// block's words and index (per line its word, where its pairs start, how
// many), and the pairs as base64 of LEB128 numbers.
struct Decoded {
  std::vector<std::string> words;
  std::string lines;  // back in graph file form
};

std::string unbase64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int have = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<std::uint32_t>(digits.find(c));
    have += 6;
    if (have >= 8) {
      have -= 8;
      out += static_cast<char>((bits >> have) & 0xFF);
    }
  }
  return out;
}

Decoded decode(const std::string& page, const std::string& key) {
  std::string data = between(page, "<script type=\"application/json\" id=\"gk-data\">", "</script>");
  Decoded out;
  std::string list = between(data, "\"words\":[", "]");
  std::regex word("\"([^\"]*)\"");
  for (std::sregex_iterator it(list.begin(), list.end(), word), end; it != end; ++it)
    out.words.push_back((*it)[1]);
  std::string bytes =
      unbase64(between(page, "<template id=\"gk-" + key + "\">", "</template>"));
  std::vector<std::uint64_t> index;
  std::string numbers = between(data, "\"" + key + "Index\":[", "]");
  std::regex number("[0-9]+");
  for (std::sregex_iterator it(numbers.begin(), numbers.end(), number), end; it != end; ++it)
    index.push_back(std::stoull((*it)[0]));
  std::size_t at = 0;
  auto next = [&] {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      auto b = static_cast<unsigned char>(bytes.at(at++));
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
  };
  for (std::size_t i = 0; i + 2 < index.size(); i += 3) {
    out.lines += out.words.at(index[i]) + ",<START>,";
    EXPECT_EQ(at, index[i + 1]) << "the pairs of line " << i / 3 << " start where the last ended";
    at = index[i + 1];
    for (auto n = index[i + 2]; n > 0; --n) {
      out.lines += out.words.at(next()) + ",";
      out.lines += std::to_string(next()) + ",";
    }
    out.lines += "<END>\n";
  }
  return out;
}

TEST(Report, DataBlockHoldsEveryLineOfTheFilesAsTheyAre) {
  TempDir dir;
  // 300 words, so that word numbers take two bytes; counts up to 2^40.
  std::string graph, vocabulary;
  for (int i = 0; i < 300; ++i) {
    vocabulary += "w" + std::to_string(i) + ",";
    graph += "w" + std::to_string(i) + ",<START>,";
    for (int j : {(i + 1) % 300, (i + 7) % 300, (i * 13 + 5) % 300})
      graph += "w" + std::to_string(j) + "," + std::to_string((std::int64_t{1} << (i % 41)) + 4) + ",";
    graph += "<END>\n";
  }
  graph += "w5,<START>,w6,99,<END>\n";  // a second line of w5: kept, the page takes the first
  graph += "outside,<START>,<END>\n";      // a row word the vocabulary lacks
  const std::string context = "w1,<START>,sample,3,w2,2,<END>\n";
  write_file(dir / "g.txt", graph);
  write_file(dir / "v.txt", vocabulary);
  write_file(dir / "bg.txt", context);

  gk::cli::ReportFacts facts;
  std::string page = gk::cli::report_html(
      {.graph = dir / "g.txt", .vocabulary = dir / "v.txt", .context = dir / "bg.txt"}, &facts);
  EXPECT_EQ(decode(page, "graph").lines, graph);
  Decoded table = decode(page, "context");
  EXPECT_EQ(table.lines, context);
  // The vocabulary comes first, in its order: the page searches it so.
  EXPECT_EQ(table.words[0], "w0");
  EXPECT_EQ(table.words[299], "w299");
  EXPECT_NE(page.find("{\"vocabularyWords\":300,"), std::string::npos);
  EXPECT_EQ(facts.graph_lines, 302u);
  EXPECT_EQ(facts.context_lines, 1u);
  EXPECT_EQ(facts.words, 301u);  // the vocabulary, and "outside"
  EXPECT_EQ(facts.largest, (std::int64_t{1} << 40) + 4);
  EXPECT_EQ(facts.bytes, page.size());
}

TEST(Report, PageHasTheSummaryAndTheLabelledHeatMap) {
  TempDir dir;
  write_file(dir / "g.txt",
             "jury,<START>,grand,9,trial,5,<END>\ngrand,<START>,jury,9,<END>\n"
             "trial,<START>,jury,5,<END>\n");
  std::string page = gk::cli::report_html(
      {.graph = dir / "g.txt", .heatmap_words = 2, .command = "graph-korvish report --graph g.txt"});
  EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
  // All ASCII, characters past it as references, which browsers read faster.
  EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](char c) { return (c & 0x80) == 0; }));
  EXPECT_NE(page.find("<title>g.txt &#183; graph-korvish report</title>"), std::string::npos);
  std::string summary = between(page, "<table class=\"summary\">", "</table>");
  EXPECT_NE(summary.find("<code>" + (dir / "g.txt") + "</code>"), std::string::npos) << summary;
  EXPECT_NE(summary.find("3 lines"), std::string::npos) << summary;
  EXPECT_NE(summary.find("3 words (the graph file's row words)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("<th>largest count</th><td colspan=\"3\">9 (jury, grand)</td>"),
            std::string::npos)
      << summary;
  EXPECT_NE(page.find("<pre class=\"command\">graph-korvish report --graph g.txt</pre>"),
            std::string::npos);
  // The heat map of the first two words, inline.
  std::string svg = between(page, "<div class=\"heatmap\">", "</div>");
  EXPECT_NE(svg.find(">g.txt: words 1&#8211;2 against 1&#8211;2, vocabulary order</text>"),
            std::string::npos);
  EXPECT_NE(svg.find("class=\"row-label\">jury</text>"), std::string::npos);
  EXPECT_NE(svg.find("class=\"column-label\">grand</text>"), std::string::npos);
  EXPECT_EQ(svg.find(">trial</text>"), std::string::npos);
  // Its cells as one path per colour; their counts for the page's tooltips
  // in the data, with the words' numbers (jury 0, grand 1: the order of the
  // file).
  EXPECT_NE(svg.find("<path fill=\"#fde725\" d=\"M"), std::string::npos);
  EXPECT_EQ(svg.find("<title>"), std::string::npos);
  EXPECT_NE(page.find(",\"cell\":14,\"words\":[0,1],\"counts\":[0,9,9,0]}"), std::string::npos);
  // No slot is left unfilled.
  EXPECT_EQ(page.find("{{"), std::string::npos);
}

TEST(Report, PageFetchesNothingAndWordsCannotBreakOutOfIt) {
  TempDir dir;
  // Words are whatever a corpus held between commas.
  write_file(dir / "g.txt",
             "</script><script>alert(1)</script>,<START>,\"q\",5,<END>\n"
             "a&b<!--,<START>,\xff\xfe,6,<END>\n");
  std::string page = gk::cli::report_html({.graph = dir / "g.txt"});
  // Three script elements, and only their own ends.
  std::size_t ends = 0;
  for (std::size_t at = page.find("</script"); at != std::string::npos; at = page.find("</script", at + 1))
    ++ends;
  EXPECT_EQ(ends, 3u);
  EXPECT_NE(page.find("\\u003c/script>\\u003cscript>alert(1)\\u003c/script>"), std::string::npos);
  EXPECT_NE(page.find("\"\\\"q\\\"\""), std::string::npos);       // JSON-escaped quotes
  EXPECT_NE(page.find("\"\\ufffd\\ufffd\""), std::string::npos);  // bytes that are no UTF-8
  EXPECT_EQ(page.find("\xff"), std::string::npos);

  // Outside the scripts, every reference is to the page itself or to data.
  std::string markup;
  for (std::size_t at = 0; at < page.size();) {
    std::size_t open = page.find("<script", at);
    markup += page.substr(at, open - at);
    if (open == std::string::npos) break;
    at = page.find("</script>", open) + 9;
  }
  std::regex reference("\\b(src|href|xlink:href|action|srcset|poster)\\s*=\\s*\"([^\"]*)\"");
  int references = 0;
  for (std::sregex_iterator it(markup.begin(), markup.end(), reference), end; it != end; ++it) {
    std::string target = (*it)[2];
    EXPECT_TRUE(target.rfind("data:", 0) == 0 || target.rfind("#", 0) == 0) << (*it)[0];
    ++references;
  }
  EXPECT_EQ(references, 1);  // the empty icon, so that the browser asks for none
  EXPECT_EQ(markup.find("@import"), std::string::npos);
  EXPECT_EQ(markup.find("url("), std::string::npos);
  EXPECT_EQ(std::regex_replace(markup, std::regex("xmlns=\"http://www.w3.org/2000/svg\""), "")
                .find("http"),
            std::string::npos);
}

TEST(Report, FailuresNameTheFileAndWriteNothing) {
  TempDir dir;
  write_file(dir / "g.txt", "jury,<START>,grand,9,<END>\n");
  write_file(dir / "empty.txt", "");
  write_file(dir / "bad.txt", "jury,<START>,grand,9,<END>\njury grand 9\n");
  struct Case {
    gk::cli::ReportSources sources;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{.graph = dir / "none.txt"}, dir / "none.txt" + ": No such file or directory"},
           {{.graph = dir / "empty.txt"}, dir / "empty.txt" + ": no lines to report"},
           {{.graph = dir / "bad.txt"}, dir / "bad.txt" + ":2: not a graph file line"},
           {{.graph = dir / "g.txt", .vocabulary = dir / "none.txt"},
            dir / "none.txt" + ": No such file or directory"},
           {{.graph = dir / "g.txt", .context = dir / "bad.txt"},
            dir / "bad.txt" + ":2: not a graph file line"},
       }) {
    try {
      gk::cli::write_report(c.sources, dir / "r.html");
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const std::runtime_error& e) {  // the tool's, or the graph file reader's
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "r.html"));
  }
  EXPECT_THROW(gk::cli::write_report({.graph = dir / "g.txt"}, dir / "none/r.html"), gk::cli::Failure);
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

TEST(Report, CommandWritesThePageAndShowsHowItWasMade) {
  TempDir dir;
  write_file(dir / "g.txt", "jury,<START>,grand,9,<END>\ngrand,<START>,jury,9,<END>\n");
  write_file(dir / "v.txt", "jury,grand,verdict,");
  auto tool = run_tool({"report", "--graph", "g.txt", "--vocabulary", "v.txt", "--out",
                        "my report.html", "--order", "cluster"},
                       dir.path().string());
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(tool.err, "");
  EXPECT_TRUE(std::regex_match(
      tool.out, std::regex("my report\\.html written: 3 searchable words, 2 graph lines, [0-9.]+ kB\n")))
      << tool.out;
  std::string page = read_file(dir / "my report.html");
  EXPECT_NE(page.find("<pre class=\"command\">graph-korvish report --graph g.txt --vocabulary v.txt "
                      "--out &#39;my report.html&#39; --order cluster</pre>"),
            std::string::npos)
      << between(page, "<pre class=\"command\">", "</pre>");
  EXPECT_NE(page.find(", cluster order</text>"), std::string::npos);

  auto missing = run_tool({"report", "--graph", "none.txt", "--out", "r.html"}, dir.path().string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "graph-korvish report: none.txt: No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "r.html"));
}

}  // namespace
