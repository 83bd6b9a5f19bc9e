/*
 * Checks byte streams over memory blocks and files through calls that answer a count, a position
 * or -1. The memory rules run from a table: a case makes its calls on a fresh stream, and the
 * answers are compared as one vector. Further tests follow the bytes themselves, split text into
 * lines, and write a file with one stream to read it back with another. A stream starts closed,
 * must be opened before it is read or moved, and is given up with a destroy call.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/api68_services.h"
#include "files/ByteStream.h"

namespace {

class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test, so the engine's memory handlers are in place before a stream is
    // created.
    api68_set_alloc_handler(malloc);
    api68_set_free_handler(free);
  }
};

// One memory-stream case: a fresh stream of the given size and mode, a list of
// calls each answering one number, and the answers expected.
struct MemCase {
  const char *what;
  int size;  // -1: no buffer and size 0
  int mode;
  std::function<std::vector<int>(ByteStream *)> calls;
  std::vector<int> expected;
};

TEST_F(Streams, MemoryStreamRules) {
  char dst[32];
  const MemCase cases[] = {
      {"no buffer, size 0", -1, STREAM_READ,
       [&](ByteStream *s) {
         // The braces matter: a braced list evaluates its elements from left to right, so the
         // calls happen in the order written. The arguments of an ordinary function call would
         // have no such order.
         return std::vector<int>{ByteStream_open(s), ByteStream_read(s, dst, 4), ByteStream_length(s)};
       },
       {0, 0, 0}},
      {"short read at the end", 16, STREAM_READ,
       [&](ByteStream *s) {
         // From position 13 of 16 only 3 of the 10 bytes are left, so the read answers 3 and the
         // position is 16. Reading at the end then answers 0, not -1.
         return std::vector<int>{ByteStream_open(s), ByteStream_seek_to(s, 13), ByteStream_read(s, dst, 10),
                                 ByteStream_tell(s), ByteStream_read(s, dst, 1), ByteStream_read(s, dst, 0)};
       },
       {0, 13, 3, 16, 0, 0}},
      {"seeks outside refused, end allowed", 16, STREAM_READ,
       [&](ByteStream *s) {
         // A refused seek leaves the position alone: it is still 5 after -1 and after 17. The
         // relative seeks count from there, so 5 - 6 = -1 is refused and 5 + 11 = 16, the end
         // itself, is allowed.
         return std::vector<int>{ByteStream_open(s),      ByteStream_seek_to(s, 5), ByteStream_seek_to(s, -1),
                                 ByteStream_tell(s),      ByteStream_seek_to(s, 17), ByteStream_tell(s),
                                 ByteStream_seek(s, -6),  ByteStream_seek(s, 11),   ByteStream_seek(s, 0)};
       },
       {0, 5, -1, 5, -1, 5, -1, 16, 16}},
      {"read-only refuses writes", 16, STREAM_READ,
       [&](ByteStream *s) { return std::vector<int>{ByteStream_open(s), ByteStream_write(s, "ab", 2)}; },
       {0, -1}},
      {"write-only refuses reads, writes are cut at the end", 16, STREAM_WRITE,
       [&](ByteStream *s) {
         // From 14 only 2 of the 4 bytes fit. A full block answers 0, while the wrong mode answers
         // -1.
         return std::vector<int>{ByteStream_open(s), ByteStream_read(s, dst, 1), ByteStream_seek_to(s, 14),
                                 ByteStream_write(s, "abcd", 4), ByteStream_tell(s), ByteStream_write(s, "e", 1)};
       },
       {0, -1, 14, 2, 16, 0}},
      {"mode 0 cannot open; stray mode bits dropped", 16, 4,
       [&](ByteStream *s) { return std::vector<int>{ByteStream_open(s)}; }, {-1}},
      {"negative counts refused", 16, STREAM_READ | STREAM_WRITE,
       [&](ByteStream *s) {
         // Both modes are on, so the -1 can only come from the negative count.
         return std::vector<int>{ByteStream_open(s), ByteStream_read(s, dst, -1), ByteStream_write(s, dst, -1)};
       },
       {0, -1, -1}},
      {"double open refused; reopen rewinds", 16, STREAM_READ,
       [&](ByteStream *s) {
         // The position was 7 before the close, so the final 0 shows that the second open rewinds.
         return std::vector<int>{ByteStream_open(s),  ByteStream_open(s), ByteStream_seek_to(s, 7),
                                 ByteStream_close(s), ByteStream_close(s), ByteStream_open(s),
                                 ByteStream_tell(s)};
       },
       {0, -1, 7, 0, -1, 0, 0}},
      {"closed stream answers -1", 16, STREAM_READ,
       [&](ByteStream *s) {
         return std::vector<int>{ByteStream_length(s), ByteStream_tell(s), ByteStream_seek(s, 1),
                                 ByteStream_read(s, dst, 1)};
       },
       {-1, -1, -1, -1}},
  };
  char block[16];
  for (const MemCase &c : cases) {
    // A negative size stands for a null buffer of size 0, which creation must accept. A null
    // buffer with a size above 0 is refused, as checked after the loop.
    ByteStream *s = c.size < 0 ? ByteStream_create_mem(nullptr, 0, c.mode) : ByteStream_create_mem(block, c.size, c.mode);
    ASSERT_NE(s, nullptr) << c.what;
    EXPECT_EQ(c.calls(s), c.expected) << c.what;
    ByteStream_destroy(s);
  }
  EXPECT_EQ(ByteStream_create_mem(block, -1, STREAM_READ), nullptr);
  EXPECT_EQ(ByteStream_create_mem(nullptr, 4, STREAM_READ), nullptr);
}

TEST_F(Streams, MemoryStreamMovesTheBytesAndNamesItsBlock) {
  // Seven letters and the terminator fill the 8 bytes, so the block still reads as a string after
  // the write.
  char block[8] = "abcdefg";
  ByteStream *s = ByteStream_create_mem(block, 8, STREAM_READ | STREAM_WRITE);
  ASSERT_EQ(ByteStream_open(s), 0);
  ASSERT_EQ(ByteStream_seek_to(s, 2), 2);
  // Reads and writes share one position: the write moves it from 2 to 4, so the read that follows
  // begins at 'e'.
  EXPECT_EQ(ByteStream_write(s, "XY", 2), 2);
  char got[4] = {};
  EXPECT_EQ(ByteStream_read(s, got, 3), 3);
  EXPECT_STREQ(got, "efg");
  EXPECT_STREQ(block, "abXYefg");
  char name[64];
  // The name holds the block's start and the address one past its end.
  snprintf(name, sizeof name, "mem://%p:%p", static_cast<void *>(block), static_cast<void *>(block + 8));
  EXPECT_STREQ(ByteStream_name(s), name);
  ByteStream_destroy(s);
}

// Reads lines of at most max - 1 bytes until two empty answers in a row.
std::vector<std::string> lines_of(const char *text, int max) {
  // The const_cast is harmless as the stream is opened for reading only. The length leaves out the
  // terminator, so it never shows up as a byte of the last line.
  ByteStream *s = ByteStream_create_mem(const_cast<char *>(text), static_cast<int>(strlen(text)), STREAM_READ);
  ByteStream_open(s);
  std::vector<std::string> out;
  char buf[16];
  // An entry is the count, a colon and the text, such as "3:ab\n". max must not exceed the 16
  // bytes of buf.
  for (int n; (n = ByteStream_gets(s, buf, max)) > 0;) out.push_back(std::to_string(n) + ":" + buf);
  // One more call after the loop's last answer shows that the end repeats, and that buf then holds
  // an empty string.
  out.push_back(std::to_string(ByteStream_gets(s, buf, max)) + ":" + buf);
  ByteStream_destroy(s);
  return out;
}

TEST_F(Streams, GetsSplitsAtLineFeedsAndShortBuffers) {
  EXPECT_EQ(lines_of("ab\ncd", 10), (std::vector<std::string>{"3:ab\n", "2:cd", "0:"}));
  // A max of 3 leaves room for two bytes and the terminator, so six letters come out as three
  // pieces.
  EXPECT_EQ(lines_of("abcdef", 3), (std::vector<std::string>{"2:ab", "2:cd", "2:ef", "0:"}));
  EXPECT_EQ(lines_of("\n\nx", 10), (std::vector<std::string>{"1:\n", "1:\n", "1:x", "0:"}));
  // With a max of 1 only the terminator fits, so the answer is 0 although text is left.
  EXPECT_EQ(lines_of("abc", 1), (std::vector<std::string>{"0:"}));
  char buf[4];
  EXPECT_EQ(ByteStream_gets(nullptr, buf, 4), -1);
  ByteStream *closed = ByteStream_create_mem(buf, 4, STREAM_READ);
  EXPECT_EQ(ByteStream_gets(closed, buf, 0), -1);
  EXPECT_EQ(ByteStream_gets(closed, buf, 4), -1) << "a failing read ends the line with -1";
  ByteStream_destroy(closed);
}

TEST_F(Streams, FileStreamReadsWritesAndKeepsItsPosition) {
  // The process id keeps test processes running at the same time from sharing one file.
  std::string path = std::string(CHIPTIDE_BINARY_DIR) + "/stream_test_" + std::to_string(getpid()) + ".bin";
  EXPECT_EQ(ByteStream_create_file("", STREAM_READ), nullptr);
  EXPECT_EQ(ByteStream_create_file(nullptr, STREAM_READ), nullptr);
  ByteStream *missing = ByteStream_create_file((path + ".none").c_str(), STREAM_READ);
  ASSERT_NE(missing, nullptr) << "creation does not touch the file";
  EXPECT_EQ(ByteStream_open(missing), -1);
  EXPECT_EQ(ByteStream_length(missing), -1);
  ByteStream_destroy(missing);

  ByteStream *w = ByteStream_create_file(path.c_str(), STREAM_WRITE);
  EXPECT_STREQ(ByteStream_name(w), path.c_str());
  ASSERT_EQ(ByteStream_open(w), 0);
  EXPECT_EQ(ByteStream_open(w), -1);
  EXPECT_EQ(ByteStream_write(w, "0123456789", 10), 10);
  // Destroying an open stream closes it: the bytes reach the file.
  ByteStream_destroy(w);

  ByteStream *r = ByteStream_create_file(path.c_str(), STREAM_READ);
  ASSERT_EQ(ByteStream_open(r), 0);
  // The length is asked for between the seek and the tell to show that measuring the file does not
  // move the position.
  EXPECT_EQ(ByteStream_seek(r, 4), 4);
  EXPECT_EQ(ByteStream_length(r), 10);
  EXPECT_EQ(ByteStream_tell(r), 4);
  // Six bytes remain after position 4, so the last two zeros of got end the string.
  char got[8] = {};
  EXPECT_EQ(ByteStream_read(r, got, 8), 6);
  EXPECT_STREQ(got, "456789");
  EXPECT_EQ(ByteStream_read(r, got, 1), 0);
  EXPECT_EQ(ByteStream_seek_to(r, 1), 1);
  // A file stream answers 0 here, where a read-only memory stream answers -1.
  EXPECT_EQ(ByteStream_write(r, "x", 1), 0) << "read-only file takes no bytes";
  EXPECT_EQ(ByteStream_close(r), 0);
  EXPECT_EQ(ByteStream_close(r), -1);
  ByteStream_destroy(r);

  // The file still exists at this point, so the failed open is due to mode 0.
  ByteStream *none = ByteStream_create_file(path.c_str(), 0);
  EXPECT_EQ(ByteStream_open(none), -1);
  ByteStream_destroy(none);
  remove(path.c_str());
}

TEST_F(Streams, GenericCallsRefuseNullStreamsAndEmptySlots) {
  EXPECT_EQ(ByteStream_name(nullptr), nullptr);
  EXPECT_EQ(ByteStream_open(nullptr), -1);
  EXPECT_EQ(ByteStream_seek(nullptr, 0), -1);
  EXPECT_EQ(ByteStream_seek_to(nullptr, 0), -1);
  ByteStream_destroy(nullptr);
  // A zeroed stream has no functions behind it. It also lives on the stack, so destroying it must
  // not try to free it.
  ByteStream bare = {};
  EXPECT_EQ(ByteStream_read(&bare, nullptr, 1), -1);
  EXPECT_EQ(ByteStream_length(&bare), -1);
  ByteStream_destroy(&bare);
}

}  // namespace
