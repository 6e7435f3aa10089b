#pragma once
// The multiplexer's output: a buffered writer over a stream (the title set's
// VOB file cluster, or memory in tests). It appends to what the stream already
// holds, because the menu pages are multiplexed in several passes onto one
// growing output, and it tells the output's size so that sector numbers
// continue from it. A write that does not move every byte is an error that
// sticks: every later write and flush fails, and the text says what happened.

#include "Stream.h"

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

class TBufferedByteSink {
public:
  static constexpr std::size_t DefaultBufferSize = 256 * 1024;

  // Positions the stream at its end. When the stream cannot tell its size the
  // sink is failed from the start.
  explicit TBufferedByteSink(TStream& Stream, std::size_t BufferSize = DefaultBufferSize);
  // Writes what is still buffered; a caller that wants to know whether that
  // worked calls Flush first.
  ~TBufferedByteSink();
  TBufferedByteSink(const TBufferedByteSink&) = delete;
  TBufferedByteSink& operator=(const TBufferedByteSink&) = delete;

  // Bytes of the output, the buffered ones included.
  std::int64_t Size() const { return FBase + FWritten; }
  bool Write(std::span<const std::uint8_t> Data);
  bool Flush();
  bool Failed() const { return FFailed; }
  const QString& ErrorText() const { return FError; }

private:
  bool Drain();
  void Fail(const QString& Text);

  TStream& FStream;
  std::vector<std::uint8_t> FBuffer;
  std::size_t FFill = 0;
  std::int64_t FBase = 0;     // size of the stream when the sink was made
  std::int64_t FWritten = 0;  // bytes accepted since
  bool FFailed = false;
  QString FError;
};
