/*
 * Checks ReadSourceLineText against real files in a scratch directory: a table of contents and
 * line numbers first, then paths that cannot be read as a regular file. The table cases reuse one
 * path, each overwriting the content of the one before.
 */
#include "process/crash/source_line_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

struct LineCase {
  std::string name;
  std::string content;
  int number;
  bool found;
  std::string text;
};

TEST(SourceLineTextTest, ReadsOneLineOfARegularFile) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  const std::vector<LineCase> cases = {
      {"indented", "int a;\n\t  *p = 1;  \nint b;\n", 2, true, "*p = 1;  "},
      {"the first", "first\nsecond\n", 1, true, "first"},
      {"the last, without a line end", "a\nlast", 2, true, "last"},
      {"a line end from another system", "a\r\nb\r\n", 1, true, "a"},
      {"an empty line", "a\n\nb\n", 2, true, ""},
      {"past the end", "a\nb\n", 3, false, ""},
      {"line zero", "a\n", 0, false, ""},
      {"a long line is cut", std::string(10000, 'x') + "\n", 1, true, std::string(4096, 'x')},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.file("source.c");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path, std::ios::trunc) << c.content;
    // A marker no case expects as its text: it shows that a failed read leaves *text alone, and
    // that an empty line really stores an empty string.
    std::string text = "unchanged";
    EXPECT_EQ(ReadSourceLineText(path, c.number, &text), c.found);
    EXPECT_EQ(text, c.found ? c.text : "unchanged");
  }
  std::string text;
  EXPECT_FALSE(ReadSourceLineText(scratch.file("missing.c"), 1, &text));
  // A FIFO with no writer would block an ordinary open; a folder is no file either.
  const std::string fifo = scratch.file("fifo.c");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadSourceLineText(fifo, 1, &text));
  EXPECT_FALSE(ReadSourceLineText(scratch.file(""), 1, &text));
}

}  // namespace
