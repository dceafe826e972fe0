/*
 * Pins what the C comparison functions return: a byte difference, the order of strings reached
 * through a pointer to a pointer as qsort passes them, and a descending order of counts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graph_korvish.h"
#include "text/ranked_entry.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

TEST(Cmpfunc, ComparesFirstBytesAsSignedChars) {
  EXPECT_EQ(cmpfunc("b", "a"), 1);
  // As a signed char 0xe9 is -23, and -23 - 97 = -120; read unsigned it would give 136.
  EXPECT_EQ(cmpfunc("\xe9", "a"), -120);
  EXPECT_EQ(cmpfunc("", ""), 0);
  EXPECT_EQ(cmpfunc("", "a"), -97);
  EXPECT_EQ(cmpfunc("abc", "axe"), 0);  // only the first byte counts
  EXPECT_EQ(cmpfunc("\x80", "\x7f"), -255);
}

TEST(StringComparators, CompareThePointedStrings) {
  using Fn = int (*)(const void*, const void*);
  for (Fn fn : {cstring_cmp, myStrCmp, cmpstr}) {
    // Two separate strings, so equality has to come from the bytes, not from equal pointers.
    std::string one = "same", two = "same";
    const char* a = one.c_str();
    const char* b = two.c_str();
    EXPECT_EQ(fn(&a, &b), 0);
    const char *ant = "ant", *bee = "bee", *ab = "ab", *a1 = "a", *hi = "\xe9";
    EXPECT_LT(fn(&ant, &bee), 0);
    EXPECT_GT(fn(&ab, &a1), 0);
    EXPECT_GT(fn(&hi, &a1), 0);  // unsigned bytes, unlike cmpfunc
  }
}

TEST(StructCmpByCount, SortsLargestCountFirst) {
  gk::text::RankedEntry seven{7, "x"}, twelve{12, "y"}, nine_a{9, "a"}, nine_b{9, "b"};
  // Second count minus first, 12 - 7 = 5: a positive result moves the larger count forward.
  EXPECT_EQ(struct_cmp_by_count(&seven, &twelve), 5);
  EXPECT_EQ(struct_cmp_by_count(&nine_a, &nine_b), 0);

  std::vector<gk::text::RankedEntry> list = {{6, "ant"}, {11, "bee"}, {8, "cow"}};
  std::qsort(list.data(), list.size(), sizeof(gk::text::RankedEntry), struct_cmp_by_count);
  EXPECT_STREQ(list[0].word, "bee");
  EXPECT_STREQ(list[1].word, "cow");
  EXPECT_STREQ(list[2].word, "ant");
  EXPECT_EQ(sign(struct_cmp_by_count(&list[0], &list[2])), -1);
}

}  // namespace
