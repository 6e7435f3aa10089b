#include "U_SpannedFileStream.h"

#include "AtomicFile.h"
#include "DelphiFormat.h"
#include "U_UnicodeUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// One system call moves at most this much, far below SSIZE_MAX, so a huge Count
// is handled in pieces instead of being passed on as it is.
constexpr std::int64_t kMaxChunk = std::int64_t{1} << 30;

}  // namespace

TWFileStream::TWFileStream(const QString& FileName, std::uint16_t Mode, std::uint32_t Rights)
    : FFileName(FileName) {
  if (Rights != 0) throw EStreamError(QStringLiteral("Wrong rights"));
  if (Mode == fmCreate) {
    FHandle = UnicodeCreateFile(FileName, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (FHandle < 0) throw EFCreateError(Fmt(QStringLiteral("Cannot create file %s"), FileName));
  } else {
    FHandle = UnicodeFileOpen(FileName, Mode);
    if (FHandle < 0) throw EFOpenError(Fmt(QStringLiteral("Cannot open file %s"), FileName));
  }
}

TWFileStream::~TWFileStream() { Close(); }

bool TWFileStream::Close() {
  if (FHandle < 0) return true;
  // The descriptor is gone after close() whatever it returns, EINTR included,
  // so it is never closed twice.
  const int r = ::close(FHandle);
  FHandle = -1;
  if (r != 0 && errno != EINTR) {
    FLastError = errno;
    return false;
  }
  return true;
}

std::int64_t TWFileStream::Read(void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  auto* p = static_cast<char*>(Buffer);
  std::int64_t done = 0;
  while (done < Count) {
    const ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(std::min(Count - done, kMaxChunk)));
    if (n < 0) {
      if (errno == EINTR) continue;
      FLastError = errno;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t TWFileStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  const auto* p = static_cast<const char*>(Buffer);
  std::int64_t done = 0;
  while (done < Count) {
    const ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(std::min(Count - done, kMaxChunk)));
    if (n < 0) {
      if (errno == EINTR) continue;
      FLastError = errno;
      break;
    }
    if (n == 0) {
      FLastError = ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

std::int64_t TWFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  int whence = SEEK_SET;
  switch (Origin) {
    case TSeekOrigin::soBeginning: whence = SEEK_SET; break;
    case TSeekOrigin::soCurrent: whence = SEEK_CUR; break;
    case TSeekOrigin::soEnd: whence = SEEK_END; break;
  }
  const off_t r = ::lseek(FHandle, static_cast<off_t>(Offset), whence);
  if (r < 0) {
    FLastError = errno;
    return -1;
  }
  return static_cast<std::int64_t>(r);
}

std::int64_t TWFileStream::Size() {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) {
    FLastError = errno;
    return -1;
  }
  // Pipes and character devices have no size of their own; ask by seeking.
  if (!S_ISREG(st.st_mode)) return TStream::Size();
  return static_cast<std::int64_t>(st.st_size);
}

bool TWFileStream::SetSize(std::int64_t NewSize) {
  if (NewSize < 0) return false;
  int r;
  do {
    r = ::ftruncate(FHandle, static_cast<off_t>(NewSize));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    FLastError = errno;
    return false;
  }
  return Seek(NewSize, TSeekOrigin::soBeginning) == NewSize;
}

QString TWFileStream::LastErrorText() const {
  if (FLastError == 0) return QString();
  // The conversion thread and the GUI thread both ask.
  return SystemErrorText(FLastError);
}
