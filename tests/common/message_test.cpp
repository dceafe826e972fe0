/*
 * Checks how messages are shaped and kept: control characters are escaped, long paths are cut, and
 * failure lines are both printed and collected until the next job scope begins. An exception
 * leaving a guarded job ends up as such a failure line too.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/message.h"

namespace {

using gk::msg::one_line;
using gk::msg::shown_path;

TEST(Messages, OutsideTextStaysOnOneLine) {
  // The NUL case needs its explicit length of 5, because a string built from the bare literal
  // would end before the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"plain/path.txt", "plain/path.txt"},
      {"two\nlines", "two\\nlines"},
      {"cr\r tab\t", "cr\\r tab\\t"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // bytes above 0x7f are no control bytes
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(one_line(text), shown) << shown;
}

TEST(Messages, LongPathsAreCutAfter512Bytes) {
  const std::string exact(512, 'p');
  EXPECT_EQ(shown_path(exact), exact);
  // The limit is on the bytes kept, not on the result: the case below keeps 512 bytes, which
  // become 513 once the newline is escaped, and 516 with the dots.
  EXPECT_EQ(shown_path(exact + "q"), exact + "...");
  // Escaping happens on the kept part, after the cut.
  EXPECT_EQ(shown_path(std::string(511, 'p') + "\n" + "rest"), std::string(511, 'p') + "\\n...");
}

TEST(Messages, LastErrorHoldsTheFailureLinesOfTheLastJob) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    gk::msg::JobScope job;
    gk::msg::note(gk::msg::Stream::err, "a note is no failure");
    EXPECT_STREQ(gk::msg::last_error(), "");
    gk::msg::fail(gk::msg::Stream::out, "first line ");
    gk::msg::fail(gk::msg::Stream::err, "second line");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "first line \n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "a note is no failure\nsecond line\n");
  EXPECT_STREQ(gk::msg::last_error(), "first line \nsecond line");
  // The text outlives the scope that collected it; starting another one clears it.
  gk::msg::JobScope next;
  EXPECT_STREQ(gk::msg::last_error(), "");
}

TEST(Messages, GuardTurnsAnEscapingExceptionIntoTheFailureResult) {
  testing::internal::CaptureStderr();
  const int result = gk::msg::guarded("some_job", -7, []() -> int { throw std::bad_alloc(); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "some_job: out of memory\n");
  EXPECT_EQ(result, -7);
  EXPECT_STREQ(gk::msg::last_error(), "some_job: out of memory");
}

}  // namespace
