// Which answer bodies are sent from memory files, and that a file holds
// exactly its body's bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "http/body_files.h"

namespace glimmet::http {
namespace {

std::shared_ptr<const std::string> body_of(std::size_t size, char fill) {
  return std::make_shared<const std::string>(size, fill);
}

std::string file_bytes(const os::MemoryFile& file) {
  std::string bytes(file.size(), '\0');
  EXPECT_EQ(::pread(static_cast<int>(file.handle()), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

TEST(BodyFiles, ALargeBodyGetsItsFileAtItsSecondRequest) {
  BodyFiles files;
  auto frame = std::make_shared<const std::string>(std::string(300 * 1024, 'x') + "end");
  EXPECT_EQ(files.file_for(frame), nullptr);  // asked once: sent from memory
  auto file = files.file_for(frame);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size(), frame->size());
  EXPECT_EQ(file_bytes(*file), *frame);
  EXPECT_EQ(files.file_for(frame), file);  // made once
  // Sealed: the bytes cannot change under a send.
  EXPECT_EQ(::pwrite(static_cast<int>(file->handle()), "y", 1, 0), -1);
}

TEST(BodyFiles, SmallMissingAndForgottenBodiesHaveNone) {
  BodyFiles files(2);
  auto small = body_of(BodyFiles::SMALLEST - 1, 's');
  files.file_for(small);
  EXPECT_EQ(files.file_for(small), nullptr);
  EXPECT_EQ(files.file_for(nullptr), nullptr);

  // A body nobody holds any more is forgotten: a new one is new, wherever it lives.
  auto first = body_of(BodyFiles::SMALLEST, 'a');
  files.file_for(first);
  first.reset();
  auto second = body_of(BodyFiles::SMALLEST, 'b');
  EXPECT_EQ(files.file_for(second), nullptr);
  auto file = files.file_for(second);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file_bytes(*file), *second);

  // At most `keep` bodies are remembered; the oldest goes first.
  auto third = body_of(BodyFiles::SMALLEST, 'c');
  auto fourth = body_of(BodyFiles::SMALLEST, 'd');
  files.file_for(third);
  files.file_for(fourth);
  EXPECT_EQ(files.file_for(second), nullptr);  // pushed out: asked once again
  EXPECT_NE(files.file_for(fourth), nullptr);
}

}  // namespace
}  // namespace glimmet::http
