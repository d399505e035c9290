/*
 * Checks CStreamFile, a buffered stream over a file, by reading the results back with plain POSIX
 * calls that bypass the class. A closed object has no handle, registry index -1 and cached size
 * -2. When opened for reading, the size is measured once and then cached. When opened for writing,
 * the size follows the writes and the cache stays at -2. Flush passes buffered bytes to the
 * kernel, Sync also forces them to the medium, and Close or destruction of a written file does
 * both, while a reader is never synced. Injected platform failures check that each operation
 * reports its own code and leaves the object in a consistent state.
 */
#include "base/stream_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/os_fault.h"
#include "support/temp_root.h"

namespace varnix {
namespace {

using test::OsFaultGuard;
using test::TempRoot;

// The file's bytes as the kernel has them, read without the class under test.
std::string ReadWithPosix(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY);
  // The "<missing>" marker keeps an absent file distinct from an empty one.
  if (fd < 0) return "<missing>";
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

class StreamFileTest : public ::testing::Test {
 protected:
  // A path string for a device path inside the temporary root.
  CPathString& PathOf(const std::string& devicePath) {
    // The fixture's one path object is overwritten and returned by reference, so each call
    // replaces the path of the one before; no terminator is added.
    path.AssignText(root(devicePath).c_str());
    return path;
  }

  TempRoot root;
  CPathString path;
};

TEST_F(StreamFileTest, NewFileIsClosed) {
  CStreamFile file;
  EXPECT_EQ(file.Registry(), nullptr);
  EXPECT_EQ(file.IsOpen(), 0);
  EXPECT_EQ(file.CachedSize(), -2);
  EXPECT_EQ(file.RegistryIndex(), -1);
  EXPECT_EQ(file.Handle(), nullptr);
  EXPECT_EQ(file.IsWritable(), 0);
  EXPECT_EQ(file.RegisteredPath(), nullptr);
}

TEST_F(StreamFileTest, OpenWriteCreatesOrEmptiesAndAppendNeedsAnExistingFile) {
  CStreamFile file;
  // With the append flag, a missing file fails and is not created.
  EXPECT_EQ(file.OpenWrite(PathOf("/mnt/sdcard/missing.dat"), nullptr, 1), -1);
  EXPECT_FALSE(root.Exists("/mnt/sdcard/missing.dat"));
  EXPECT_EQ(file.IsOpen(), 0);
  EXPECT_EQ(file.Handle(), nullptr);

  // Without the append flag, a new file is created for writing, and the cached size stays -2 while
  // writing.
  EXPECT_EQ(file.OpenWrite(PathOf("/mnt/sdcard/new.dat"), nullptr, 0), 0);
  EXPECT_EQ(file.IsOpen(), 1);
  EXPECT_EQ(file.IsWritable(), 1);
  EXPECT_EQ(file.CachedSize(), -2);
  file.Close();
  EXPECT_EQ(ReadWithPosix(root("/mnt/sdcard/new.dat")), "");

  root.WriteFile("/mnt/sdcard/old.dat", "old contents");
  ASSERT_EQ(file.OpenWrite(PathOf("/mnt/sdcard/old.dat"), nullptr, 0), 0);
  file.Close();
  // Opening without the append flag empties an existing file.
  EXPECT_EQ(ReadWithPosix(root("/mnt/sdcard/old.dat")), "");
}

TEST_F(StreamFileTest, AppendOpenWritesAtTheEnd) {
  root.WriteFile("/mnt/sdcard/log.txt", "first\n");
  CStreamFile file;
  ASSERT_EQ(file.OpenWrite(PathOf("/mnt/sdcard/log.txt"), nullptr, 1), 0);
  // An append open starts at the end: 6 is the length of "first\n".
  EXPECT_EQ(file.Tell(), 6);
  EXPECT_EQ(file.WriteLine("second"), 0);
  file.Close();
  EXPECT_EQ(ReadWithPosix(root("/mnt/sdcard/log.txt")), "first\nsecond\n");
}

TEST_F(StreamFileTest, OpenReadOfAMissingFileFailsAndStaysClosed) {
  CStreamFile file;
  EXPECT_EQ(file.OpenRead(PathOf("/mnt/sdcard/none"), nullptr), -1);
  EXPECT_EQ(file.IsOpen(), 0);
  EXPECT_EQ(file.Handle(), nullptr);
  EXPECT_EQ(file.CachedSize(), -2);
}

TEST_F(StreamFileTest, OpenTerminatesThePathInPlace) {
  root.WriteFile("/mnt/sdcard/a.dat", "x");
  // "a.datXYZ" cut back to "a.dat" without a terminator after it.
  path.AssignText((root("/mnt/sdcard/a.dat") + "XYZ").c_str());
  path.SetLength(path.Length() - 3);
  CStreamFile file;
  EXPECT_EQ(file.OpenRead(path, nullptr), 0);
  // OpenRead wrote a terminator at Length, cutting off the "XYZ".
  EXPECT_EQ(path.Data()[path.Length()], 0);
}

TEST_F(StreamFileTest, SizeOfAFileOpenedForReadingIsMeasuredOnce) {
  root.WriteFile("/mnt/sdcard/grow.dat", "12345");
  CStreamFile file;
  ASSERT_EQ(file.OpenRead(PathOf("/mnt/sdcard/grow.dat"), nullptr), 0);
  // -1 means opened for reading but not yet measured.
  EXPECT_EQ(file.CachedSize(), -1);
  char two[2];
  ASSERT_EQ(file.Read(two, 2), 2);
  EXPECT_EQ(file.Size(), 5);
  // Measuring caches the size and leaves the read position at 2.
  EXPECT_EQ(file.CachedSize(), 5);
  EXPECT_EQ(file.Tell(), 2);

  root.WriteFile("/mnt/sdcard/grow.dat", "1234567890");
  // The file now holds 10 bytes, but the cached 5 is still returned.
  EXPECT_EQ(file.Size(), 5);
  EXPECT_EQ(file.Tell(), 2);
}

TEST_F(StreamFileTest, SizeOfAFileOpenedForWritingFollowsEveryWrite) {
  CStreamFile file;
  ASSERT_EQ(file.OpenWrite(PathOf("/mnt/sdcard/w.dat"), nullptr, 0), 0);
  EXPECT_EQ(file.Size(), 0);
  ASSERT_EQ(file.Write("abcdef", 6), 0);
  EXPECT_EQ(file.Size(), 6);
  ASSERT_EQ(file.Seek(2), 0);
  EXPECT_EQ(file.Size(), 6);
  EXPECT_EQ(file.Tell(), 2);
  ASSERT_EQ(file.Write("XYZWVU", 6), 0);
  // Writing six bytes from offset 2 ends at 8, past the old size of 6, so the size grows to 8.
  EXPECT_EQ(file.Size(), 8);
  EXPECT_EQ(file.Tell(), 8);
  EXPECT_EQ(file.CachedSize(), -2);
}

TEST_F(StreamFileTest, WriteLineWritesTheTextAndOneLineFeed) {
  CStreamFile file;
  ASSERT_EQ(file.OpenWrite(PathOf("/mnt/sdcard/line.txt"), nullptr, 0), 0);
  EXPECT_EQ(file.WriteLine("abc"), 0);
  // A zero-length write succeeds and adds nothing, and an empty WriteLine writes only the line
  // feed.
  EXPECT_EQ(file.Write("ignored", 0), 0);
  EXPECT_EQ(file.WriteLine(""), 0);
  file.Close();
  EXPECT_EQ(ReadWithPosix(root("/mnt/sdcard/line.txt")), std::string("abc\n\n"));
}

TEST_F(StreamFileTest, ReadLineKeepsTheLineFeedAndCutsAtTheBufferSize) {
  root.WriteFile("/mnt/sdcard/lines.txt", "abcdefg\nxy\nlast");
  CStreamFile file;
  ASSERT_EQ(file.OpenRead(PathOf("/mnt/sdcard/lines.txt"), nullptr), 0);
  struct {
    int size;
    int result;
    const char* text;
  } const steps[] = {
      {5, 4, "abcd"}, {5, 4, "efg\n"}, {64, 3, "xy\n"}, {64, 4, "last"}, {64, -1, nullptr}, {64, -1, nullptr},
  };
  for (const auto& step : steps) {
    char buffer[64];
    int n = file.ReadLine(buffer, step.size);
    ASSERT_EQ(n, step.result);
    if (step.text != nullptr) {
      EXPECT_STREQ(buffer, step.text);
    }
  }
}

TEST_F(StreamFileTest, ReadGivesZeroAtTheEnd) {
  root.WriteFile("/mnt/sdcard/r.dat", "hello");
  CStreamFile file;
  ASSERT_EQ(file.OpenRead(PathOf("/mnt/sdcard/r.dat"), nullptr), 0);
  char buffer[16];
  EXPECT_EQ(file.Read(buffer, 3), 3);
  // A short read returns only the two bytes that are left.
  EXPECT_EQ(file.Read(buffer, 16), 2);
  EXPECT_EQ(std::string(buffer, 2), "lo");
  EXPECT_EQ(file.Read(buffer, 16), 0);
}

TEST_F(StreamFileTest, SeekAndTell) {
  root.WriteFile("/mnt/sdcard/s.dat", "0123456789");
  CStreamFile file;
  ASSERT_EQ(file.OpenRead(PathOf("/mnt/sdcard/s.dat"), nullptr), 0);
  EXPECT_EQ(file.Seek(7), 0);
  EXPECT_EQ(file.Tell(), 7);
  char ch;
  EXPECT_EQ(file.Read(&ch, 1), 1);
  EXPECT_EQ(ch, '7');
  // A negative offset is refused.
  EXPECT_EQ(file.Seek(-1), -1);
}

TEST_F(StreamFileTest, CloseIsHarmlessOnAClosedFileAndTwice) {
  CStreamFile file;
  // Closing a file that was never opened, or closing one twice, reports success.
  EXPECT_EQ(file.Close(), 0);
  ASSERT_EQ(file.OpenWrite(PathOf("/mnt/sdcard/c.dat"), nullptr, 0), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(file.IsOpen(), 0);
  EXPECT_EQ(file.Handle(), nullptr);
  EXPECT_EQ(file.CachedSize(), -2);
}

TEST_F(StreamFileTest, OperationsOnAClosedFileFailQuietly) {
  CStreamFile file;
  char buffer[8];
  EXPECT_EQ(file.Read(buffer, 8), 0);
  EXPECT_EQ(file.ReadLine(buffer, 8), -1);
  // A write to a closed file gives KErrShortWrite, and position and size give KErrNoPosition.
  EXPECT_EQ(file.Write("x", 1), KErrShortWrite);
  EXPECT_EQ(file.Seek(0), -1);
  EXPECT_EQ(file.Tell(), KErrNoPosition);
  EXPECT_EQ(file.Size(), KErrNoPosition);
}

TEST_F(StreamFileTest, AWrittenFileIsOnTheMediumWhenCloseReturns) {
  OsFaultGuard guard;
  test::CountCall("Fsync");
  test::CountCall("Fflush");
  std::string payload(100000, 'q');
  // Letters cycling through the alphabet let the read-back show any lost or reordered bytes.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  {
    CStreamFile file;
    ASSERT_EQ(file.OpenWrite(PathOf("/mnt/flash/durable.dat"), nullptr, 0), 0);
    ASSERT_EQ(file.Write(payload.data(), static_cast<int>(payload.size())), 0);
    ASSERT_EQ(file.WriteLine("end"), 0);
    EXPECT_EQ(file.Close(), 0);
  }
  // Exactly one flush and one sync for the whole file, both made by Close.
  EXPECT_EQ(test::CallCount("Fflush"), 1);
  EXPECT_EQ(test::CallCount("Fsync"), 1);
  EXPECT_EQ(ReadWithPosix(root("/mnt/flash/durable.dat")), payload + "end\n");
}

// Flush hands the buffered bytes to the kernel, where another reader sees
// them; Sync also forces them to the medium. Neither closes the file.
TEST_F(StreamFileTest, FlushShowsTheBytesToReadersAndSyncForcesThemToTheMedium) {
  CStreamFile file;
  ASSERT_EQ(file.OpenWrite(PathOf("/mnt/sdcard/log.csv"), nullptr, 0), 0);
  ASSERT_EQ(file.WriteLine("row,1"), 0);
  // Before the flush the line is still in the stream's buffer, so another reader sees nothing.
  EXPECT_EQ(ReadWithPosix(root("/mnt/sdcard/log.csv")), "") << "still in the stream's buffer";
  OsFaultGuard guard;
  test::CountCall("Fflush");
  test::CountCall("Fsync");
  EXPECT_EQ(file.Flush(), 0);
  EXPECT_EQ(ReadWithPosix(root("/mnt/sdcard/log.csv")), "row,1\n");
  EXPECT_EQ(test::CallCount("Fsync"), 0) << "Flush does not force";
  ASSERT_EQ(file.WriteLine("row,2"), 0);
  EXPECT_EQ(file.Sync(), 0);
  EXPECT_EQ(ReadWithPosix(root("/mnt/sdcard/log.csv")), "row,1\nrow,2\n");
  // Sync flushes first and then syncs, which gives two flushes in all, one from Flush and one from
  // Sync.
  EXPECT_EQ(test::CallCount("Fflush"), 2);
  EXPECT_EQ(test::CallCount("Fsync"), 1);
  EXPECT_EQ(file.IsOpen(), 1);
  // 12 is the length of "row,1\n" plus "row,2\n".
  EXPECT_EQ(file.Tell(), 12);
}

TEST_F(StreamFileTest, FlushAndSyncGiveTheirCodes) {
  root.WriteFile("/mnt/sdcard/read.dat", "r");
  CStreamFile closed, reader, writer;
  ASSERT_EQ(reader.OpenRead(PathOf("/mnt/sdcard/read.dat"), nullptr), 0);
  ASSERT_EQ(writer.OpenWrite(PathOf("/mnt/sdcard/write.dat"), nullptr, 0), 0);
  ASSERT_EQ(writer.Write("abc", 3), 0);
  EXPECT_EQ(closed.Flush(), -1);
  EXPECT_EQ(closed.Sync(), -1);
  {
    OsFaultGuard guard;
    test::CountCall("Fsync");
    EXPECT_EQ(reader.Flush(), 0);
    EXPECT_EQ(reader.Sync(), 0);
    // For a reader, both calls succeed without an fsync.
    EXPECT_EQ(test::CallCount("Fsync"), 0) << "nothing to force for a reader";
  }
  {
    OsFaultGuard guard;
    test::FailCall("Fflush", 1, ENOSPC);
    test::CountCall("Fsync");
    EXPECT_EQ(writer.Flush(), -1);
    // Only the first flush was armed to fail, so the Sync that follows succeeds.
    EXPECT_EQ(writer.Sync(), 0) << "the next one goes through";
  }
  {
    OsFaultGuard guard;
    test::FailCall("Fflush", 1, EIO);
    test::CountCall("Fsync");
    EXPECT_EQ(writer.Sync(), -1);
    // Sync reports the failed flush but still forces what already reached the kernel.
    EXPECT_EQ(test::CallCount("Fsync"), 1) << "what reached the kernel is forced all the same";
  }
  {
    OsFaultGuard guard;
    test::FailCall("Fsync", 1, EIO);
    EXPECT_EQ(writer.Flush(), 0);
    // A failing fsync affects only Sync, while Flush still succeeds.
    EXPECT_EQ(writer.Sync(), -1);
  }
  EXPECT_EQ(writer.IsOpen(), 1);
  EXPECT_EQ(writer.Close(), 0);
  // None of the failures closed the writer, and its bytes all arrive.
  EXPECT_EQ(ReadWithPosix(root("/mnt/sdcard/write.dat")), "abc");
}

TEST_F(StreamFileTest, DestroyingAnOpenFileClosesAndSyncsIt) {
  OsFaultGuard guard;
  test::CountCall("Fsync");
  test::CountCall("Fclose");
  {
    CStreamFile file;
    ASSERT_EQ(file.OpenWrite(PathOf("/mnt/flash/d.dat"), nullptr, 0), 0);
    ASSERT_EQ(file.Write("kept", 4), 0);
  }
  // Destroying an open writer syncs and closes it once.
  EXPECT_EQ(test::CallCount("Fsync"), 1);
  EXPECT_EQ(test::CallCount("Fclose"), 1);
  EXPECT_EQ(ReadWithPosix(root("/mnt/flash/d.dat")), "kept");
}

TEST_F(StreamFileTest, AFileOpenedForReadingIsNotSynced) {
  root.WriteFile("/mnt/flash/r.dat", "r");
  OsFaultGuard guard;
  test::CountCall("Fsync");
  CStreamFile file;
  ASSERT_EQ(file.OpenRead(PathOf("/mnt/flash/r.dat"), nullptr), 0);
  file.Close();
  // A file opened only for reading is closed without an fsync.
  EXPECT_EQ(test::CallCount("Fsync"), 0);
}

TEST_F(StreamFileTest, ReopeningAnOpenFileClosesTheOldStreamFirst) {
  root.WriteFile("/mnt/sdcard/one", "1");
  root.WriteFile("/mnt/sdcard/two", "22");
  OsFaultGuard guard;
  test::CountCall("Fclose");
  CStreamFile file;
  ASSERT_EQ(file.OpenRead(PathOf("/mnt/sdcard/one"), nullptr), 0);
  ASSERT_EQ(file.OpenRead(PathOf("/mnt/sdcard/two"), nullptr), 0);
  // The second open closes the first stream, and Size now measures the second file.
  EXPECT_EQ(test::CallCount("Fclose"), 1);
  EXPECT_EQ(file.Size(), 2);
}

TEST_F(StreamFileTest, PlatformFailuresGiveTheirCodes) {
  CStreamFile file;
  ASSERT_EQ(file.OpenWrite(PathOf("/mnt/sdcard/f.dat"), nullptr, 0), 0);
  {
    OsFaultGuard guard;
    test::FailCall("Fwrite", 1, ENOSPC);
    EXPECT_EQ(file.Write("abc", 3), KErrShortWrite);
    // The fault fired only once, so the next write goes through.
    EXPECT_EQ(file.Write("abc", 3), 0);
  }
  {
    OsFaultGuard guard;
    test::FailCall("Fwrite", 2, ENOSPC);
    // WriteLine writes the text and then the line feed in a separate Fwrite, and a failure of the
    // line feed alone still counts as a short write.
    EXPECT_EQ(file.WriteLine("abc"), KErrShortWrite);  // the line feed failed
  }
  {
    OsFaultGuard guard;
    test::FailCall("Ftell", 1, EIO);
    EXPECT_EQ(file.Tell(), KErrNoPosition);
  }
  {
    OsFaultGuard guard;
    test::FailCall("Fseek", 1, EIO);
    // Size cannot reach the end, so it reports KErrNoPosition, and a later Seek still works.
    EXPECT_EQ(file.Size(), KErrNoPosition);
    EXPECT_EQ(file.Seek(0), 0);
  }
  {
    OsFaultGuard guard;
    test::FailCall("Ftell", 2, EIO);  // the size itself cannot be told
    // The first Ftell passes and the second, which would give the size, fails.
    EXPECT_EQ(file.Size(), KErrNoPosition);
  }
}

TEST_F(StreamFileTest, AFailedSyncIsReportedAndTheFileIsClosedAnyway) {
  CStreamFile file;
  ASSERT_EQ(file.OpenWrite(PathOf("/mnt/sdcard/sync.dat"), nullptr, 0), 0);
  ASSERT_EQ(file.Write("data", 4), 0);
  OsFaultGuard guard;
  test::FailCall("Fsync", 1, EIO);
  test::CountCall("Fclose");
  // The failed sync is reported, but the stream is still closed once and the object is reset.
  EXPECT_EQ(file.Close(), -1);
  EXPECT_EQ(test::CallCount("Fclose"), 1);
  EXPECT_EQ(file.IsOpen(), 0);
  EXPECT_EQ(file.Handle(), nullptr);
}

TEST_F(StreamFileTest, AnAppendOpenThatCannotReachTheEndClosesTheStream) {
  root.WriteFile("/mnt/sdcard/a.dat", "abc");
  OsFaultGuard guard;
  test::FailCall("Fseek", 1, EIO);
  test::CountCall("Fclose");
  CStreamFile file;
  // The seek to the end fails, so the stream just opened is closed again, the call returns -1, and
  // the file keeps "abc" untruncated.
  EXPECT_EQ(file.OpenWrite(PathOf("/mnt/sdcard/a.dat"), nullptr, 1), -1);
  EXPECT_EQ(test::CallCount("Fclose"), 1);
  EXPECT_EQ(file.IsOpen(), 0);
  EXPECT_EQ(file.Handle(), nullptr);
  EXPECT_EQ(root.ReadFile("/mnt/sdcard/a.dat"), "abc");
}

}  // namespace
}  // namespace varnix
