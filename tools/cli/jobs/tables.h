#pragma once
// The sizes of the library's tables, as the tool's limits and defaults use
// them: taken from the exported tables themselves, never copied.

#include <cstdint>
#include <type_traits>

#include "graph/window_pass.h"
#include "graph_korvish.h"

namespace gk::cli {

inline constexpr std::int32_t kMatrixRows = static_cast<std::int32_t>(std::extent_v<decltype(::graph), 0>);
inline constexpr std::int32_t kMatrixColumns = static_cast<std::int32_t>(std::extent_v<decltype(::graph), 1>);
// The item limit that reads a whole corpus file: the graph jobs' cap.
inline constexpr std::int32_t kWholeFile = static_cast<std::int32_t>(graph::kItemLimitCap);

// The help texts name these numbers; they must stay true.
static_assert(kMatrixRows == 6000 && kMatrixColumns == 12000 && kWholeFile == 10'000'000,
              "the option help names the table sizes: say the new ones there");

}  // namespace gk::cli
