#pragma once
// The one stream abstraction of the program: 64-bit read, write, seek, size and
// set size. Read and Write return the bytes really moved, so a short count
// (end of file, full disk) always reaches the caller.

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <vector>

class EStreamError : public std::runtime_error {
public:
  explicit EStreamError(const QString& msg) : std::runtime_error(msg.toStdString()), FMessage(msg) {}
  const QString& Message() const { return FMessage; }

private:
  QString FMessage;
};

// "Cannot create file %s"
class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// "Cannot open file %s"
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Returns the number of bytes read (0 at the end), or -1 on a read error.
  virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
  // Returns the number of bytes written; fewer than Count means the rest failed.
  virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
  // Returns the new position, or -1 when the seek is refused (a position before 0).
  virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
  // Returns the size in bytes, or -1 when it cannot be told.
  virtual std::int64_t Size();
  // Returns false when the size cannot be set.
  virtual bool SetSize(std::int64_t NewSize) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  bool SetPosition(std::int64_t Pos) { return Seek(Pos, TSeekOrigin::soBeginning) == Pos; }

  // Whole-buffer helpers: true only when every byte moved.
  bool ReadBuffer(void* Buffer, std::int64_t Count) { return Read(Buffer, Count) == Count; }
  bool WriteBuffer(const void* Buffer, std::int64_t Count) { return Write(Buffer, Count) == Count; }
};

// A stream held in memory.
class TMemoryStream : public TStream {
public:
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
  bool SetSize(std::int64_t NewSize) override;

  const std::vector<std::uint8_t>& Data() const { return FData; }
  std::vector<std::uint8_t>& Data() { return FData; }

private:
  std::vector<std::uint8_t> FData;
  std::int64_t FPosition = 0;
};
