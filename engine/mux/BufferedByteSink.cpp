/*
 * Collects small writes in a buffer and passes them to the stream in order, while blocks of at
 * least the buffer's size bypass it. Both paths treat a short write as final: the failed flag then
 * stops every later write, flush and the destructor's drain.
 */
#include "mux/BufferedByteSink.h"

#include "DelphiFormat.h"
#include "U_FileCluster.h"

#include <algorithm>
#include <cstring>

TBufferedByteSink::TBufferedByteSink(TStream& Stream, std::size_t BufferSize)
    : FStream(Stream), FBuffer(std::max<std::size_t>(BufferSize, 2048)) {
  const std::int64_t end = FStream.Seek(0, TSeekOrigin::soEnd);
  if (end < 0)
    Fail(QStringLiteral("The output cannot tell its size"));
  else
    FBase = end;
}

TBufferedByteSink::~TBufferedByteSink() { Drain(); }

void TBufferedByteSink::Fail(const QString& Text) {
  // Only the first failure sets the text, so the root cause is kept.
  if (!FFailed) {
    FError = Text;
    // A VOB set names the part that refused the bytes and why.
    if (const auto* cluster = dynamic_cast<const TFileClusterRWStream*>(&FStream);
        cluster && !cluster->FailedFileName().isEmpty())
      FError += Fmt(": %s: %s", cluster->FailedFileName(), cluster->FailedReason());
  }
  FFailed = true;
}

bool TBufferedByteSink::Drain() {
  if (FFailed) return false;
  if (FFill == 0) return true;
  const std::int64_t done = FStream.Write(FBuffer.data(), static_cast<std::int64_t>(FFill));
  if (done != static_cast<std::int64_t>(FFill)) {
    Fail(Fmt("Writing the output failed: %d of %d bytes written (disk full?)",
             std::max<std::int64_t>(done, 0), static_cast<std::int64_t>(FFill)));
    return false;
  }
  // Reached only after a complete write; a failed one leaves the fill as it was, and the flag
  // prevents those bytes being sent twice.
  FFill = 0;
  return true;
}

bool TBufferedByteSink::Write(std::span<const std::uint8_t> Data) {
  if (FFailed) return false;
  // Large blocks (whole VOBUs) go straight through once the buffer is empty.
  if (Data.size() >= FBuffer.size()) {
    // Buffered bytes are older and must reach the stream first.
    if (!Drain()) return false;
    const std::int64_t n = static_cast<std::int64_t>(Data.size());
    const std::int64_t done = FStream.Write(Data.data(), n);
    if (done != n) {
      Fail(Fmt("Writing the output failed: %d of %d bytes written (disk full?)",
               std::max<std::int64_t>(done, 0), n));
      return false;
    }
    FWritten += n;
    return true;
  }
  std::size_t pos = 0;
  while (pos < Data.size()) {
    // Drains only when more data is waiting. With a 2048-byte buffer holding 2000, writing 100
    // copies 48, drains, then buffers 52.
    if (FFill == FBuffer.size() && !Drain()) return false;
    const std::size_t n = std::min(Data.size() - pos, FBuffer.size() - FFill);
    std::memcpy(FBuffer.data() + FFill, Data.data() + pos, n);
    FFill += n;
    pos += n;
  }
  FWritten += static_cast<std::int64_t>(Data.size());
  return true;
}

bool TBufferedByteSink::Flush() { return Drain(); }
