/*
 * Implements CStreamFile over the C stream calls of the OS seam. Both open methods go through
 * OpenStream, which closes anything still held and opens the new stream, then Attach, which
 * records the mode and registers the file when a registry is given. Close undoes this in reverse:
 * it unregisters first, then syncs and closes the stream. cachedSize ties Size to the open mode: a
 * reading file starts at "unknown" and keeps its first measurement, while a writing file stays
 * "not cached" and is measured on every call.
 */
#include "base/stream_file.h"

#include <stdint.h>
#include <string.h>

#include "base/open_file_registry.h"
#include "base/os.h"

namespace varnix {
namespace {

// Values of cachedSize that are not sizes: -1 lets Size measure once and keep the result, -2 makes
// it measure on every call.
const int32_t KSizeUnknown = -1;
const int32_t KSizeNotCached = -2;

}  // namespace

CStreamFile::CStreamFile()
    : registry(nullptr),
      isOpen(0),
      cachedSize(KSizeNotCached),
      registryIndex(-1),
      handle(nullptr),
      writable(0) {}

CStreamFile::~CStreamFile() { Close(); }

int CStreamFile::OpenStream(CDynString& path, const char* mode) {
  // Opening a file object that is still open would lose its stream.
  if (isOpen || handle != nullptr) Close();
  // On failure handle is null and, after the Close above, the object stays closed.
  handle = os::Fopen(path.CStr(), mode);
  return handle != nullptr ? 0 : -1;
}

// Only records state, so it must follow a successful OpenStream; registryIndex is reset first so
// that a null registry leaves -1.
void CStreamFile::Attach(CDynString& path, COpenFileRegistry* fileRegistry, int isWritable) {
  writable = isWritable;
  cachedSize = isWritable ? KSizeNotCached : KSizeUnknown;
  isOpen = 1;
  registryIndex = -1;
  registry = fileRegistry;
  if (registry != nullptr) registryIndex = registry->Register(this, path, isWritable);
}

int CStreamFile::OpenRead(CDynString& path, COpenFileRegistry* fileRegistry) {
  if (OpenStream(path, "rb") != 0) return -1;
  Attach(path, fileRegistry, 0);
  return 0;
}

int CStreamFile::OpenWrite(CDynString& path, COpenFileRegistry* fileRegistry, int append) {
  // A registered file is also opened for reading: the registry reads back
  // what was written before it when the card goes.
  if (OpenStream(path, append ? "rb+" : fileRegistry != nullptr ? "wb+" : "wb") != 0) return -1;
  // The stream is closed directly, not through Close, because nothing has been attached yet and
  // isOpen is still 0.
  if (append && os::Fseek(handle, 0, SEEK_END) != 0) {
    os::Fclose(handle);
    handle = nullptr;
    return -1;
  }
  Attach(path, fileRegistry, 1);
  return 0;
}

// Marked closed and unregistered before the sync and close, so a failure below still leaves the
// file detached and closed.
int CStreamFile::Close() {
  if (!isOpen) return 0;
  cachedSize = KSizeNotCached;
  isOpen = 0;
  if (registry != nullptr) registry->Unregister(this);
  if (handle == nullptr) return 0;
  int result = Sync();
  if (os::Fclose(handle) != 0) result = -1;
  handle = nullptr;
  return result;
}

int CStreamFile::Flush() {
  if (handle == nullptr) return -1;
  // A reading file reports 0 without touching the stream.
  return writable && os::Fflush(handle) != 0 ? -1 : 0;
}

int CStreamFile::Sync() {
  int result = Flush();
  // Forced even when the flush failed: what did reach the kernel is kept.
  if (handle != nullptr && writable && os::Fsync(os::Fileno(handle)) != 0) result = -1;
  return result;
}

// A short count does not tell the end of the file from an error.
int CStreamFile::Read(void* buffer, int n) {
  if (handle == nullptr || n <= 0) return 0;
  return static_cast<int>(os::Fread(buffer, 1, static_cast<size_t>(n), handle));
}

int CStreamFile::ReadLine(char* buffer, int size) {
  if (handle == nullptr || size <= 0) return -1;
  if (os::Fgets(buffer, size, handle) == nullptr) return -1;
  return static_cast<int>(strlen(buffer));
}

// A count of zero or less succeeds even without a stream.
int CStreamFile::Write(const void* data, int n) {
  if (n <= 0) return 0;
  if (handle == nullptr) return KErrShortWrite;
  size_t written = os::Fwrite(data, 1, static_cast<size_t>(n), handle);
  return written == static_cast<size_t>(n) ? 0 : KErrShortWrite;
}

int CStreamFile::WriteLine(const char* text) {
  int result = Write(text, static_cast<int>(strlen(text)));
  if (result != 0) return result;
  return Write("\n", 1);
}

int CStreamFile::Seek(int32_t position) {
  if (handle == nullptr) return -1;
  return os::Fseek(handle, position, SEEK_SET) == 0 ? 0 : -1;
}

int32_t CStreamFile::Tell() {
  if (handle == nullptr) return KErrNoPosition;
  long position = os::Ftell(handle);
  // A position beyond 32 bits (possible where long is wider) cannot be told either.
  if (position < 0 || position != static_cast<int32_t>(position)) return KErrNoPosition;
  return static_cast<int32_t>(position);
}

// Seeks to the end and back to the saved position. For example, the first call on a reading file
// finds cachedSize -1, measures 500 and keeps it, and later calls return 500 at once.
int32_t CStreamFile::Size() {
  if (cachedSize >= 0) return cachedSize;
  int32_t position = Tell();
  if (position < 0) return KErrNoPosition;
  if (os::Fseek(handle, 0, SEEK_END) != 0) return KErrNoPosition;
  int32_t size = Tell();
  if (os::Fseek(handle, position, SEEK_SET) != 0) return KErrNoPosition;
  if (size >= 0 && cachedSize == KSizeUnknown) cachedSize = size;
  return size;
}

CDynString* CStreamFile::RegisteredPath() {
  if (registry == nullptr) return nullptr;
  COpenFileRegistry::TEntry* entry = nullptr;
  // The stored index is tried first, with EntryAt checking that it still belongs to this file;
  // otherwise the registry is searched by the file itself.
  if (!registry->EntryAt(registryIndex, this, entry)) entry = registry->EntryOf(this);
  return entry != nullptr ? &entry->path : nullptr;
}

}  // namespace varnix
