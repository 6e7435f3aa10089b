#pragma once
// A file stream opened by name over a POSIX file descriptor. The IFO writer and
// the source copier write through it, so every short read or write reaches the
// caller as a short count, and a refused seek as -1.

#include "Stream.h"

#include <QString>

#include <cstdint>

// Open modes. The low two bits choose the access; the share bits of the
// Windows-style modes are accepted and ignored, because Linux has no share
// denial (advisory locks would not stop other programs anyway).
constexpr std::uint16_t fmCreate = 0xFFFF;
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareCompat = 0x0000;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

class TWFileStream : public TStream {
public:
  // Mode fmCreate creates the file (or empties an existing one) for reading and
  // writing; any other mode opens an existing file with the access of its low two
  // bits. Throws EFCreateError "Cannot create file %s" or EFOpenError "Cannot open
  // file %s" with the name filled in. Rights must be 0 ("Wrong rights" otherwise).
  TWFileStream(const QString& FileName, std::uint16_t Mode, std::uint32_t Rights = 0);
  ~TWFileStream() override;

  // Read and Write move as much as they can (partial transfers and EINTR are
  // retried) and return what was really moved; Read gives -1 only when a read
  // error happens before any byte arrived.
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t Size() override;
  // Truncates or extends the file and leaves the position at NewSize.
  bool SetSize(std::int64_t NewSize) override;

  // Closes the file now and says whether the system accepted it: some file
  // systems report a failed write only here. Later reads and writes move nothing.
  // The destructor closes a stream that is still open, without a result.
  bool Close();

  int Handle() const { return FHandle; }
  const QString& FileName() const { return FFileName; }
  // errno of the last failed call on this stream (0 when none failed), so callers
  // can say why a write came up short ("No space left on device").
  int LastError() const { return FLastError; }
  QString LastErrorText() const;

private:
  int FHandle = -1;
  int FLastError = 0;
  QString FFileName;
};
