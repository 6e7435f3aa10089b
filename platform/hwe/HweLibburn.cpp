// The real backend: libburn writes, genisoimage makes the DVD-Video image.
//
// Players read a DVD-Video disc through UDF, with the VIDEO_TS files in the order
// and at the sectors the navigation files give; "genisoimage -dvd-video -udf"
// lays the image out that way. It runs twice from an argument vector (never a
// shell): once with -print-size for the sector count, once into a pipe that
// libburn reads through a fifo, so no temporary image is needed.
//
// Drives are found by listing /dev/srN ourselves: libburn's scan would open
// every drive it finds for exclusive use. A drive is grabbed only on the
// worker, briefly to read the media and for the length of a burn.

#include "hwe/HweCore.h"

#include <libburn/libburn.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>

extern char** environ;

namespace fs = std::filesystem;
using namespace burn;

namespace {

// libburn is process-wide: started with the first handle, finished after the
// last. A drive that never went idle keeps it from being finished.
std::mutex gLibLock;
int gLibUsers = 0;
bool gLibUnsafe = false;

bool AcquireLibburn(std::string& Error) {
  std::lock_guard l(gLibLock);
  if (gLibUsers == 0) {
    if (!burn_initialize()) {
      Error = "libburn cannot start";
      return false;
    }
    // Messages come to us through the queue; nothing is printed to stderr.
    // No signal handler is installed: the program's own handling stays.
    // Everything is queued: the debug line that ends a write thread tells when
    // libburn is really done with a drive (see WaitWriteThread).
    burn_msgs_set_severities(const_cast<char*>("ALL"), const_cast<char*>("NEVER"), const_cast<char*>(""));
  }
  ++gLibUsers;
  return true;
}

void ReleaseLibburn() {
  std::lock_guard l(gLibLock);
  if (--gLibUsers == 0 && !gLibUnsafe) burn_finish();
}

constexpr int MaxLetterDevice = 'Z' - 'D';

std::string ReadLine(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

// /dev/srN in number order.
std::vector<int> ListSrDevices() {
  std::vector<int> out;
  if (DIR* d = ::opendir("/dev")) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() < 3 || name.size() > 6 || name.compare(0, 2, "sr") != 0) continue;
      if (name.find_first_not_of("0123456789", 2) != std::string::npos) continue;
      out.push_back(std::stoi(name.substr(2)));
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A child process with its standard output and error on pipes.
struct TChild {
  pid_t Pid = -1;
  int Out = -1;
  int Err = -1;
  std::string ErrText;  // the last part of what it wrote on stderr

  ~TChild() { Close(); }
  void Close() {
    if (Out >= 0) ::close(Out), Out = -1;
    if (Err >= 0) ::close(Err), Err = -1;
  }
  // Keeps the last 4 KB of stderr.
  void DrainErr() {
    if (Err < 0) return;
    char buf[1024];
    for (;;) {
      const ssize_t n = ::read(Err, buf, sizeof buf);
      if (n > 0) {
        ErrText.append(buf, static_cast<size_t>(n));
        if (ErrText.size() > 4096) ErrText.erase(0, ErrText.size() - 4096);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) ::close(Err), Err = -1;
      return;
    }
  }
  std::string LastErrLine() const {
    std::string s = ErrText;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const auto nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
  }
};

bool SpawnChild(const std::vector<std::string>& Argv, TChild& C, std::string& Error) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    Error = std::strerror(errno);
    return false;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    Error = std::strerror(errno);
    ::close(out[0]), ::close(out[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // The child starts with the default signal actions (SIGPIPE included), so a
  // reader that stops early ends it.
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&at, &all);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  for (const std::string& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = ::posix_spawnp(&C.Pid, argv[0], &fa, &at, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]), ::close(err[0]);
    C.Pid = -1;
    Error = std::string("cannot start ") + Argv[0] + ": " + std::strerror(rc);
    return false;
  }
  C.Out = out[0];
  C.Err = err[0];
  ::fcntl(C.Err, F_SETFL, O_NONBLOCK);
  return true;
}

// What libburn reads: the image pipe, exactly Size bytes. It counts what came,
// so a stream that ends early is caught (libburn would pad it silently).
struct TPipeCount {
  std::atomic<std::int64_t> Done{0};
  std::atomic<bool> Short{false};
  std::atomic<bool> Error{false};
};
struct TPipeData {
  int Fd;
  std::int64_t Size;
  std::shared_ptr<TPipeCount> Count;
  int KBps = 0;  // a pseudo writer's chosen speed, kept to; 0: as fast as it goes
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
};

int PipeRead(burn_source* Src, unsigned char* Buffer, int Size) {
  auto* d = static_cast<TPipeData*>(Src->data);
  const std::int64_t left = d->Size - d->Count->Done;
  if (left <= 0) return 0;
  const int want = static_cast<int>(std::min<std::int64_t>(Size, left));
  int got = 0;
  while (got < want) {
    const ssize_t n = ::read(d->Fd, Buffer + got, static_cast<size_t>(want - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      d->Count->Error = true;
      break;
    }
    if (n == 0) {
      d->Count->Short = true;
      break;
    }
    got += static_cast<int>(n);
  }
  d->Count->Done += got;
  if (d->KBps > 0 && got > 0) {
    const auto due = d->Start + std::chrono::microseconds(d->Count->Done * 1000 / d->KBps);
    std::this_thread::sleep_until(due);
  }
  return got > 0 ? got : (d->Count->Error ? -1 : 0);
}
off_t PipeSize(burn_source* Src) { return static_cast<TPipeData*>(Src->data)->Size; }
int PipeSetSize(burn_source*, off_t) { return 1; }
void PipeFree(burn_source* Src) { delete static_cast<TPipeData*>(Src->data); }

burn_source* NewPipeSource(int Fd, std::int64_t Size, std::shared_ptr<TPipeCount> Count, int KBps) {
  auto* s = static_cast<burn_source*>(std::calloc(1, sizeof(burn_source)));
  if (!s) return nullptr;
  s->refcount = 1;
  s->read = PipeRead;
  s->get_size = PipeSize;
  s->set_size = PipeSetSize;
  s->free_data = PipeFree;
  s->data = new TPipeData{Fd, Size, std::move(Count), KBps};
  return s;
}

hwe::TDiscState StateOf(burn_disc_status s) {
  switch (s) {
    case BURN_DISC_BLANK: return hwe::TDiscState::Blank;
    case BURN_DISC_EMPTY: return hwe::TDiscState::Empty;
    case BURN_DISC_APPENDABLE: return hwe::TDiscState::Appendable;
    case BURN_DISC_FULL: return hwe::TDiscState::Full;
    case BURN_DISC_UNSUITABLE: return hwe::TDiscState::Unsuitable;
    default: return hwe::TDiscState::Unready;
  }
}

bool IsDvdMinusR(int Profile) { return Profile == 0x11 || Profile == 0x14 || Profile == 0x15; }

// Folder for genisoimage when the given one cannot be given as it is: links to
// the folder's entries (or VIDEO_TS to the folder itself) and an empty AUDIO_TS.
struct TStaging {
  fs::path Path;
  ~TStaging() {
    if (Path.empty()) return;
    std::error_code ec;
    fs::remove_all(Path, ec);  // removes the links, never what they point at
  }
  bool Make(const hwe::TFolderCheck& C, std::string& Error) {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    std::string tpl = (tmp / "velmora-burn-XXXXXX").string();
    if (!::mkdtemp(tpl.data())) {
      Error = "cannot make a temporary folder in " + tmp.string() + ": " + std::strerror(errno);
      return false;
    }
    Path = tpl;
    if (C.VideoTs == C.Root) {
      fs::create_directory_symlink(C.VideoTs, Path / "VIDEO_TS", ec);
    } else {
      for (fs::directory_iterator it(C.Root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (name == "AUDIO_TS") continue;
        fs::create_symlink(it->path(), Path / name, ec);
        if (ec) break;
      }
    }
    if (!ec) fs::create_directory(Path / "AUDIO_TS", ec);
    if (ec) {
      Error = "cannot prepare the folder for the image: " + ec.message();
      return false;
    }
    return true;
  }
};

class TLibburnHandle final : public THweHandle {
public:
  bool Start(std::string& Error) {
    if (!AcquireLibburn(Error)) return false;
    FStarted = true;
    if (const char* spec = std::getenv("VELMORA_HWE_PSEUDO")) {
      FPseudoOnly = true;
      const hwe::TPseudoList list = hwe::ParsePseudoWriters(spec);
      for (const std::string& p : list.Problems) Post("Warning: " + p);
      std::vector<THweWriter> writers;
      for (const hwe::TPseudoWriter& p : list.Writers) {
        THweWriter w;
        w.Name = "Image file " + p.Target.string();
        w.Letter = p.Letter;
        w.Address = p.Target.string();
        w.Pseudo = true;
        w.Config = p;
        writers.push_back(w);
      }
      SetWriters(std::move(writers));
    } else {
      Rescan(false);
    }
    return true;
  }

  ~TLibburnHandle() override {
    Shutdown();
    if (FStarted) ReleaseLibburn();
  }

protected:
  void ReadMedia(int Index, const THweWriter& W) override {
    THweMedia m;
    if (!W.Pseudo) {
      const int ds = DriveStatus(W.Address);
      {
        std::lock_guard l(FLock);
        FLastDriveStatus[W.Address] = ds;
      }
      if (ds == CDS_NO_DISC || ds == CDS_TRAY_OPEN) return ReportMedia(Index, m, true);
      if (ds == CDS_DRIVE_NOT_READY) {
        m.Status = HWE_MEDIA_NOT_READY;
        return ReportMedia(Index, m, true);
      }
    }
    burn_drive_info* info = nullptr;
    std::string addr = Address(W);
    if (burn_drive_scan_and_grab(&info, addr.data(), 1) > 0 && info) {
      burn_drive* d = info[0].drive;
      int profile = 0;
      char pname[80] = {};
      burn_disc_get_profile(d, &profile, pname);
      const hwe::TDiscState state = StateOf(burn_disc_get_status(d));
      const bool erasable = burn_disc_erasable(d) != 0;
      m.Status = hwe::MediaStatusFor(state, profile, erasable);
      m.Profile = profile;
      m.FreeSectors = m.Status <= HWE_MEDIA_WRITABLE ? burn_disc_available_space(d, nullptr) / 2048 : 0;
      if (hwe::NeedsBlanking(state, profile, erasable)) m.FreeSectors = CapacityOf(profile);
      m.Speeds = ReadSpeeds(d);
      burn_drive_release(d, 0);
      burn_drive_info_free(info);
      if (W.Pseudo) ApplyConfig(W, m);
    } else {
      m.Status = HWE_MEDIA_NOT_READY;
    }
    DrainMessages();
    ReportMedia(Index, m, true);
  }

  void Poll() override {
    if (FPseudoOnly) return;
    Rescan(true);
    const int sel = Selected();
    const auto writers = Writers();
    if (sel < 0 || sel >= static_cast<int>(writers.size())) return;
    const THweWriter& w = writers[sel];
    const int ds = DriveStatus(w.Address);
    bool changed;
    {
      std::lock_guard l(FLock);
      auto it = FLastDriveStatus.find(w.Address);
      changed = it == FLastDriveStatus.end() || it->second != ds;
    }
    if (changed) ReadMedia(sel, w);
  }

  void Eject(const THweWriter& W) override {
    if (W.Pseudo) return;
    const int fd = ::open(W.Address.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    if (::ioctl(fd, CDROMEJECT, 0) != 0) RaiseMessage("Warning: " + W.Name + " did not open its tray: " + std::strerror(errno));
    ::close(fd);
  }

  void CancelNow() override {
    std::lock_guard l(FLock);
    if (FDrive) burn_drive_cancel(FDrive);
    if (FChildPid > 0) ::kill(FChildPid, SIGTERM);
  }

  void Burn(const THweWriter* W, const std::string& Folder, const std::string& Volume) override;

private:
  static std::string Address(const THweWriter& W) { return W.Pseudo ? "stdio:" + W.Address : W.Address; }

  static std::int64_t CapacityOf(int Profile) {
    for (const hwe::TDvdKind& k : hwe::WritableDvdKinds())
      if (k.Profile == Profile) return k.Sectors;
    return 0;
  }

  static void ApplyConfig(const THweWriter& W, THweMedia& M) {
    if (W.Config.Profile) M.Profile = *W.Config.Profile;
    if (W.Config.Sectors) M.FreeSectors = *W.Config.Sectors;
    if (W.Config.Speeds) M.Speeds = hwe::SpeedsFromFactors(*W.Config.Speeds);
  }

  static std::vector<hwe::TSpeed> ReadSpeeds(burn_drive* D) {
    burn_speed_descriptor* list = nullptr;
    std::vector<int> raw;
    if (burn_drive_get_speedlist(D, &list) > 0) {
      for (burn_speed_descriptor* s = list; s; s = s->next) raw.push_back(s->write_speed);
      burn_drive_free_speedlist(&list);
    }
    return hwe::SpeedsFromRaw(raw);
  }

  static int DriveStatus(const std::string& Device) {
    const int fd = ::open(Device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    const int s = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
    ::close(fd);
    return s;
  }

  void Rescan(bool Report) {
    std::vector<THweWriter> writers;
    int devices = 0;
    for (int n : ListSrDevices()) {
      ++devices;
      if (n > MaxLetterDevice) {
        if (!FSkipped.count(n)) {
          FSkipped.insert(n);
          Post("Info: /dev/sr" + std::to_string(n) + " is left out: there is no drive letter for it");
        }
        continue;
      }
      THweWriter w;
      w.Address = "/dev/sr" + std::to_string(n);
      w.Letter = static_cast<char>('D' + n);
      const fs::path sys = "/sys/block/sr" + std::to_string(n) + "/device";
      std::string name = ReadLine(sys / "vendor");
      const std::string model = ReadLine(sys / "model");
      if (!model.empty()) name += (name.empty() ? "" : " ") + model;
      w.Name = name.empty() ? w.Address : name + " (" + w.Address + ")";
      writers.push_back(w);
    }
    const bool changed = devices != FDeviceCount;
    FDeviceCount = devices;
    if (!Report || changed) SetWriters(std::move(writers));
    if (Report && changed) Raise(HWE_EVENT_DEVICES_CHANGED, devices);
  }

  void DrainMessages() {
    int code = 0, err = 0;
    std::vector<char> text(BURN_MSGS_MESSAGE_LEN + 1);
    char sev[81] = {};
    while (burn_msgs_obtain(const_cast<char*>("ALL"), &code, text.data(), &err, sev) > 0) {
      if (std::strncmp(text.data(), "Write thread on drive ", 22) == 0 && std::strstr(text.data(), " ended")) {
        FWriteThreadEnded = true;
        continue;
      }
      const std::string prefix = hwe::MessagePrefix(sev);
      if (prefix.empty()) continue;
      if (prefix == "Critical error: ") FCritical = true;
      std::string line = prefix + text.data();
      if (err != 0) line += std::string(" (") + std::strerror(err) + ")";
      RaiseMessage(line);
    }
  }

  void SetChild(pid_t Pid) {
    std::lock_guard l(FLock);
    FChildPid = Pid;
  }
  // Ends and reaps the child; its pid is forgotten first, so an abort never
  // signals a reaped (and possibly reused) pid.
  int Reap(TChild& C, bool Kill) {
    if (C.Pid <= 0) return -1;
    SetChild(-1);
    if (Kill) ::kill(C.Pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      const pid_t r = ::waitpid(C.Pid, &status, WNOHANG);
      if (r == C.Pid || (r < 0 && errno != EINTR)) break;
      if (i == 50) ::kill(C.Pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::waitpid(C.Pid, &status, WNOHANG);
    C.Pid = -1;
    C.DrainErr();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }

  // Runs a child to its end, collecting stdout.
  int RunToEnd(const std::vector<std::string>& Argv, std::string& Out, TChild& C, std::string& Error) {
    if (!SpawnChild(Argv, C, Error)) return -1;
    SetChild(C.Pid);
    if (AbortRequested()) ::kill(C.Pid, SIGTERM);
    char buf[4096];
    for (;;) {
      pollfd p[2] = {{C.Out, POLLIN, 0}, {C.Err, POLLIN, 0}};
      if (::poll(p, C.Err >= 0 ? 2 : 1, 200) < 0 && errno != EINTR) break;
      C.DrainErr();
      const ssize_t n = ::read(C.Out, buf, sizeof buf);
      if (n > 0 && Out.size() < 65536) Out.append(buf, static_cast<size_t>(n));
      if (n == 0) break;
      if (n < 0 && errno != EINTR && errno != EAGAIN) break;
      if (n < 0 && errno == EAGAIN) continue;
    }
    C.Close();
    return Reap(C, false);
  }

  // The drive says idle a moment before libburn's write thread has let go of
  // it (and of the library's message queue): releasing the drive or finishing
  // the library in that moment crashes the thread. Its last debug line tells.
  void WaitWriteThread() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!FWriteThreadEnded && std::chrono::steady_clock::now() < end) {
      DrainMessages();
      if (!FWriteThreadEnded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Waits while the drive works, at most 30 s after a cancel. False when it
  // never went idle.
  template <class Tick>
  bool WaitIdle(burn_drive* D, Tick&& OnTick) {
    bool cancelled = false;
    auto deadline = std::chrono::steady_clock::time_point::max();
    for (;;) {
      burn_progress p{};
      const burn_drive_status s = burn_drive_get_status(D, &p);
      DrainMessages();
      Service();
      if (s == BURN_DRIVE_IDLE) return true;
      if (AbortRequested() && !cancelled) {
        burn_drive_cancel(D);
        cancelled = true;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      OnTick(s, p);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  bool FCritical = false;
  bool FWriteThreadEnded = false;  // worker only  // worker only: libburn reported a FATAL or ABORT message
  bool FStarted = false;
  bool FPseudoOnly = false;
  int FDeviceCount = -1;  // worker only
  std::set<int> FSkipped;  // worker only
  // Guarded by FLock:
  burn_drive* FDrive = nullptr;
  pid_t FChildPid = -1;
  std::map<std::string, int> FLastDriveStatus;
};

void TLibburnHandle::Burn(const THweWriter* W, const std::string& Folder, const std::string& Volume) {
  const hwe::TFolderCheck check = hwe::CheckDvdFolder(Folder);
  if (check.Code) return Fail(check.Code, check.Message);
  if (AbortRequested()) return Fail(HWE_WRITE_FAILED, "the burn was aborted");

  TStaging staging;
  fs::path root = check.Root;
  std::string error;
  if (check.NeedsStaging) {
    if (!staging.Make(check, error)) return Fail(HWE_WRITE_IMAGE_FAILED, error);
    root = staging.Path;
  }
  std::vector<std::string> args = {"genisoimage", "-quiet", "-input-charset", "utf-8", "-dvd-video", "-udf", "-f"};
  const std::string volume = hwe::CleanVolumeName(Volume);
  if (!volume.empty()) args.insert(args.end(), {"-V", volume});

  // 1. The image's size.
  std::string out;
  std::int64_t sectors = 0;
  {
    std::vector<std::string> a = args;
    a.insert(a.end(), {"-print-size", root.string()});
    TChild c;
    const int rc = RunToEnd(a, out, c, error);
    if (AbortRequested()) return Fail(HWE_WRITE_FAILED, "the burn was aborted");
    if (rc != 0) {
      const std::string why = rc < 0 ? error : c.LastErrLine();
      const bool structure = why.find("VIDEO_TS") != std::string::npos || why.find("DVD-Video") != std::string::npos ||
                             why.find("dvd-video") != std::string::npos;
      return Fail(structure ? HWE_WRITE_IFO_INVALID : HWE_WRITE_IMAGE_FAILED,
                  "genisoimage cannot make the image of " + check.Root.string() + ": " + why);
    }
    // The count is the last number on stdout.
    size_t end = out.find_last_of("0123456789");
    if (end != std::string::npos) {
      const size_t begin = out.find_last_not_of("0123456789", end);
      const std::string digits = out.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
      if (digits.size() <= 12) sectors = std::stoll(digits);
    }
    if (sectors <= 0) return Fail(HWE_WRITE_IMAGE_FAILED, "genisoimage gave no image size for " + check.Root.string());
  }
  const std::int64_t bytes = sectors * 2048;

  // 2. The drive.
  if (W->Pseudo) {
    struct stat st {};
    if (::stat(W->Address.c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT)
      return Fail(HWE_WRITE_DEVICE_INIT_FAILED, W->Address + " is not a regular file");
  } else {
    const int fd = ::open(W->Address.c_str(), O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY) return Fail(HWE_WRITE_DEVICE_BUSY, W->Name + " is in use by another program");
    if (fd >= 0) ::close(fd);
  }
  burn_drive_info* info = nullptr;
  std::string addr = Address(*W);
  if (burn_drive_scan_and_grab(&info, addr.data(), 1) <= 0 || !info) {
    DrainMessages();
    return Fail(HWE_WRITE_DEVICE_INIT_FAILED, W->Name + " cannot be opened for writing");
  }
  burn_drive* d = info[0].drive;
  {
    std::lock_guard l(FLock);
    FDrive = d;
  }
  bool idle = true;
  const TOptions opts = Options();
  // Gives the drive back when the burn leaves, whichever way.
  auto release = [&] {
    {
      std::lock_guard l(FLock);
      FDrive = nullptr;
    }
    if (!idle) {
      // libburn still works on it: neither release it nor finish the library.
      std::lock_guard l(gLibLock);
      gLibUnsafe = true;
      return;
    }
    burn_drive_release(d, !W->Pseudo && !opts.DontAutoEject);
    burn_drive_info_free(info);
    DrainMessages();
  };
  struct TOnExit {
    std::function<void()> F;
    ~TOnExit() { F(); }
  } onExit{release};

  int profile = 0;
  char pname[80] = {};
  burn_disc_get_profile(d, &profile, pname);
  const hwe::TDiscState state = StateOf(burn_disc_get_status(d));
  const bool erasable = burn_disc_erasable(d) != 0;
  const int status = hwe::MediaStatusFor(state, profile, erasable);
  if (status != HWE_MEDIA_BLANK && status != HWE_MEDIA_WRITABLE)
    return Fail(HWE_WRITE_MEDIA_NOT_READY, "the media in " + W->Name + " is not ready to be written");
  const bool blank = hwe::NeedsBlanking(state, profile, erasable);
  std::int64_t free = blank ? CapacityOf(profile) : burn_disc_available_space(d, nullptr) / 2048;
  if (W->Pseudo && W->Config.Sectors) free = *W->Config.Sectors;
  if (sectors > free)
    return Fail(HWE_WRITE_TOO_BIG, "the image needs " + std::to_string(sectors) + " sectors, the media has " +
                                       std::to_string(free) + " free");

  // 3. Blank or format first when the media needs it.
  if (blank) {
    Raise(HWE_EVENT_ERASING, 0);
    burn_disc_erase(d, 1);
    idle = WaitIdle(d, [](burn_drive_status, const burn_progress&) {});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its thread's last steps
    if (!idle || AbortRequested()) return Fail(HWE_WRITE_FAILED, "the burn was aborted");
    if (!burn_drive_wrote_well(d)) return Fail(HWE_WRITE_ERASE_FAILED, "the media in " + W->Name + " was not erased");
  } else if (profile == 0x1A || profile == 0x13) {
    int fstatus = 0, fcount = 0;
    off_t fsize = 0;
    unsigned blocks = 0;
    if (burn_disc_get_formats(d, &fstatus, &fsize, &blocks, &fcount) > 0 && fstatus == BURN_FORMAT_IS_UNFORMATTED) {
      Raise(HWE_EVENT_FORMATTING, 0);
      burn_disc_format(d, 0, 0);
      idle = WaitIdle(d, [&](burn_drive_status s, const burn_progress& p) {
        if (s == BURN_DRIVE_FORMATTING) Raise(HWE_EVENT_FORMATTING, hwe::ScaleProgress(p.sector, p.sectors));
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!idle || AbortRequested()) return Fail(HWE_WRITE_FAILED, "the burn was aborted");
      if (!burn_drive_wrote_well(d)) return Fail(HWE_WRITE_FORMAT_FAILED, "the media in " + W->Name + " was not formatted");
    }
  }

  // 4. A pseudo target is written over in place: an older, larger image's tail
  // must not remain behind the new one.
  if (W->Pseudo) {
    // O_NONBLOCK: a FIFO put in its place is not waited for, and refused below.
    const int fd = ::open(W->Address.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(HWE_WRITE_DEVICE_INIT_FAILED, W->Address + " cannot be written: " + std::strerror(errno));
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool emptied = regular && ::ftruncate(fd, 0) == 0;
    const int err = errno;
    ::close(fd);
    if (!regular) return Fail(HWE_WRITE_DEVICE_INIT_FAILED, W->Address + " is not a regular file");
    if (!emptied) return Fail(HWE_WRITE_DEVICE_INIT_FAILED, W->Address + " cannot be emptied: " + std::strerror(err));
  }

  // 5. The image stream.
  TChild child;
  std::vector<std::string> a = args;
  a.push_back(root.string());
  if (!SpawnChild(a, child, error)) return Fail(HWE_WRITE_IMAGE_FAILED, error);
  SetChild(child.Pid);
  // A pseudo writer with a speed list writes at the speed chosen, as a drive
  // would; libburn writes a file as fast as it can. Its source is then read
  // without the fifo, which would read ahead at full speed.
  const int emulate = W->Pseudo && W->Config.Speeds && opts.WriteSpeed > 0 ? opts.WriteSpeed : 0;
  auto count = std::make_shared<TPipeCount>();
  burn_source* src = NewPipeSource(child.Out, bytes, count, emulate);
  burn_source* fifo = nullptr;
  if (src && emulate) fifo = src;
  else if (src) {
    fifo = burn_fifo_source_new(src, 2048, 8192, 0);
    burn_source_free(src);
  }
  burn_track* track = burn_track_create();
  burn_session* session = burn_session_create();
  burn_disc* disc = burn_disc_create();
  burn_write_opts* wo = burn_write_opts_new(d);
  auto freeAll = [&] {
    if (wo) burn_write_opts_free(wo);
    if (disc) burn_disc_free(disc);
    if (session) burn_session_free(session);
    if (track) burn_track_free(track);
    if (fifo) burn_source_free(fifo);
  };
  if (!fifo || !track || !session || !disc || !wo) {
    Reap(child, true);
    freeAll();
    return Fail(HWE_WRITE_BUFFERING_FAILED, "the image buffer cannot be set up");
  }
  burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
  if (burn_track_set_source(track, fifo) != BURN_SOURCE_OK) {
    Reap(child, true);
    freeAll();
    return Fail(HWE_WRITE_BUFFERING_FAILED, "the image buffer cannot be set up");
  }
  burn_session_add_track(session, track, BURN_POS_END);
  burn_disc_add_session(disc, session, BURN_POS_END);

  Raise(HWE_EVENT_CACHING, 0);
  if (!emulate) burn_fifo_fill(fifo, 0, 1);
  child.DrainErr();
  if (AbortRequested()) {
    Reap(child, true);
    freeAll();
    return Fail(HWE_WRITE_FAILED, "the burn was aborted");
  }

  burn_write_opts_set_perform_opc(wo, 0);
  burn_write_opts_set_multi(wo, 0);  // the disc is closed
  burn_write_opts_set_underrun_proof(wo, 1);
  if (opts.PreferDVDRSao && IsDvdMinusR(profile)) {
    burn_write_opts_set_write_type(wo, BURN_WRITE_SAO, BURN_BLOCK_SAO);
  } else {
    char reasons[BURN_REASONS_LEN] = {};
    if (burn_write_opts_auto_write_type(wo, disc, reasons, 0) == BURN_WRITE_NONE) {
      Reap(child, true);
      freeAll();
      return Fail(HWE_WRITE_MEDIA_NOT_READY, std::string("the media cannot take the image: ") + reasons);
    }
  }
  burn_drive_set_speed(d, 0, opts.WriteSpeed);

  // 6. The write, polled about every 200 ms. libburn refuses to start while
  // its thread of the previous write on this drive has not quite ended (the
  // drive already says idle then); it is asked again.
  DrainMessages();
  FCritical = false;
  FWriteThreadEnded = false;
  bool started = false;
  for (int i = 0;; ++i) {
    burn_disc_write(wo, disc);
    started = burn_drive_get_status(d, nullptr) != BURN_DRIVE_IDLE;
    if (started || i == 50 || AbortRequested()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The refusal's own messages are not the burn's.
    int code = 0, err = 0;
    std::vector<char> text(BURN_MSGS_MESSAGE_LEN + 1);
    char sev[81] = {};
    while (burn_msgs_obtain(const_cast<char*>("ALL"), &code, text.data(), &err, sev) > 0) {
    }
  }
  int last = -1;
  bool finalizing = false;
  idle = WaitIdle(d, [&](burn_drive_status s, const burn_progress& p) {
    child.DrainErr();
    if (AbortRequested()) {
      std::lock_guard l(FLock);
      if (FChildPid > 0) ::kill(FChildPid, SIGTERM);
    }
    if (finalizing) return;
    if (s == BURN_DRIVE_CLOSING_TRACK || s == BURN_DRIVE_CLOSING_SESSION || s == BURN_DRIVE_WRITING_LEADOUT) {
      if (last < 65535) Raise(HWE_EVENT_WRITING, last = 65535);
      Raise(HWE_EVENT_FINALIZING, 0);
      finalizing = true;
    } else if (s == BURN_DRIVE_WRITING || s == BURN_DRIVE_WRITING_PREGAP || s == BURN_DRIVE_WRITING_LEADIN ||
               s == BURN_DRIVE_WRITING_SYNC) {
      const int v = hwe::ScaleProgress(p.sector, sectors);
      if (v > last) Raise(HWE_EVENT_WRITING, last = v);
    }
  });
  if (idle && started) WaitWriteThread();
  bool wroteWell = idle && started && burn_drive_wrote_well(d) && !FCritical;
  if (wroteWell && W->Pseudo) {
    struct stat st {};
    wroteWell = ::stat(W->Address.c_str(), &st) == 0 && st.st_size >= bytes;
  }

  // 7. The stream must have been exactly as long as measured.
  std::string streamProblem;
  if (count->Error) streamProblem = "the image stream could not be read";
  else if (count->Short || count->Done < bytes)
    streamProblem = "the image stream ended after " + std::to_string(count->Done.load()) + " of " + std::to_string(bytes) + " bytes";
  else if (wroteWell && !AbortRequested()) {
    char extra[4096];
    std::int64_t more = 0;
    for (int i = 0; i < 50; ++i) {
      pollfd p{child.Out, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(child.Out, extra, sizeof extra);
      if (n <= 0) break;
      more += n;
      if (more > (1 << 20)) break;
    }
    if (more > 0) streamProblem = "the image stream went on beyond the measured " + std::to_string(bytes) + " bytes";
  }
  ::close(child.Out);
  child.Out = -1;
  const int rc = Reap(child, !wroteWell || !streamProblem.empty() || AbortRequested());
  if (streamProblem.empty() && rc != 0 && wroteWell)
    streamProblem = "genisoimage failed: " + child.LastErrLine();
  // A drive that never went idle may still be using them.
  if (idle) freeAll();

  if (wroteWell && streamProblem.empty() && !AbortRequested() && last < 65535) Raise(HWE_EVENT_WRITING, 65535);
  if (!finalizing) Raise(HWE_EVENT_FINALIZING, 0);
  if (!idle) return Fail(HWE_WRITE_FAILED, W->Name + " did not stop within 30 s of the cancel");
  if (AbortRequested()) return Fail(HWE_WRITE_FAILED, "the burn was aborted");
  if (!wroteWell) return Fail(HWE_WRITE_FAILED, "the write to " + W->Name + " failed");
  if (!streamProblem.empty()) return Fail(HWE_WRITE_FAILED, streamProblem);
  Complete(HWE_WRITE_SUCCESS);
}

}  // namespace

THweHandle* NewLibburnHandle(std::string& Error) {
  auto h = std::make_unique<TLibburnHandle>();
  if (!h->Start(Error)) return nullptr;
  return h.release();
}
