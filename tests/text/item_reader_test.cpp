/*
 * Checks how a comma-separated list is cut into items when it is read through a caller's buffer
 * that may be smaller than the file. The content tests go through read_all, which writes a real
 * file and drains a reader over it; the error test drives a reader by hand on a descriptor that
 * cannot be read.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "support/temp_dir.h"
#include "text/item_reader.h"

namespace {

using gk::text::ItemReader;
using gk::testing::TempDir;

std::vector<std::string> read_all(const std::string& content, std::size_t buffer_size,
                                  ItemReader::EmptyItem empty = ItemReader::EmptyItem::ends_list,
                                  std::vector<bool>* truncated = nullptr) {
  TempDir dir;
  gk::testing::write_file(dir / "list", content);
  gk::UniqueFd fd(::open((dir / "list").c_str(), O_RDONLY));
  std::vector<char> buffer(buffer_size);
  ItemReader reader(fd.get(), buffer, empty);
  std::vector<std::string> items;
  ItemReader::Item item;
  while (reader.next(item)) {
    items.emplace_back(item.text);
    if (truncated) truncated->push_back(item.truncated);
  }
  EXPECT_FALSE(reader.next(item)) << "a finished reader stays finished";
  return items;
}

struct Case {
  const char* name;
  std::string content;
  std::vector<std::string> items;
};

TEST(ItemReader, ScanfCommaSemantics) {
  const std::vector<Case> cases = {
      {"plain", "ab,cd,e,", {"ab", "cd", "e"}},
      {"no final comma", "ab,cd", {"ab", "cd"}},
      {"blanks and breaks kept", " a ,\nb\n,", {" a ", "\nb\n"}},
      {"empty file", "", {}},
      {"empty item ends the list", "ab,,cd,", {"ab"}},
      {"leading comma", ",ab,", {}},
      {"markers", "<doc_id=1>,[block_id=2],w,", {"<doc_id=1>", "[block_id=2]", "w"}},
  };
  // The longest item, "[block_id=2]", has 12 bytes, so a buffer of 13 still holds it with its
  // comma: the sizes move the refill points without cutting an item.
  for (const auto& c : cases)
    for (std::size_t size : {13u, 14u, 17u, 4096u})  // items straddle buffer refills
      EXPECT_EQ(read_all(c.content, size), c.items) << c.name << " buffer " << size;
}

TEST(ItemReader, SkipsEmptyItemsWhenAsked) {
  EXPECT_EQ(read_all(",ab,,,cd,", 3, ItemReader::EmptyItem::skipped),
            (std::vector<std::string>{"ab", "cd"}));
}

TEST(ItemReader, OverlongItemsAreCutAndTheRestSkipped) {
  std::vector<bool> truncated;
  // The buffer size is also the longest item: 4 bytes keep "abcd" of the first item, and the last
  // one is cut the same way although no comma ends it.
  auto items = read_all("abcdefghij,xy,klmnopqrstuvw", 4, ItemReader::EmptyItem::ends_list, &truncated);
  EXPECT_EQ(items, (std::vector<std::string>{"abcd", "xy", "klmn"}));
  EXPECT_EQ(truncated, (std::vector<bool>{true, false, true}));
}

TEST(ItemReader, ReadErrorEndsTheListAndIsKept) {
  // A directory opens for reading, but every read() fails with EISDIR.
  TempDir dir;
  gk::UniqueFd fd(::open(dir.path().c_str(), O_RDONLY));
  ASSERT_TRUE(fd);
  char buffer[16];
  ItemReader reader(fd.get(), buffer);
  ItemReader::Item item;
  EXPECT_FALSE(reader.next(item));
  // The second call shows that the failure is final, and that the error is still there to be asked
  // for afterwards.
  EXPECT_FALSE(reader.next(item));
  EXPECT_TRUE(reader.read_failed());
  EXPECT_EQ(reader.read_error(), EISDIR);
}

}  // namespace
