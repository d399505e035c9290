/*
 * Tests COpenFileRegistry, which records the CStreamFile objects opened with it, at most
 * KMaxEntries of them. Suspend closes each registered file and saves its position, and Resume
 * reopens each file at that position once the card is back. The fixture creates files under a
 * TempRoot and imitates removing the card by renaming the /mnt/sdcard directory. Resume returns 0
 * when every entry came back, -1 when a file could not be reached or its position was lost, and -2
 * when a file changed. On -1 or -2 it prints KNotice once and leaves the later entries closed.
 * Suspend and Resume nest by count.
 */
#include "base/open_file_registry.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/host_root.h"
#include "support/os_fault.h"
#include "support/temp_root.h"

namespace varnix {
namespace {

using test::TempRoot;

// The exact line Resume prints on standard output when a restore fails. On success nothing is
// printed.
const char KNotice[] =
    "Rebooting some relevant files changed on the SD card, discovered when the SD card was remounted\n";

class OpenFileRegistryTest : public ::testing::Test {
 protected:
  // The same member is returned on every call, so a second call overwrites the text the first call
  // returned.
  CPathString& PathOf(const std::string& devicePath) {
    path.AssignText(root(devicePath).c_str());
    return path;
  }

  // The card is taken away and brought back: the whole directory moves.
  void RemoveCard() { ASSERT_EQ(rename(root("/mnt/sdcard").c_str(), root("/mnt/sdcard.away").c_str()), 0); }
  // An ASSERT inside a void helper returns only from the helper, and the test itself carries on.
  void InsertCard() { ASSERT_EQ(rename(root("/mnt/sdcard.away").c_str(), root("/mnt/sdcard").c_str()), 0); }

  // The entry's path goes through a CPathString to reach its text as a std::string.
  std::string EntryPath(int index) {
    CPathString copy;
    copy.Assign(registry.Entry(index).path);
    return copy.Text();
  }

  // root is declared first, so it is built first and destroyed last, after the registry and the
  // path.
  TempRoot root;
  CPathString path;
  COpenFileRegistry registry;
};

TEST_F(OpenFileRegistryTest, StartsPresentAndEmpty) {
  EXPECT_EQ(registry.SuspendCount(), 0);
  EXPECT_EQ(registry.Count(), 0);
  EXPECT_EQ(registry.Resume(), 0);
  EXPECT_EQ(registry.SuspendCount(), 0);
}

// The reader registers first and takes index 0, and the writer takes index 1. Only the reader's
// size is measured (10); the writer's savedSize is -1. A savedPosition of -1 means no position is
// saved.
TEST_F(OpenFileRegistryTest, OpenRegistersAndCloseUnregisters) {
  root.WriteFile("/mnt/sdcard/map.dat", "0123456789");
  CStreamFile reader;
  CStreamFile writer;
  ASSERT_EQ(reader.OpenRead(PathOf("/mnt/sdcard/map.dat"), &registry), 0);
  ASSERT_EQ(writer.OpenWrite(PathOf("/mnt/sdcard/out.dat"), &registry, 0), 0);

  ASSERT_EQ(registry.Count(), 2);
  EXPECT_EQ(reader.Registry(), &registry);
  EXPECT_EQ(reader.RegistryIndex(), 0);
  EXPECT_EQ(writer.RegistryIndex(), 1);
  EXPECT_EQ(registry.Entry(0).file, &reader);
  EXPECT_EQ(registry.Entry(0).writable, 0);
  EXPECT_EQ(registry.Entry(0).savedSize, 10);
  EXPECT_EQ(reader.CachedSize(), 10);  // registering measured it
  EXPECT_EQ(registry.Entry(0).savedPosition, -1);
  EXPECT_EQ(registry.Entry(1).writable, 1);
  EXPECT_EQ(registry.Entry(1).savedSize, -1);
  EXPECT_EQ(EntryPath(0), root("/mnt/sdcard/map.dat"));
  ASSERT_NE(writer.RegisteredPath(), nullptr);
  EXPECT_STREQ(writer.RegisteredPath()->Text(), root("/mnt/sdcard/out.dat").c_str());

  // Closing removes the entry but leaves the file's registry pointer in place, while
  // RegisteredPath becomes null.
  reader.Close();
  EXPECT_EQ(registry.Count(), 1);
  EXPECT_EQ(registry.IndexOf(&reader), -1);
  EXPECT_EQ(reader.Registry(), &registry);  // the pointer stays
  EXPECT_EQ(reader.RegisteredPath(), nullptr);
  writer.Close();
  EXPECT_EQ(registry.Count(), 0);
}

// Unregistering moves the last entry into the freed slot. After a closes, c sits in slot 0 while
// its own RegistryIndex still reads 2.
TEST_F(OpenFileRegistryTest, UnregisterMovesTheLastEntryAndLeavesItsIndexStale) {
  CStreamFile files[3];
  const char* names[3] = {"/mnt/sdcard/a", "/mnt/sdcard/b", "/mnt/sdcard/c"};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(files[i].OpenWrite(PathOf(names[i]), &registry, 0), 0);

  files[0].Close();
  ASSERT_EQ(registry.Count(), 2);
  EXPECT_EQ(registry.Entry(0).file, &files[2]);
  EXPECT_EQ(EntryPath(0), root("/mnt/sdcard/c"));
  EXPECT_EQ(registry.IndexOf(&files[2]), 0);
  EXPECT_EQ(files[2].RegistryIndex(), 2);  // stale

  COpenFileRegistry::TEntry* entry = nullptr;
  // EntryAt returns 1 and sets entry only when that slot holds that very file. An unused slot, a
  // slot holding another file, and the out-of-range indexes -1 and 16 all give 0.
  EXPECT_EQ(registry.EntryAt(2, &files[2], entry), 0);  // index 2 is no longer in use
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(registry.EntryAt(0, &files[2], entry), 1);
  EXPECT_EQ(entry, registry.EntryOf(&files[2]));
  EXPECT_EQ(registry.EntryAt(0, &files[1], entry), 0);
  EXPECT_EQ(registry.EntryAt(-1, &files[2], entry), 0);
  EXPECT_EQ(registry.EntryAt(16, &files[2], entry), 0);
  ASSERT_NE(files[2].RegisteredPath(), nullptr);
  EXPECT_STREQ(files[2].RegisteredPath()->Text(), root("/mnt/sdcard/c").c_str());

  // A new file takes index 2: the stale index now names someone else.
  CStreamFile late;
  // A new registration takes the slot equal to Count before it, here 2, the index c still
  // remembers.
  ASSERT_EQ(late.OpenWrite(PathOf("/mnt/sdcard/d"), &registry, 0), 0);
  EXPECT_EQ(late.RegistryIndex(), 2);
  EXPECT_EQ(registry.EntryAt(files[2].RegistryIndex(), &files[2], entry), 0);
  EXPECT_STREQ(files[2].RegisteredPath()->Text(), root("/mnt/sdcard/c").c_str());
  EXPECT_STREQ(late.RegisteredPath()->Text(), root("/mnt/sdcard/d").c_str());

  // Closing the moved file removes its own entry, not the one at its stale index.
  files[2].Close();
  ASSERT_EQ(registry.Count(), 2);
  EXPECT_EQ(registry.IndexOf(&files[1]), 1);
  EXPECT_EQ(registry.IndexOf(&late), 0);
}

TEST_F(OpenFileRegistryTest, ASeventeenthRegistrationIsRefused) {
  std::unique_ptr<CStreamFile> files[COpenFileRegistry::KMaxEntries + 1];
  // The seventeenth OpenWrite still succeeds, but the file is not registered and its RegistryIndex
  // is -1.
  for (int i = 0; i <= COpenFileRegistry::KMaxEntries; ++i) {
    files[i].reset(new CStreamFile);
    std::string name = "/mnt/sdcard/f" + std::to_string(i);
    ASSERT_EQ(files[i]->OpenWrite(PathOf(name), &registry, 0), 0);
  }
  EXPECT_EQ(registry.Count(), 16);
  EXPECT_EQ(files[15]->RegistryIndex(), 15);
  CStreamFile& extra = *files[16];
  EXPECT_EQ(extra.IsOpen(), 1);  // open, but not registered
  EXPECT_EQ(extra.RegistryIndex(), -1);
  EXPECT_EQ(registry.IndexOf(&extra), -1);
  EXPECT_EQ(extra.RegisteredPath(), nullptr);
  extra.Close();
  EXPECT_EQ(registry.Count(), 16);

  // Closing files[3] moves entry 15 into slot 3, so the next registration takes index 15.
  files[3]->Close();
  ASSERT_EQ(extra.OpenWrite(PathOf("/mnt/sdcard/again"), &registry, 0), 0);
  EXPECT_EQ(extra.RegistryIndex(), 15);
}

TEST_F(OpenFileRegistryTest, RemountKeepsPositionsOfReadersAndWriters) {
  root.WriteFile("/mnt/sdcard/map.dat", "ABCDEFGHIJ");
  root.WriteFile("/mnt/sdcard/log.txt", "head\n");
  CStreamFile reader;
  CStreamFile writer;
  CStreamFile appender;
  // The appender is opened with flag 1 and adds to "head\n". The writer writes five bytes and then
  // seeks back to 2, so a writer is also saved in the middle of its file.
  ASSERT_EQ(reader.OpenRead(PathOf("/mnt/sdcard/map.dat"), &registry), 0);
  ASSERT_EQ(writer.OpenWrite(PathOf("/mnt/sdcard/new.dat"), &registry, 0), 0);
  ASSERT_EQ(appender.OpenWrite(PathOf("/mnt/sdcard/log.txt"), &registry, 1), 0);
  char buffer[4];
  ASSERT_EQ(reader.Read(buffer, 3), 3);
  ASSERT_EQ(writer.Write("12345", 5), 0);
  ASSERT_EQ(writer.Seek(2), 0);  // a writer in the middle of its file
  ASSERT_EQ(appender.WriteLine("before"), 0);

  // Suspend closes every file and keeps every entry, and each Handle becomes null.
  registry.Suspend();
  EXPECT_EQ(registry.SuspendCount(), 1);
  EXPECT_EQ(registry.Count(), 3);
  for (CStreamFile* file : {&reader, &writer, &appender}) {
    EXPECT_EQ(file->IsOpen(), 0);
    EXPECT_EQ(file->Handle(), nullptr);
  }
  EXPECT_EQ(registry.Entry(0).savedPosition, 3);
  EXPECT_EQ(registry.Entry(1).savedPosition, 2);
  // 12 is "head\n" (5 bytes) plus "before\n" (7 bytes).
  EXPECT_EQ(registry.Entry(2).savedPosition, 12);
  // Closing flushed the writers: their bytes are on the card before it goes.
  EXPECT_EQ(root.ReadFile("/mnt/sdcard/new.dat"), "12345");
  EXPECT_EQ(root.ReadFile("/mnt/sdcard/log.txt"), "head\nbefore\n");

  RemoveCard();
  EXPECT_FALSE(root.Exists("/mnt/sdcard/map.dat"));
  InsertCard();

  testing::internal::CaptureStdout();
  // A successful Resume prints nothing and sets each savedPosition back to -1.
  EXPECT_EQ(registry.Resume(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(registry.SuspendCount(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(registry.Entry(i).savedPosition, -1);

  EXPECT_EQ(reader.IsOpen(), 1);
  EXPECT_EQ(reader.Tell(), 3);
  ASSERT_EQ(reader.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "DEFG");
  EXPECT_EQ(writer.Tell(), 2);
  EXPECT_EQ(writer.IsWritable(), 1);
  // The writer is back at 2, so "xy" overwrites "34" and the file reads "12xy5". The reopening
  // therefore did not empty it.
  ASSERT_EQ(writer.Write("xy", 2), 0);
  ASSERT_EQ(appender.WriteLine("after"), 0);
  EXPECT_EQ(reader.RegistryIndex(), 0);
  EXPECT_EQ(appender.RegistryIndex(), 2);

  writer.Close();
  appender.Close();
  EXPECT_EQ(root.ReadFile("/mnt/sdcard/new.dat"), "12xy5");  // not emptied by the reopening
  EXPECT_EQ(root.ReadFile("/mnt/sdcard/log.txt"), "head\nbefore\nafter\n");
  EXPECT_EQ(registry.Count(), 1);
}

// grows.dat goes from 5 to 7 bytes while away. Entries are restored in order: first comes back,
// grows is opened but refused because its size changed, Resume returns -2, and third and fourth
// are never reopened.
TEST_F(OpenFileRegistryTest, AFileThatGrewWhileTheCardWasAwayStopsTheRestore) {
  root.WriteFile("/mnt/sdcard/first.dat", "first");
  root.WriteFile("/mnt/sdcard/grows.dat", "12345");
  root.WriteFile("/mnt/sdcard/third.dat", "third");
  CStreamFile first;
  CStreamFile grows;
  CStreamFile third;
  CStreamFile fourth;
  ASSERT_EQ(first.OpenRead(PathOf("/mnt/sdcard/first.dat"), &registry), 0);
  ASSERT_EQ(grows.OpenRead(PathOf("/mnt/sdcard/grows.dat"), &registry), 0);
  ASSERT_EQ(third.OpenRead(PathOf("/mnt/sdcard/third.dat"), &registry), 0);
  ASSERT_EQ(fourth.OpenWrite(PathOf("/mnt/sdcard/fourth.dat"), &registry, 0), 0);
  char buffer[2];
  ASSERT_EQ(third.Read(buffer, 2), 2);

  registry.Suspend();
  RemoveCard();
  root.WriteFile("/mnt/sdcard.away/grows.dat", "1234567");
  InsertCard();

  testing::internal::CaptureStdout();
  EXPECT_EQ(registry.Resume(), -2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), KNotice);
  EXPECT_EQ(registry.SuspendCount(), 0);

  EXPECT_EQ(first.IsOpen(), 1);
  EXPECT_EQ(grows.IsOpen(), 1);  // opened, but its size changed
  EXPECT_EQ(third.IsOpen(), 0);  // later entries are left closed
  EXPECT_EQ(fourth.IsOpen(), 0);
  EXPECT_EQ(registry.Entry(0).savedPosition, -1);  // restored
  // grows had read nothing, so its saved position is 0, and it is kept for the next remount.
  EXPECT_EQ(registry.Entry(1).savedPosition, 0);   // not restored: kept for the next remount
  EXPECT_EQ(registry.Entry(2).savedPosition, 2);   // still saved
  EXPECT_EQ(registry.Count(), 4);
}

// gone.dat is deleted while the card is away, so its reopening fails and Resume returns -1. The
// file is still re-attached at index 0, the entry after it stays closed, and no file is created.
TEST_F(OpenFileRegistryTest, AFileMissingAfterTheRemountStopsTheRestoreWithMinusOne) {
  root.WriteFile("/mnt/sdcard/gone.dat", "data");
  CStreamFile gone;
  CStreamFile other;
  ASSERT_EQ(gone.OpenRead(PathOf("/mnt/sdcard/gone.dat"), &registry), 0);
  ASSERT_EQ(other.OpenWrite(PathOf("/mnt/sdcard/other.dat"), &registry, 0), 0);
  registry.Suspend();
  RemoveCard();
  ASSERT_EQ(unlink(root("/mnt/sdcard.away/gone.dat").c_str()), 0);
  InsertCard();

  testing::internal::CaptureStdout();
  EXPECT_EQ(registry.Resume(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), KNotice);
  EXPECT_EQ(gone.IsOpen(), 0);
  EXPECT_EQ(gone.Registry(), &registry);  // re-attached although the open failed
  EXPECT_EQ(gone.RegistryIndex(), 0);
  EXPECT_EQ(other.IsOpen(), 0);
  EXPECT_FALSE(root.Exists("/mnt/sdcard/gone.dat"));
}

// A card that came back without a file (a slow mount, say): once the file
// is there again, the next remount restores it at its old position, since a
// failed restore keeps the saved positions (found by the fault tables).
TEST_F(OpenFileRegistryTest, ARemountThatFailedCanBeRepeatedOnceTheFileIsBack) {
  root.WriteFile("/mnt/sdcard/late.dat", "0123456789");
  CStreamFile late;
  ASSERT_EQ(late.OpenRead(PathOf("/mnt/sdcard/late.dat"), &registry), 0);
  char two[2];
  ASSERT_EQ(late.Read(two, 2), 2);
  registry.Suspend();
  // Moving the file out of the card's directory makes it unreachable without removing the card.
  // The failed Resume keeps position 2. Resume had already brought the count to zero, so a new
  // Suspend is needed before the second Resume finds the file back and restores it at 2.
  ASSERT_EQ(rename(root("/mnt/sdcard/late.dat").c_str(), root("/mnt/late.dat").c_str()), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(registry.Resume(), -1);
  // This call ends the capture, and the notice it holds is thrown away.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(registry.Entry(0).savedPosition, 2);

  ASSERT_EQ(rename(root("/mnt/late.dat").c_str(), root("/mnt/sdcard/late.dat").c_str()), 0);
  registry.Suspend();
  EXPECT_EQ(registry.Resume(), 0);
  EXPECT_EQ(late.IsOpen(), 1);
  EXPECT_EQ(late.Tell(), 2);
  EXPECT_EQ(registry.Entry(0).savedPosition, -1);
}

// A writer's file removed while its directory stays is a changed file (-2),
// not one out of reach (-1), and is not made anew.
TEST_F(OpenFileRegistryTest, AWriterWhoseFileVanishedIsNotRecreated) {
  // Only the file is unlinked while its directory stays. Resume reports a changed file and does
  // not recreate it.
  CStreamFile writer;
  ASSERT_EQ(writer.OpenWrite(PathOf("/mnt/sdcard/w.dat"), &registry, 0), 0);
  registry.Suspend();
  ASSERT_EQ(unlink(root("/mnt/sdcard/w.dat").c_str()), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(registry.Resume(), -2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), KNotice);
  EXPECT_FALSE(root.Exists("/mnt/sdcard/w.dat"));
}

// A written file is put back at its position only where that position is
// within the file and the file holds there the bytes it had before it:
// otherwise its next bytes would follow a hole of zero bytes, or another
// file's bytes. Such a file is refused (-2, the notice), left closed, and
// what the writer then writes goes nowhere. A file put back byte for byte
// under another inode (as a FAT card's files are after every mount) is the
// same file.
TEST_F(OpenFileRegistryTest, AWrittenFileThatChangedWhileTheCardWasOutIsNeverWrittenIntoAHole) {
  // kWritten is 21 bytes: the 11-byte header followed by two 5-byte rows. Shortening the file to
  // 11 puts position 21 past its end. The 34-byte replacement and the 27-byte rewrite both reach
  // 21, but the bytes before that position differ.
  const std::string kWritten = "time,speed\n1,50\n2,52\n";
  struct TCase {
    const char* change;
    std::function<void()> whileOut;
    int result;
    std::string after;  // the file after the writer went on writing; "-" none
  };
  const std::string away = root("/mnt/sdcard.away/log.csv");
  const std::vector<TCase> cases = {
      {"unchanged", [] {}, 0, kWritten + "3,55\n"},
      {"emptied", [&] { ASSERT_EQ(truncate(away.c_str(), 0), 0); }, -2, ""},
      {"shortened", [&] { ASSERT_EQ(truncate(away.c_str(), 11), 0); }, -2,
       kWritten.substr(0, 11)},
      {"removed", [&] { ASSERT_EQ(unlink(away.c_str()), 0); }, -2, "-"},
      {"replaced by a longer file",
       [&] {
         root.WriteFile("/mnt/sdcard.away/new.csv", "another file, longer than the log\n");
         ASSERT_EQ(rename(root("/mnt/sdcard.away/new.csv").c_str(), away.c_str()), 0);
       },
       -2, "another file, longer than the log\n"},
      {"rewritten in place with other rows",
       [this] { root.WriteFile("/mnt/sdcard.away/log.csv", "time,speed\n1,48\n2,51\n3,53\n"); }, -2,
       "time,speed\n1,48\n2,51\n3,53\n"},
      {"on a card put in in place of the other",
       [this] {
         root.MakeDirs("/mnt/sdcard.other");
         root.WriteFile("/mnt/sdcard.other/log.csv", "time,speed\n7,70\n8,72\n9,99\n");
         ASSERT_EQ(rename(root("/mnt/sdcard.away").c_str(), root("/mnt/sdcard.first").c_str()), 0);
         ASSERT_EQ(rename(root("/mnt/sdcard.other").c_str(), root("/mnt/sdcard.away").c_str()), 0);
       },
       -2, "time,speed\n7,70\n8,72\n9,99\n"},
      {"copied back byte for byte as another file",
       [&] {
         root.WriteFile("/mnt/sdcard.away/copy.csv", kWritten);
         ASSERT_EQ(rename(root("/mnt/sdcard.away/copy.csv").c_str(), away.c_str()), 0);
       },
       0, kWritten + "3,55\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.change);
    // Each case gets its own registry so no entries are left from a failed earlier case. Removing
    // sdcard.first clears the first card left behind by the swap case.
    COpenFileRegistry cardFiles;
    test::RemoveTree(root("/mnt/sdcard.first"));
    CStreamFile log;
    ASSERT_EQ(log.OpenWrite(PathOf("/mnt/sdcard/log.csv"), &cardFiles, 0), 0);
    ASSERT_EQ(log.Write(kWritten.data(), static_cast<int>(kWritten.size())), 0);
    cardFiles.Suspend();
    RemoveCard();
    c.whileOut();
    InsertCard();

    testing::internal::CaptureStdout();
    EXPECT_EQ(cardFiles.Resume(), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.result == 0 ? "" : KNotice);
    EXPECT_EQ(log.IsOpen(), c.result == 0 ? 1 : 0);
    EXPECT_EQ(cardFiles.Count(), 1) << "the entry stays for the owner to give up";
    if (c.result == 0) {
      EXPECT_EQ(log.Tell(), static_cast<int32_t>(kWritten.size()));
    }
    // A refused file stays closed, so its WriteLine gives KErrShortWrite and nothing reaches the
    // file. after is then the file exactly as it was changed while the card was out.
    EXPECT_EQ(log.WriteLine("3,55"), c.result == 0 ? 0 : KErrShortWrite);
    log.Close();
    if (c.after == "-") {
      EXPECT_FALSE(root.Exists("/mnt/sdcard/log.csv")) << "not made anew";
      continue;
    }
    std::string after = root.ReadFile("/mnt/sdcard/log.csv");
    EXPECT_EQ(after, c.after);
    // No outcome may contain NUL bytes, which is what writing at 21 into a shorter file would have
    // left.
    EXPECT_EQ(std::count(after.begin(), after.end(), '\0'), 0) << "zero bytes written into the file";
  }
}

// After two Suspends, the first Resume only lowers the count and the file stays closed. The second
// Resume reopens it, and a Resume at zero does nothing.
TEST_F(OpenFileRegistryTest, NestedSuspendsNeedAsManyResumes) {
  root.WriteFile("/mnt/sdcard/n.dat", "nested");
  CStreamFile file;
  ASSERT_EQ(file.OpenRead(PathOf("/mnt/sdcard/n.dat"), &registry), 0);
  char buffer[3];
  ASSERT_EQ(file.Read(buffer, 3), 3);

  registry.Suspend();
  registry.Suspend();
  EXPECT_EQ(registry.SuspendCount(), 2);
  // The second Suspend does not overwrite the position the first one saved.
  EXPECT_EQ(registry.Entry(0).savedPosition, 3);
  EXPECT_EQ(registry.Resume(), 0);
  EXPECT_EQ(registry.SuspendCount(), 1);
  EXPECT_EQ(file.IsOpen(), 0);
  EXPECT_EQ(registry.Resume(), 0);
  EXPECT_EQ(registry.SuspendCount(), 0);
  EXPECT_EQ(file.IsOpen(), 1);
  EXPECT_EQ(file.Tell(), 3);
  EXPECT_EQ(registry.Resume(), 0);  // nothing pending: nothing happens
  EXPECT_EQ(registry.SuspendCount(), 0);
  EXPECT_EQ(file.Tell(), 3);
}

// While the registry is suspended, a new open still succeeds but is not registered. Closing a file
// that Suspend already closed keeps its entry, so Resume reopens that file too.
TEST_F(OpenFileRegistryTest, WhileSuspendedRegistrationsAreRefusedAndClosesKeepEntries) {
  root.WriteFile("/mnt/sdcard/kept.dat", "kept");
  CStreamFile kept;
  ASSERT_EQ(kept.OpenRead(PathOf("/mnt/sdcard/kept.dat"), &registry), 0);
  registry.Suspend();

  CStreamFile late;
  EXPECT_EQ(late.OpenWrite(PathOf("/mnt/flash/late.dat"), &registry, 0), 0);
  EXPECT_EQ(late.IsOpen(), 1);
  EXPECT_EQ(late.RegistryIndex(), -1);
  EXPECT_EQ(registry.Count(), 1);
  late.Close();

  kept.Close();  // already closed by Suspend; the entry stays
  EXPECT_EQ(registry.Count(), 1);
  EXPECT_EQ(registry.Resume(), 0);
  EXPECT_EQ(kept.IsOpen(), 1);  // a closed file object is reopened too
}

TEST_F(OpenFileRegistryTest, AFileWithoutARegistryTakesNoPart) {
  root.WriteFile("/mnt/sdcard/free.dat", "free");
  CStreamFile file;
  // A null registry leaves the file outside Suspend and Resume entirely.
  ASSERT_EQ(file.OpenRead(PathOf("/mnt/sdcard/free.dat"), nullptr), 0);
  registry.Suspend();
  EXPECT_EQ(file.IsOpen(), 1);
  EXPECT_EQ(registry.Resume(), 0);
  EXPECT_EQ(registry.Count(), 0);
}

TEST_F(OpenFileRegistryTest, APositionThatCouldNotBeToldFailsTheRestore) {
  root.WriteFile("/mnt/sdcard/p.dat", "position");
  CStreamFile file;
  ASSERT_EQ(file.OpenRead(PathOf("/mnt/sdcard/p.dat"), &registry), 0);
  {
    // Ftell is made to fail once with EIO during Suspend, so the position is saved as
    // KErrNoPosition. The guard's scope ends before Resume, so the fault cannot touch the restore.
    test::OsFaultGuard guard;
    test::FailCall("Ftell", 1, EIO);
    registry.Suspend();
  }
  EXPECT_EQ(registry.Entry(0).savedPosition, KErrNoPosition);
  testing::internal::CaptureStdout();
  EXPECT_EQ(registry.Resume(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), KNotice);
  EXPECT_EQ(registry.Entry(0).savedPosition, KErrNoPosition);  // the position stays lost
}

// Resume rewrites each file's RegistryIndex to its current slot, which clears the stale index of 2
// that the close left behind.
TEST_F(OpenFileRegistryTest, RegistryIndexIsRenewedByResume) {
  CStreamFile files[3];
  const char* names[3] = {"/mnt/sdcard/a", "/mnt/sdcard/b", "/mnt/sdcard/c"};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(files[i].OpenWrite(PathOf(names[i]), &registry, 0), 0);
  files[0].Close();
  ASSERT_EQ(files[2].RegistryIndex(), 2);
  registry.Suspend();
  ASSERT_EQ(registry.Resume(), 0);
  EXPECT_EQ(files[2].RegistryIndex(), 0);
  EXPECT_EQ(files[1].RegistryIndex(), 1);
}

// Only paths at or below "/mnt/flash/" count as inside. "/mnt/flash" without the slash,
// "/mnt/flashy", other trees and the empty path are outside.
TEST(IsOutsideFlashTest, ComparesAgainstTheFlashRootUnderTheHostRoot) {
  struct {
    const char* devicePath;
    int outside;
  } const cases[] = {
      {"/mnt/flash/a.dat", 0}, {"/mnt/flash/", 0},         {"/mnt/flash/sub/b", 0},
      {"/mnt/sdcard/a.dat", 1}, {"/mnt/flash", 1},         {"/mnt/flashy/a", 1},
      {"/var/run/x", 1},        {"", 1},
  };
  {
    // While the temporary root is in place, only the rooted spelling is inside. Once
    // SetHostRoot(nullptr) clears the root, the device's own spelling gives the plain results.
    TempRoot root;
    for (const auto& c : cases) {
      std::string rooted = root(c.devicePath);
      EXPECT_EQ(IsOutsideFlash(CDynString::WrapText(rooted.c_str())), c.outside) << rooted;
      // The device's own spelling is outside the rooted flash.
      if (*c.devicePath) {
        EXPECT_EQ(IsOutsideFlash(CDynString::WrapText(c.devicePath)), 1) << c.devicePath;
      }
    }
  }
  SetHostRoot(nullptr);
  for (const auto& c : cases) EXPECT_EQ(IsOutsideFlash(CDynString::WrapText(c.devicePath)), c.outside) << c.devicePath;
}

}  // namespace
}  // namespace varnix
