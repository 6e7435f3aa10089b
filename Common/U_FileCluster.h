#pragma once
// File clusters: a list of part files read or written as one logical stream.
//
// A source that was cut into numbered pieces (film.avi, film.avi.001 ..., or
// film.001.avi, film.002.avi ..., or a VOB set VTS_01_1.VOB ...) is found by
// FindParts and read through one TFileClusterReadOnlyStream, as if it were the
// plain concatenation of its files. A title set's output is laid out by
// SetupVobOutput as VTS_nn_1..9.VOB and written through one TFileClusterRWStream,
// which splits by logical position: part k covers [offset(k), offset(k) +
// capacity(k)), so as long as the writer emits whole 2048-byte packs from
// offset 0 and every capacity is a multiple of 2048, no pack straddles two files,
// whatever the chunk sizes of the individual writes.
//
// A cluster and its streams are used by one thread at a time. The cluster must
// outlive every stream over it (unless the stream owns it).

#include "Stream.h"
#include "U_SpannedFileStream.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// Most bytes one VOB part may hold: 1 GiB less 32 KiB, 524,272 sectors of 2048
// bytes, below the DVD-Video limit of 1 GiB per file.
inline constexpr std::int64_t VobPartCapacity = 1073709056;
// A title set's VOB set has at most nine parts (VTS_nn_1.VOB .. VTS_nn_9.VOB).
inline constexpr int VobPartCount = 9;

class TFileCluster;

// One part file of a cluster. FileName, FileSize and Cluster_offset are
// published: the project file stores them for every source part.
class TFileAtom : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)
  Q_PROPERTY(qint64 FileSize READ FileSize WRITE SetFileSize)
  Q_PROPERTY(qint64 Cluster_offset READ Cluster_offset WRITE SetCluster_offset)

public:
  TFileAtom();
  ~TFileAtom() override;

  // Opens the file read-only. True only when its length equals FileSize; the
  // capacity becomes FileSize either way. Never throws.
  bool OpenForRead();
  // Creates the file (and its missing folders) when it does not exist, then
  // opens it for reading and writing. Never throws.
  bool OpenForWrite();
  // Closes the open file; false when the system refused the close (some file
  // systems report a failed write only then).
  bool CloseStream();
  // Copies name, offset, size and capacity (never the open file).
  void AssignTo(TFileAtom& Dest) const;

  const QString& FileName() const { return FFileName; }
  void SetFileName(const QString& Value) { FFileName = Value; }
  std::int64_t Cluster_offset() const { return FClusterOffset; }
  void SetCluster_offset(std::int64_t Value) { FClusterOffset = Value; }
  std::int64_t FileSize() const { return FFileSize; }
  // Raises the capacity when Value is larger and sets an open file's length.
  // When the system refuses that length, FileSize is the length the file really
  // has and LastError says why.
  void SetFileSize(std::int64_t Value);
  std::int64_t Capacity() const { return FCapacity; }

  // The open file, or null.
  TWFileStream* Stream() const { return FStream.get(); }
  // Why the last OpenForRead/OpenForWrite (or a refused resize) failed; empty
  // after a successful open.
  const QString& LastError() const { return FLastError; }

private:
  friend class TFileCluster;
  friend class TFileClusterReadOnlyStream;
  friend class TFileClusterRWStream;

  QString FFileName;
  std::int64_t FClusterOffset = 0;
  std::int64_t FCapacity = 0;
  std::int64_t FFileSize = 0;
  std::unique_ptr<TWFileStream> FStream;
  QString FLastError;
};

class TFileClusterReadOnlyStream;
class TFileClusterRWStream;

// An ordered list of parts tiling one logical file: part k's Cluster_offset is
// part k-1's offset plus its capacity.
class TFileCluster {
public:
  TFileCluster();
  ~TFileCluster();
  TFileCluster(const TFileCluster&) = delete;
  TFileCluster& operator=(const TFileCluster&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  TFileAtom* Items(int Index) const { return FItems.at(static_cast<std::size_t>(Index)).get(); }
  // A new empty part at the end (for readers of stored part lists).
  TFileAtom* Add();
  void Clear();
  // Copies Source's parts (as TFileAtom::AssignTo does), not its Path.
  void Assign(const TFileCluster& Source);

  // Appends FileName. Its FileSize is the file's current length (0 when it does
  // not exist) and its capacity the larger of MaxSize and that length; MaxSize -1
  // makes the capacity exactly the current length.
  TFileAtom* AddFile(const QString& FileName, std::int64_t MaxSize);

  // Fills the cluster with the parts that belong with FileName: the VOB rule for
  // a ".vob" extension in any letter case, else the numbered-part rules. The
  // chosen file is always the first part.
  void FindParts(const QString& FileName);
  void FindVobParts(const QString& FileName);
  void FindNumberedParts(const QString& FileName);

  // Lays out Path + "VTS_nn_1.VOB" .. "VTS_nn_9.VOB", each VobPartCapacity bytes.
  // False (and an empty cluster) for a title-set number outside 1..99, which
  // would not give a DVD-Video name.
  bool SetupVobOutput(int TitleSetNumber);

  // True when every part still exists as a file of its recorded FileSize; else
  // False with Name = the first part that differs (a missing part differs even
  // when its recorded size is 0).
  bool FilesUnchanged(QString& Name) const;
  // Deletes every part file and zeroes every FileSize; true when every deletion
  // succeeded (a part that did not exist counts as a failure).
  bool DeleteFiles();
  std::int64_t GetTotalSize() const;

  // The folder of the output parts, always with a trailing "/" (empty stays
  // empty). When none was set, the folder of the first part.
  QString Path() const;
  void SetPath(const QString& Value);

  // The stream is recorded as CurrentStream. With OwnsCluster the stream
  // deletes this cluster (which must then come from new) when it goes, also
  // when its constructor throws.
  // Throws EStreamError "File "%s" missing or modified" naming the first part
  // that cannot be opened or has changed.
  std::unique_ptr<TFileClusterReadOnlyStream> OpenReadStream(bool OwnsCluster = false);
  // Throws EFCreateError "Cannot create file %s" when part 1 cannot be created.
  std::unique_ptr<TFileClusterRWStream> OpenWriteStream(bool OwnsCluster = false);

  // The stream most recently handed out and still alive, or null.
  TFileClusterReadOnlyStream* CurrentStream() const { return FCurrentStream; }

private:
  friend class TFileClusterReadOnlyStream;
  friend class TFileClusterRWStream;
  void CloseAll();
  TFileAtom* Append(const QString& FileName, std::int64_t Length, std::int64_t Capacity);

  std::vector<std::unique_ptr<TFileAtom>> FItems;
  QString FPath;
  TFileClusterReadOnlyStream* FCurrentStream = nullptr;
};

// Reads a cluster as one stream. Every part is opened and checked once, at
// construction, and stays open for the stream's lifetime.
//
// For a demuxer's custom I/O: Read returns 0 only at the logical end and -1 on
// a read error (a part that shrank or failed under us), so end of file can be
// told apart from an error; Size() is the logical size (the sum of the parts).
class TFileClusterReadOnlyStream : public TStream {
public:
  TFileClusterReadOnlyStream(TFileCluster* Cluster, bool OwnsCluster);
  ~TFileClusterReadOnlyStream() override;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  // A read-only stream writes nothing.
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  // Positions before 0 are refused (-1, the position stays); positions past the
  // end are allowed and read nothing.
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t Size() override { return FSize; }
  // A read-only stream cannot be resized.
  bool SetSize(std::int64_t NewSize) override;

  TFileCluster* Cluster() const { return FCluster; }

protected:
  struct TNoOpen {};
  TFileClusterReadOnlyStream(TFileCluster* Cluster, bool OwnsCluster, TNoOpen);
  // The part that holds logical position Pos (by capacity), starting the search
  // at the current part; the last part when none holds it.
  int LocatePart(std::int64_t Pos) const;
  // Moves up to Count bytes from the logical position on, part by part.
  // PartReach(part) is how far a part reaches (its data for reading, its
  // capacity for writing); MoveBytes(part, local offset, bytes done so far, n)
  // moves n bytes and returns how many moved, a short count ending the walk.
  template <typename Reach, typename Move>
  std::int64_t Transfer(std::int64_t Count, Reach PartReach, Move MoveBytes);

  TFileCluster* FCluster;
  bool FOwnsCluster;
  int FPartIndex = 0;
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
};

// Writes a cluster as one stream, starting at the end of the existing data.
// Part 1 is opened (created) at construction; later parts come into being only
// when the data reaches them, each taking at most its capacity.
class TFileClusterRWStream : public TFileClusterReadOnlyStream {
public:
  // Throws EFCreateError "Cannot create file %s" when part 1 cannot be created.
  TFileClusterRWStream(TFileCluster* Cluster, bool OwnsCluster);

  // Returns the bytes really written. A short count means the last part is
  // full, a part could not be created or opened, or the disk refused the rest;
  // FailedFileName/FailedReason then say which part and why. FileSize of every
  // part is what really reached it.
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  // Sets each part's file length to its share of NewSize (creating parts that
  // get a share) and records that share as its FileSize. False when a part
  // refused, or when NewSize lies beyond the parts' capacity (they are then
  // filled to it).
  bool SetSize(std::int64_t NewSize) override;

  // Closes every part's file now; false, with FailedFileName/FailedReason
  // naming the part, when a close was refused: the output is then not whole.
  // A later Write opens the parts again as it reaches them.
  bool Close();

  // The part at which the last short write (or Close) stopped for a reason other than the
  // end of the last part's capacity (empty when none).
  const QString& FailedFileName() const { return FFailedFileName; }
  const QString& FailedReason() const { return FFailedReason; }

private:
  void Fail(const TFileAtom& Part, const QString& Reason);

  QString FFailedFileName;
  QString FFailedReason;
};
