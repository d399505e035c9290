#include "base/open_file_registry.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "base/diagnostics.h"
#include "base/host_root.h"
#include "base/os.h"

namespace varnix {
namespace {

const int KErrFileChanged = -2;

int32_t TailLength(int32_t position) {
  return position < COpenFileRegistry::KTailBytes ? position : COpenFileRegistry::KTailBytes;
}

// The bytes of the file just before position, as the file holds them.
bool ReadTail(CStreamFile* file, int32_t position, char* tail) {
  int32_t n = TailLength(position);
  return os::Pread(os::Fileno(file->Handle()), tail, static_cast<size_t>(n), position - n) == n;
}

// A written file is put back only where its saved position lies within it
// and the bytes before the position are still those it had: 0; -2 when not
// (emptied, cut, or another file); -1 when that cannot be told. The file's
// inode is no test: a card's FAT file system numbers its files anew at
// every mount.
int CheckWrittenFile(CStreamFile* file, const COpenFileRegistry::TEntry& entry) {
  int32_t position = entry.savedPosition;
  if (position < 0) return 0;  // Seek refuses it
  int32_t size = file->Tell();  // reopened at its end
  if (size < 0) return -1;
  if (size < position) return KErrFileChanged;
  char now[COpenFileRegistry::KTailBytes];
  if (!ReadTail(file, position, now)) return -1;
  return memcmp(now, entry.tail, static_cast<size_t>(TailLength(position))) == 0 ? 0 : KErrFileChanged;
}

// A file that could not be reopened because it is gone while its directory
// is there: removed, not out of reach. The directory is looked at by
// cutting the path after its last "/" for a moment.
bool FileRemoved(CDynString& path) {
  if (errno != ENOENT) return false;
  char* text = path.Text();
  int end = path.Length();
  while (end > 0 && text[end - 1] != '/') --end;
  char kept = text[end];
  text[end] = 0;
  struct stat info;
  bool there = os::Stat(text, &info) == 0 && S_ISDIR(info.st_mode);
  text[end] = kept;
  return there;
}

}  // namespace

COpenFileRegistry::COpenFileRegistry() : suspendCount(0), count(0) {
  for (TEntry& entry : entries) {
    entry.file = nullptr;
    entry.writable = 0;
    entry.savedPosition = -1;
    entry.savedSize = -1;
  }
}

int COpenFileRegistry::Register(CStreamFile* file, const CDynString& path, int isWritable) {
  if (suspendCount != 0 || count >= KMaxEntries) return -1;
  int index = count;
  TEntry& entry = entries[index];
  entry.file = file;
  ++count;
  entry.savedSize = isWritable ? -1 : file->Size();
  entry.writable = isWritable;
  entry.savedPosition = -1;
  entry.path.AssignTerminated(path);
  return index;
}

void COpenFileRegistry::Unregister(CStreamFile* file) {
  int index = IndexOf(file);
  if (index < 0 || suspendCount != 0) return;
  --count;
  if (index != count) memcpy(static_cast<void*>(&entries[index]), &entries[count], sizeof(TEntry));
}

int COpenFileRegistry::IndexOf(const CStreamFile* file) const {
  for (int i = 0; i < count; ++i)
    if (entries[i].file == file) return i;
  return -1;
}

COpenFileRegistry::TEntry* COpenFileRegistry::EntryOf(const CStreamFile* file) {
  int index = IndexOf(file);
  return index >= 0 ? &entries[index] : nullptr;
}

int COpenFileRegistry::EntryAt(int index, const CStreamFile* file, TEntry*& entry) {
  // Entries above count are left-overs of moved entries, not in use.
  if (index >= 0 && index < count && entries[index].file == file) {
    entry = &entries[index];
    return 1;
  }
  entry = nullptr;
  return 0;
}

void COpenFileRegistry::Suspend() {
  if (++suspendCount > 1) return;
  for (int i = 0; i < count; ++i) {
    TEntry& entry = entries[i];
    if (entry.savedPosition == -1) {
      entry.savedPosition = entry.file->Tell();
      // What a written file holds before its position, to know it again.
      if (entry.writable && entry.savedPosition >= 0) {
        entry.file->Flush();
        if (!ReadTail(entry.file, entry.savedPosition, entry.tail)) entry.savedPosition = KErrNoPosition;
      }
    }
    // Its Unregister does nothing while suspended, so the entry stays.
    entry.file->Close();
  }
}

int COpenFileRegistry::Resume() {
  if (suspendCount == 0) return 0;
  if (--suspendCount > 0) return 0;
  int result = 0;
  for (int i = 0; i < count && result == 0; ++i) {
    TEntry& entry = entries[i];
    CStreamFile* file = entry.file;
    result = entry.writable ? file->OpenWrite(entry.path, nullptr, 1) : file->OpenRead(entry.path, nullptr);
    bool opened = result == 0;
    if (entry.writable) {
      result = opened ? CheckWrittenFile(file, entry) : FileRemoved(entry.path) ? KErrFileChanged : -1;
      if (result != 0) file->Close();  // its registry is not yet set: the entry stays
      opened = result == 0;
    }
    file->registry = this;
    file->registryIndex = IndexOf(file);
    if (opened && !entry.writable) result = file->Size() == entry.savedSize ? 0 : KErrFileChanged;
    if (result == 0) result = file->Seek(entry.savedPosition);
    // An entry that could not be restored keeps its position, so that the
    // next remount can still put the file back where it was.
    if (result == 0) entry.savedPosition = -1;
  }
  if (result != 0) {
    Diagnostic("Rebooting some relevant files changed on the SD card, discovered when the SD card was remounted");
    RequestReboot(0);
  }
  return result;
}

int IsOutsideFlash(const CDynString& path) {
  CPathString flash;
  LocationPath(flash, ELocationFlash);
  int n = flash.Length();
  if (path.Length() < n) return 1;
  return memcmp(path.Data(), flash.Data(), static_cast<size_t>(n)) != 0 ? 1 : 0;
}

void RequestReboot(int reason) { (void)reason; }

}  // namespace varnix
