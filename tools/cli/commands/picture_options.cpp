/*
 * Turns the text of the picture options into checked values and draws heat maps from them.
 * heatmap_request gathers size, order, file name and style, and throws UsageError at the first
 * value that does not fit; draw_heatmap takes the finished request, orders the block, renders it
 * and may report on it. The options with named values share one table lookup, choice. The order
 * functions also stand alone, for a command such as report that takes --order without the rest.
 */
#include "commands/picture_options.h"

#include <utility>

#include "frame/interrupt.h"
#include "frame/progress.h"
#include "frame/tool_output.h"
#include "jobs/tables.h"

namespace gk::cli {

namespace {

// Names must match exactly, capitals included. The list of names grows during the search, so it is
// complete just when no name has matched: --scale Log gives "expects one of log, linear, got
// 'Log'".
template <typename Choice, std::size_t N>
Choice choice(const Args& args, std::string_view option,
              const std::pair<std::string_view, Choice> (&choices)[N]) {
  std::string_view value = args.text(option);
  std::string names;
  for (const auto& [name, c] : choices) {
    if (name == value) return c;
    names += (names.empty() ? "" : ", ") + std::string(name);
  }
  throw UsageError("--" + std::string(option) + " expects one of " + names + ", got '" +
                   std::string(value) + "'");
}

}  // namespace

Order order_option(const Args& args) {
  static constexpr std::pair<std::string_view, Order> kChoices[] = {
      {"vocabulary", Order::vocabulary}, {"frequency", Order::frequency}, {"cluster", Order::cluster}};
  return choice(args, "order", kChoices);
}

Ramp ramp_option(const Args& args) {
  static constexpr std::pair<std::string_view, Ramp> kChoices[] = {{"viridis", Ramp::viridis},
                                                                   {"korvish", Ramp::korvish}};
  return choice(args, "ramp", kChoices);
}

Scale scale_option(const Args& args) {
  static constexpr std::pair<std::string_view, Scale> kChoices[] = {{"log", Scale::log},
                                                                    {"linear", Scale::linear}};
  return choice(args, "scale", kChoices);
}

void check_picture_name(std::string_view option, std::string_view path) {
  if (picture_format(path) == PictureFormat::none)
    throw UsageError("--" + std::string(option) + " names a .svg or .png file, got '" +
                     std::string(path) + "'");
}

// Only the cluster order has a limit; exactly kMaxClusterWords words still pass.
void check_order_size(Order order, std::size_t words) {
  if (order == Order::cluster && words > kMaxClusterWords)
    throw UsageError("--order cluster takes at most " + std::to_string(kMaxClusterWords) +
                     " words, got " + std::to_string(words));
}

namespace {

// The side is words times cell, so 60 words with a cell of 12 make 720 pixels, and a side equal to
// kMaxHeatmapSide is accepted. The product is taken in 64 bits so that it cannot overflow before
// the comparison.
HeatmapSize heatmap_size(const Args& args, std::string_view words_option) {
  auto k = args.int32(words_option, 1, kMatrixRows);
  auto cell = args.int32("cell", 1, 64);
  if (static_cast<std::int64_t>(k) * cell > kMaxHeatmapSide)
    throw UsageError("--" + std::string(words_option) + " " + std::to_string(k) + " with --cell " +
                     std::to_string(cell) + " exceeds " + std::to_string(kMaxHeatmapSide) +
                     " pixels a side");
  return {k, cell};
}

}  // namespace

HeatmapRequest heatmap_request(const Args& args, std::string_view words_option,
                               std::string_view out_option) {
  // Braced initialisers run from left to right, so a bad size is reported before a bad order. The
  // style starts with its defaults and gets cell, ramp and scale below; the casts lose nothing, as
  // both sizes are at least 1.
  HeatmapRequest request{heatmap_size(args, words_option), order_option(args), {}};
  check_picture_name(out_option, args.text(out_option));
  check_order_size(request.order, static_cast<std::size_t>(request.size.words));
  request.style.cell = static_cast<std::uint32_t>(request.size.cell);
  request.style.ramp = ramp_option(args);
  request.style.scale = scale_option(args);
  return request;
}

void draw_heatmap(const CountBlock& block, const HeatmapRequest& request, const std::string& out,
                  const char* what, bool summary) {
  // Declared outside the block because the summary needs it after the interrupt note has ended;
  // from then on the note's text would no longer be true.
  HeatmapLayout layout;
  {
    // Built before rendering starts, so earlier_file_kept is asked before out is touched and the
    // note has only to return a finished string. It must be declared before the note, which holds
    // a reference to it.
    const std::string unwritten = is_standard_output(out)
                                      ? "the heat map on standard output is incomplete"
                                      : "the heat map " + out + " was not written" + earlier_file_kept(out);
    InterruptNote note([&] { return unwritten; });
    layout = render_heatmap(ordered(block, request.order), request.style, out);
  }
  if (!summary) return;
  // With the picture on standard output, the summary goes to standard error.
  const std::string line = std::to_string(block.rows.size()) + " x " + std::to_string(block.columns.size()) +
                           " words" + what + " drawn to " + output_name(out) + " (" +
                           std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                           " pixels, largest count " + group_digits(block.largest()) + ")\n";
  print_summary(line, is_standard_output(out));
}

}  // namespace gk::cli
