/*
 * Pins down, through tables of names and expected results, how image file names are taken apart.
 * One function finds the type at the end of a name, one derives the PNG name from a raster's name,
 * and one detects ".." as a path component. The cases concentrate on stray dots, missing types and
 * slashes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_korvish.h"
#include "image/file_type.h"

namespace {

struct TypeCase {
  std::string name;
  const char* type;  // null: the name has none
};

TEST(GetImageFileType, TakesTheLastNonEmptyPart) {
  // Only dots separate parts, so "old.scans/page" yields "scans/page", slash included. Empty parts
  // are skipped from the end: "a..b." yields "b", and a name made of dots alone yields null.
  const std::vector<TypeCase> cases = {
      {"a.b.ras", "ras"}, {"scan", "scan"},      {"a..b.", "b"},       {".ras", "ras"},
      {"", nullptr},      {"...", nullptr},      {".", nullptr},       {"scan.RAS", "RAS"},
      {"scan.ras.bak", "bak"}, {"old.scans/page", "scans/page"}, {"ras...", "ras"},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    const char* type = get_image_file_type(name.c_str());
    EXPECT_EQ(name, c.name) << "the caller's text was changed";
    if (!c.type)
      EXPECT_EQ(type, nullptr) << c.name;
    else
      EXPECT_STREQ(type, c.type) << c.name;
  }
}

TEST(GetImageFileType, HandlesNamesOfAnyLength) {
  std::string type(5000, 'x');
  std::string name = std::string(5000, 'a') + "." + type;
  EXPECT_EQ(get_image_file_type(name.c_str()), type);
  // The buffer of an earlier, longer answer does not leak into a shorter one.
  EXPECT_STREQ(get_image_file_type("a.ras"), "ras");
}

TEST(PngName, ReplacesTheFileTypeBesideTheRaster) {
  // A name without a dot gains the ending, as "ras" becomes "ras.png". A trailing dot goes
  // together with the type, but in "a..ras" the dot before the last one stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"scan.ras", "scan.png"},
      {"a.b.ras", "a.b.png"},
      {"scan.bak.ras", "scan.bak.png"},
      {"old.scans/page.ras", "old.scans/page.png"},
      {"ras", "ras.png"},
      {".ras", ".png"},
      {"dir/.ras", "dir/.png"},
      {"scan.ras.", "scan.png"},
      {"a..ras", "a..png"},
  };
  for (const auto& [name, png] : cases) EXPECT_EQ(gk::image::png_name(name), png) << name;
}

TEST(ParentComponent, FindsOnlyWholeDotDotComponents) {
  // Two dots count only when they fill the whole space between slashes or the ends of the name, so
  // "a/.." matches while "..x.ras" and "..." do not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"../x.ras", true},  {"a/../x.ras", true}, {"a/..", true},     {"/../x.ras", true},
      {"..", true},        {"..x.ras", false},   {"a..b/x.ras", false}, {"x.ras", false},
      {"...", false},      {"a/.../x", false},   {"./x.ras", false},
  };
  for (const auto& [name, parent] : cases)
    EXPECT_EQ(gk::image::has_parent_component(name), parent) << name;
}

}  // namespace
