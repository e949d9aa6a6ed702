// SPDX-License-Identifier: MIT
#include "lowlevel/host/dos_model.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace kra {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t PSP_BLOCK_END = 0x02;
constexpr uint16_t PSP_PARENT = 0x16;
constexpr uint16_t PSP_HANDLE_TABLE = 0x18;
constexpr uint16_t PSP_ENVIRONMENT = 0x2C;
constexpr uint16_t PSP_HANDLE_COUNT = 0x32;
constexpr uint16_t PSP_HANDLE_POINTER = 0x34;
constexpr uint16_t PSP_COMMAND_TAIL = 0x80;
constexpr uint8_t UNUSED_HANDLE = 0xFF;
constexpr uint16_t MAX_COMMAND_TAIL = 126;

// Offsets in the find-first data block that DOS writes into the DTA.
constexpr uint16_t DTA_DRIVE = 0x00;
constexpr uint16_t DTA_TEMPLATE = 0x01;
constexpr uint16_t DTA_SEARCH_ATTRIBUTES = 0x0C;
constexpr uint16_t DTA_ATTRIBUTE = 0x15;
constexpr uint16_t DTA_TIME = 0x16;
constexpr uint16_t DTA_DATE = 0x18;
constexpr uint16_t DTA_SIZE = 0x1A;
constexpr uint16_t DTA_NAME = 0x1E;
constexpr uint16_t DTA_BYTES = 0x2B;

// Attributes that the model keeps per file; directory and volume bits are the file system's.
constexpr uint16_t KEPT_ATTRIBUTES = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;

constexpr DosResult Ok(uint16_t ax = 0) { return {false, ax}; }
constexpr DosResult Fail(uint16_t code) { return {true, code}; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// `*` any run of characters, `?` one character, letter case ignored.
bool GlobMatch(const char* pattern, const char* text) {
  if (*pattern == '\0') return *text == '\0';
  if (*pattern == '*') {
    for (const char* t = text;; ++t) {
      if (GlobMatch(pattern + 1, t)) return true;
      if (*t == '\0') return false;
    }
  }
  if (*text == '\0') return false;
  if (*pattern != '?' && Upper(*pattern) != Upper(*text)) return false;
  return GlobMatch(pattern + 1, text + 1);
}

// The final component of a DOS name: what follows the last separator or drive colon.
std::string FinalComponent(const char* name) {
  const std::string s = name;
  const size_t cut = s.find_last_of("\\/:");
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

// A name as the 11 characters of a directory entry (8 name, 3 extension, blank-padded, upper
// case). A search template may hold `?` and `*` (which fills its field with `?`), and, as DOS
// parses templates, characters past 8 or 3 are dropped. An entry name must be a plain 8.3 name.
using FcbName = std::array<char, 11>;
std::optional<FcbName> ToFcbName(const std::string& name, bool is_template) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (!is_template) {
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos ||
        name.find_first_of(" *?") != std::string::npos) {
      return std::nullopt;
    }
  }
  FcbName out;
  out.fill(' ');
  auto fill = [&out](const std::string& part, size_t first, size_t width) {
    for (size_t i = 0; i < width && i < part.size(); ++i) {
      if (part[i] == '*') {
        for (size_t j = i; j < width; ++j) out[first + j] = '?';
        return;
      }
      out[first + i] = Upper(part[i]);
    }
  };
  fill(base, 0, 8);
  fill(ext.substr(0, ext.find('.')), 8, 3);
  return out;
}

bool FcbMatches(const FcbName& pattern, const FcbName& entry) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != entry[i]) return false;
  }
  return true;
}

// The place of a spelling in name order among the spellings of its name: its letters' cases
// as the bits of a number, the first letter highest, lower case 1.
uint32_t SpellingIndex(const std::string& spelling) {
  uint32_t index = 0;
  for (char c : spelling) {
    if (c >= 'a' && c <= 'z') index = index << 1 | 1;
    if (c >= 'A' && c <= 'Z') index <<= 1;
  }
  return index;
}

// A word into a block of real-mode bytes being built, low byte first.
void PutWord(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v & 0xFF);
  at[1] = static_cast<uint8_t>(v >> 8);
}

std::string UpperName(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = Upper(c);
  return upper;
}

// Renames `from` to `to` unless `to` exists, in one step; errno tells why not. Where the file
// system cannot do that, a new link and the removal of the old one do the same.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool StatOf(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

bool SameStamp(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether lexically_normal() would give `name` back as it stands: no "." or ".." component and
// no empty one (a doubled separator) but the root's. Most names the model makes are like that,
// and the check spares the full normalisation, which builds a path of every component.
bool AlreadyNormal(const std::string& name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size();) {
    size_t end = name.find('/', i);
    if (end == std::string::npos) end = name.size();
    const size_t n = end - i;
    if (n == 0 && i != 0) return false;
    if (name[i] == '.' && (n == 1 || (n == 2 && name[i + 1] == '.'))) return false;
    i = end + 1;
  }
  return true;
}

std::string Key(const fs::path& p) {
  if (AlreadyNormal(p.native())) return p.native();
  return p.lexically_normal().string();
}

// A folder's key, the same with or without a separator at its end.
std::string FolderKey(const fs::path& dir) {
  const std::string& name = dir.native();
  if (AlreadyNormal(name)) {
    if (name.size() > 1 && name.back() == '/') return name.substr(0, name.size() - 1);
    return name;
  }
  return (dir / "x").lexically_normal().parent_path().string();
}

// A folder of this many bytes or fewer (one block of the usual file systems: a hundred names
// or so) is listed in about the time of five lookups of a name that is not there.
constexpr off_t SMALL_FOLDER_BYTES = 4096;

// DOS's packed time (hours, minutes, seconds / 2) and date (years since 1980, month, day).
void DosTimeAndDate(time_t t, uint16_t& dos_time, uint16_t& dos_date) {
  struct tm parts {};
  localtime_r(&t, &parts);
  if (parts.tm_year < 80) {
    dos_time = 0;
    dos_date = (1 << 5) | 1;
    return;
  }
  dos_time =
      static_cast<uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
  dos_date = static_cast<uint16_t>(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) |
                                   parts.tm_mday);
}

}  // namespace

DosModel::DosModel(const fs::path& folder, MemoryModel& memory, DosModelOptions options)
    : root_(fs::absolute(folder).lexically_normal()), memory_(memory), files_(SYSTEM_FILES),
      transfer_(new uint8_t[0x10000]) {
  root_fd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Every vector starts at the BIOS's dummy handler, a lone IRET. The table is stored in one
  // move, as are the PSPs and the environment below: a byte at a time through the memory's
  // checks, they took longer than the rest of the model's start.
  memory_.WriteByte(DEFAULT_HANDLER, 0xCF);
  std::array<uint8_t, 256 * 4> vectors;
  for (size_t at = 0; at < vectors.size(); at += 4) {
    PutWord(&vectors[at], DEFAULT_HANDLER.offset);
    PutWord(&vectors[at + 2], DEFAULT_HANDLER.segment);
  }
  memory_.StoreBytes({0, 0}, vectors.data(), static_cast<uint16_t>(vectors.size()));

  Poke(DOS_DATA_SEGMENT, INDOS_OFFSET, 0);
  Poke(DOS_DATA_SEGMENT, INDOS_OFFSET - 1, 0);  // critical error flag
  PokeWord(DOS_DATA_SEGMENT, LIST_OF_LISTS_OFFSET - 2, FIRST_MCB);
  WriteMcb({FIRST_MCB, 'Z', 0, static_cast<uint16_t>(MEMORY_TOP - FIRST_MCB - 1)});

  // The five standard handles: system files 0-4, held by the shell and inherited from it.
  files_[0].kind = FileKind::CONSOLE_IN;
  files_[1].kind = FileKind::CONSOLE_OUT;
  files_[2].kind = FileKind::CONSOLE_ERR;
  files_[3].kind = FileKind::DISCARD;
  files_[4].kind = FileKind::DISCARD;
  InitPsp(SHELL_PSP, SHELL_PSP, 0, FIRST_MCB, "");
  for (uint16_t h = 0; h < 5; ++h) {
    Poke(SHELL_PSP, static_cast<uint16_t>(PSP_HANDLE_TABLE + h), static_cast<uint8_t>(h));
    files_[h].refs = 1;
  }
  current_psp_ = SHELL_PSP;
  dta_ = {SHELL_PSP, PSP_COMMAND_TAIL};
  program_psp_ = StartProgram(options.program_paragraphs, options.command_tail);
}

DosModel::~DosModel() {
  for (auto& f : files_) {
    if (f.kind == FileKind::DISK && f.fd >= 0) ::close(f.fd);
  }
  if (root_fd_ >= 0) ::close(root_fd_);
}

// ---- names and attributes ----

// Of several host entries that differ only in case, the first in name order wins. Upper case
// sorts before lower case, so the spellings of a name in name order are its letters' cases
// counted up like the bits of a binary number, the first letter highest, upper case 0: the
// first spelling of that order that exists is the answer, without a look at the rest of the
// folder. A name of few letters has few spellings and is looked up that way alone; for one of
// more, the first few spellings are tried (a DOS-style name is usually among them), then the
// folder's listing is read once and kept, and the model's own creates, deletes and renames
// keep it true. A folder that has changed since it was read (another program wrote there) is
// read again. A name of few letters that is not among its first few spellings is looked up in a
// listing read there and then, when the folder is small enough for that to take less time than
// the rest of the spellings: as exact as they are. In the drive's folder, what is found is
// kept the same way, while the folder's stamp stays and cannot come back for a later change,
// so that a program that looks a name up again, or renames onto the name it has just deleted,
// asks the host only about what it does not know yet.
std::optional<fs::path> DosModel::FindEntry(const fs::path& dir, const std::string& component,
                                            struct stat& st, bool likely_absent, bool* checked) {
  // Every spelling of a name of at most this many letters is tried; of a longer one, the first
  // FIRST_SPELLINGS.
  constexpr size_t ALL_SPELLINGS_LETTERS = 6;
  constexpr uint32_t FIRST_SPELLINGS = 16;
  const std::string upper = UpperName(component);
  size_t k = 0;
  for (char c : upper) k += c >= 'A' && c <= 'Z';
  const uint32_t tried = k <= ALL_SPELLINGS_LETTERS ? (1u << k) : FIRST_SPELLINGS;
  // The spellings are formed in place at the end of the whole name, which is `dir / upper`.
  std::string whole = dir.native();
  if (!whole.empty() && whole.back() != '/') whole += '/';
  const size_t at = whole.size();
  whole += upper;
  // A name that is most likely not there goes to the listing at once.
  const uint32_t listed_from = likely_absent ? 0 : FIRST_SPELLINGS;
  // The rest of the spellings of a name of many, when the folder was not listed, are looked
  // up in the folder held open: each lookup then walks no path down to it, and asks only
  // whether the name is there, its status taken once it is. The drive's own folder is held
  // open throughout, and its first spellings are looked up in it too.
  const int held = dir.native() == root_.native() ? root_fd_ : -1;
  // In the drive's folder, what earlier lookups found holds while the folder's change stamp
  // stays, when that stamp moves for every later change: the whole listing of a small folder,
  // or, of a name of few letters, the spelling that won or those that are not there. A name
  // of one letter or none has so few spellings that looking them up costs no more than the
  // stamp does.
  KnownName* known = nullptr;
  struct stat folder_status {};
  bool stamped = false;
  if (held >= 0 && k >= 2) {
    stamped = StampOf(folder_status);
    if (!stamped || !known_.trusted || !SameStamp(known_.stamp, folder_status)) {
      known_.names.clear();
      known_.listed = false;
      known_.entries.clear();
      known_.stamp = folder_status;
      known_.trusted = stamped;
    }
  }
  if (stamped) {
    if (checked != nullptr) *checked = true;
    // A small folder is listed whole, once, and every name is looked up in that.
    if (known_.listed || folder_status.st_size <= SMALL_FOLDER_BYTES) {
      for (int pass = 0; pass < 2 && (known_.listed || ListDrive()); ++pass) {
        const auto& entries = known_.entries;
        auto it =
            std::lower_bound(entries.begin(), entries.end(), std::make_pair(upper, std::string()));
        if (it == entries.end() || it->first != upper) return std::nullopt;
        // The entry found is asked for its status, which tells too that it is still there;
        // one that has gone has the folder read again.
        for (; it != entries.end() && it->first == upper; ++it) {
          whole.replace(at, std::string::npos, it->second);
          if (::fstatat(held, it->second.c_str(), &st, 0) == 0) return fs::path(whole);
        }
        whole.replace(at, std::string::npos, upper);
        known_.listed = false;
      }
      // Not listed, or changing under the model's hands: the spellings are looked up.
    }
  }
  if (stamped && k <= ALL_SPELLINGS_LETTERS) {
    known = &known_.names[upper];
    if (!known->winner.empty()) {
      // A folder's change stamp may not move for a change made within the same clock tick: the
      // spelling known to win is checked, and one that has gone has the name looked up afresh.
      whole.replace(at, std::string::npos, known->winner);
      if (::fstatat(held, known->winner.c_str(), &st, 0) == 0) return fs::path(whole);
      *known = KnownName{};
      whole.replace(at, std::string::npos, upper);
    }
  }
  const uint32_t first = known != nullptr ? known->absent_below : 0;
  const uint32_t listed_at = std::max(listed_from, first);
  struct Folder {
    int fd = -1;
    bool opened = false;
    ~Folder() {
      if (opened) ::close(fd);
    }
  } folder;
  for (uint32_t n = first; n < tried; ++n) {
    if (n == listed_at && tried > FIRST_SPELLINGS) {
      if (auto listed = FindInSmallFolder(dir, upper, st, known ? &folder_status : nullptr)) {
        if (known != nullptr) {
          *known = *listed ? KnownName{SpellingIndex((*listed)->filename().string()),
                                       (*listed)->filename().string()}
                           : KnownName{tried, std::string()};
        }
        return *listed;
      }
      folder.fd = held;
      if (folder.fd < 0) {
        folder.fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        folder.opened = folder.fd >= 0;
      }
    }
    for (size_t i = 0, j = 0; i < upper.size(); ++i) {
      if (upper[i] < 'A' || upper[i] > 'Z') continue;
      // Only the last letters vary among the first spellings: a higher one stays upper case.
      const size_t bit = k - 1 - j++;
      const bool lower = bit < 32 && ((n >> bit) & 1) != 0;
      whole[at + i] = lower ? static_cast<char>(upper[i] | 0x20) : upper[i];
    }
    bool there;
    if (folder.fd >= 0) {
      const char* spelling = whole.c_str() + at;
      there = ::faccessat(folder.fd, spelling, F_OK, 0) == 0 &&
              ::fstatat(folder.fd, spelling, &st, 0) == 0;
    } else {
      there = held >= 0 ? ::fstatat(held, whole.c_str() + at, &st, 0) == 0
                        : ::stat(whole.c_str(), &st) == 0;
    }
    if (there) {
      if (known != nullptr) *known = KnownName{n, whole.substr(at)};
      return fs::path(whole);
    }
  }
  if (k <= ALL_SPELLINGS_LETTERS) {
    if (known != nullptr) *known = KnownName{tried, std::string()};
    return std::nullopt;
  }
  for (int pass = 0; pass < 2; ++pass) {
    Listing& listing = ListingOf(dir, pass == 1);
    auto it = std::lower_bound(listing.names.begin(), listing.names.end(),
                               std::make_pair(upper, std::string()));
    if (it == listing.names.end() || it->first != upper) return std::nullopt;
    // A folder's change stamp may not move for a change made within the same clock tick: a
    // name found is checked, and one that has gone has the folder read again.
    if (StatOf(dir / it->second, st)) return dir / it->second;
  }
  return std::nullopt;
}

bool DosModel::ReadFolder(int fd, const std::function<void(const char*)>& each) {
  // The transfer buffer is free between calls, and its first pages are in use already.
  char* const buffer = reinterpret_cast<char*>(transfer_.get());
  ahead_file_ = -1;
  constexpr size_t BUFFER_BYTES = 4096;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer, BUFFER_BYTES);
    if (n < 0) return false;
    if (n == 0) return true;
    for (long at = 0; at < n;) {
      // A record of getdents64: inode, offset, record length, type, then the name.
      unsigned short length;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      each(buffer + at + 19);
      at += length;
    }
  }
}

std::optional<std::optional<fs::path>> DosModel::FindInSmallFolder(const fs::path& dir,
                                                                   const std::string& upper,
                                                                   struct stat& st,
                                                                   const struct stat* status) {
  struct stat folder {};
  // The drive's own folder is measured without opening it for reading.
  const bool drive = root_fd_ >= 0 && dir.native() == root_.native();
  if (drive && status != nullptr) folder = *status;
  if (drive && ((status == nullptr && ::fstat(root_fd_, &folder) != 0) ||
                folder.st_size > SMALL_FOLDER_BYTES)) {
    return std::nullopt;
  }
  const int fd = drive ? ::openat(root_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::string> names;
  bool listed = drive || (::fstat(fd, &folder) == 0 && folder.st_size <= SMALL_FOLDER_BYTES);
  if (listed) {
    listed = ReadFolder(fd, [&](const char* name) {
      if (UpperName(name) == upper) names.emplace_back(name);
    });
  }
  ::close(fd);
  if (!listed) return std::nullopt;
  // The spelling first in name order that is there, as the lookups one by one would find it.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (StatOf(dir / name, st)) return std::optional<fs::path>(dir / name);
  }
  return std::optional<fs::path>();
}

bool DosModel::ReadEntries(int fd, Entries& entries) {
  entries.clear();
  const bool whole = ReadFolder(fd, [&entries](const char* name) {
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
      entries.emplace_back(UpperName(name), name);
  });
  std::sort(entries.begin(), entries.end());
  return whole;
}

DosModel::Listing& DosModel::ListingOf(const fs::path& dir, bool reread) {
  const std::string key = FolderKey(dir);
  struct stat now {};
  const bool present = StatOf(dir, now);
  auto it = listings_.find(key);
  if (!reread && it != listings_.end() && present && SameStamp(it->second.stamp, now))
    return it->second;
  Listing& listing = listings_[key];
  listing.names.clear();
  listing.stamp = now;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ReadEntries(fd, listing.names);
    ::close(fd);
  }
  return listing;
}

// A host stamps a change with the time of its clock's last tick, or with a later time that it
// has handed out already, so that changes within one tick may share a stamp: a stamp from
// before the tick now running cannot come back for a later change. Some file systems give a
// change after a look at the stamp a time of its own, so that no later change shares it.
bool DosModel::StampOf(struct stat& st) {
  struct timespec tick {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &tick);
  if (::fstat(root_fd_, &st) != 0) return false;
  if (st.st_mtim.tv_sec < tick.tv_sec ||
      (st.st_mtim.tv_sec == tick.tv_sec && st.st_mtim.tv_nsec < tick.tv_nsec)) {
    return true;
  }
  if (own_stamps_ < 0) {
    // The fourth extended file system does so from kernel 6.13 on.
    constexpr decltype(statfs::f_type) EXT4_MAGIC = 0xEF53;
    struct statfs drive {};
    struct utsname host {};
    int major = 0, minor = 0;
    own_stamps_ = ::fstatfs(root_fd_, &drive) == 0 && drive.f_type == EXT4_MAGIC &&
                  ::uname(&host) == 0 && std::sscanf(host.release, "%d.%d", &major, &minor) == 2 &&
                  (major > 6 || (major == 6 && minor >= 13));
  }
  return own_stamps_ == 1;
}

bool DosModel::ListDrive() {
  known_.entries.clear();
  const int fd = ::openat(root_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool listed = ReadEntries(fd, known_.entries);
  ::close(fd);
  if (!listed) {
    known_.entries.clear();
    return false;
  }
  known_.listed = true;
  return true;
}

void DosModel::KeepListed(Entries& entries, const std::string& name, bool present) {
  const auto entry = std::make_pair(UpperName(name), name);
  const auto at = std::lower_bound(entries.begin(), entries.end(), entry);
  const bool listed = at != entries.end() && *at == entry;
  if (present && !listed) entries.insert(at, entry);
  if (!present && listed) entries.erase(at);
}

void DosModel::NoteEntry(const fs::path& path, bool present, bool checked) {
  // Nothing known yet to keep true.
  if (listings_.empty() && known_.names.empty() && !known_.listed) return;
  const fs::path dir = path.parent_path();
  if ((!known_.names.empty() || known_.listed) && FolderKey(dir) == FolderKey(root_)) {
    const std::string name = path.filename().string();
    if (known_.listed) KeepListed(known_.entries, name, present);
    if (auto it = known_.names.find(UpperName(name)); it != known_.names.end()) {
      KnownName& known = it->second;
      // A new name is made only where none of its spellings is, and a name deleted was the
      // spelling that won.
      if (checked && present) {
        known = KnownName{SpellingIndex(name), name};
      } else if (checked && known.winner == name) {
        known = KnownName{known.absent_below + 1, std::string()};
      } else {
        known_.names.erase(it);
      }
    }
    // The lookup before the change found the stamp current: the one after it is the model's.
    if (checked) known_.trusted = StampOf(known_.stamp);
  }
  if (listings_.empty()) return;
  auto it = listings_.find(FolderKey(dir));
  if (it == listings_.end()) return;
  KeepListed(it->second.names, path.filename().string(), present);
  // The folder's own change is known: only a later one of another program reads it again.
  StatOf(dir, it->second.stamp);
}


DosModel::Resolved DosModel::Resolve(const std::string& name, bool likely_absent,
                                     bool folder_only) {
  Resolved r;
  std::string rest = name;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (Upper(rest[0]) != 'C') {
      r.error = DOS_PATH_NOT_FOUND;
      return r;
    }
    rest = rest.substr(2);
  }
  std::vector<std::string> parts;
  size_t start = (!rest.empty() && IsSeparator(rest[0])) ? 1 : 0;  // root and current are one
  for (size_t i = start;; ++i) {
    if (i == rest.size() || IsSeparator(rest[i])) {
      parts.push_back(rest.substr(start, i - start));
      start = i + 1;
      if (i == rest.size()) break;
    }
  }
  for (const auto& part : parts) {
    if (part.empty()) {
      r.error = DOS_PATH_NOT_FOUND;
      return r;
    }
  }
  // The folders walked down into below the root; the root itself is not copied in.
  std::vector<fs::path> stack;
  auto current = [&]() -> const fs::path& { return stack.empty() ? root_ : stack.back(); };
  auto step = [&](const std::string& part) -> bool {
    if (part == ".") return true;
    if (part == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
      return true;
    }
    struct stat st {};
    auto found = FindEntry(current(), part, st);
    if (!found || !S_ISDIR(st.st_mode)) return false;
    stack.push_back(*found);
    return true;
  };
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!step(parts[i])) {
      r.error = DOS_PATH_NOT_FOUND;
      return r;
    }
  }
  const std::string& last = parts.back();
  if (last == "." || last == "..") {
    if (!step(last)) {
      r.error = DOS_PATH_NOT_FOUND;
      return r;
    }
    r.directory = current();
    r.existing = current();
    r.is_directory = true;
    r.final_name = last;
    if (!folder_only) StatOf(*r.existing, r.existing_stat);
    return r;
  }
  r.directory = current();
  r.final_name = last;
  r.existing = FindEntry(r.directory, last, r.existing_stat, likely_absent, &r.folder_checked);
  r.is_directory = r.existing && S_ISDIR(r.existing_stat.st_mode);
  return r;
}

uint16_t DosModel::AttributesOf(const fs::path& host) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return 0;
  return AttributesOf(host, st);
}

uint16_t DosModel::AttributesOf(const fs::path& host, const struct stat& st, bool ask_host) {
  uint16_t attributes = ATTR_ARCHIVE;
  if (auto it = attributes_.find(Key(host)); it != attributes_.end()) attributes = it->second;
  if (S_ISDIR(st.st_mode))
    return static_cast<uint16_t>((attributes & ~ATTR_ARCHIVE) | ATTR_DIRECTORY);
  // A file that another program takes away meanwhile is not a read-only one.
  if ((st.st_mode & 0222) == 0 ||
      (ask_host && ::access(host.c_str(), W_OK) != 0 && errno != ENOENT))
    attributes |= ATTR_READ_ONLY;
  return attributes;
}

bool DosModel::SetAttributes(const std::string& dos_name, uint16_t attributes) {
  Resolved r = Resolve(dos_name);
  if (r.error != 0 || !r.existing) return false;
  attributes_[Key(*r.existing)] = attributes & KEPT_ATTRIBUTES;
  return true;
}

std::optional<uint16_t> DosModel::Attributes(const std::string& dos_name) {
  Resolved r = Resolve(dos_name);
  if (r.error != 0 || !r.existing) return std::nullopt;
  return AttributesOf(*r.existing, r.existing_stat);
}

std::optional<fs::path> DosModel::HostPath(const std::string& dos_name, bool* regular_file) {
  Resolved r = Resolve(dos_name);
  if (regular_file != nullptr)
    *regular_file = r.error == 0 && r.existing && S_ISREG(r.existing_stat.st_mode);
  if (r.error != 0) return std::nullopt;
  return r.existing;
}

bool DosModel::FaultApplies(const std::string& final_name) const {
  if (faults_.name_pattern.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t bar = faults_.name_pattern.find('|', start);
    const std::string pattern =
        faults_.name_pattern.substr(start, bar == std::string::npos ? bar : bar - start);
    if (GlobMatch(pattern.c_str(), final_name.c_str())) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

// ---- handles ----

FarAddress DosModel::JftAddress() {
  return {PeekWord(current_psp_, PSP_HANDLE_POINTER + 2),
          PeekWord(current_psp_, PSP_HANDLE_POINTER)};
}

uint16_t DosModel::JftSize() { return PeekWord(current_psp_, PSP_HANDLE_COUNT); }

int DosModel::FreeHandleSlot() {
  const FarAddress jft = JftAddress();
  for (uint16_t h = 0; h < JftSize(); ++h) {
    if (memory_.ReadByte({jft.segment, static_cast<uint16_t>(jft.offset + h)}) == UNUSED_HANDLE)
      return h;
  }
  return -1;
}

int DosModel::FreeSystemFile() {
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].kind == FileKind::FREE) return static_cast<int>(i);
  }
  return -1;
}

DosModel::OpenFile* DosModel::Lookup(uint16_t handle) {
  if (handle >= JftSize()) return nullptr;
  const FarAddress jft = JftAddress();
  const uint8_t index = memory_.ReadByte({jft.segment, static_cast<uint16_t>(jft.offset + handle)});
  if (index >= files_.size() || files_[index].kind == FileKind::FREE) return nullptr;
  return &files_[index];
}

DosResult DosModel::Install(OpenFile file) {
  const int slot = FreeHandleSlot();
  const int index = FreeSystemFile();
  if (slot < 0 || index < 0) {
    if (file.fd >= 0) ::close(file.fd);
    return Fail(DOS_TOO_MANY_OPEN_FILES);
  }
  file.refs = 1;
  if (ahead_file_ == index) ahead_file_ = -1;
  files_[index] = std::move(file);
  const FarAddress jft = JftAddress();
  memory_.WriteByte({jft.segment, static_cast<uint16_t>(jft.offset + slot)},
                    static_cast<uint8_t>(index));
  return Ok(static_cast<uint16_t>(slot));
}

int DosModel::OpenHandleCount() {
  int n = 0;
  for (uint16_t h = 0; h < JftSize(); ++h) n += Lookup(h) != nullptr;
  return n;
}

// ---- file functions ----

DosResult DosModel::Create(const char* name, uint16_t attribute) {
  if (faults_.create_error != 0 && FaultApplies(FinalComponent(name)))
    return Fail(faults_.create_error);
  Resolved r = Resolve(name);
  if (r.error != 0) return Fail(r.error);
  if (r.final_name.empty() || HasWildcard(r.final_name)) return Fail(DOS_PATH_NOT_FOUND);
  // Check for room first, so that a create refused for want of a handle leaves the file as it was.
  if (FreeHandleSlot() < 0 || FreeSystemFile() < 0) return Fail(DOS_TOO_MANY_OPEN_FILES);
  fs::path path;
  int fd = -1;
  if (r.existing) {
    if (r.is_directory || (AttributesOf(*r.existing, r.existing_stat) & ATTR_READ_ONLY))
      return Fail(DOS_ACCESS_DENIED);
    path = *r.existing;
    fd = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    ahead_file_ = -1;  // it may be open already, and read ahead
  } else {
    path = r.directory / r.final_name;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) NoteEntry(path, true, r.folder_checked);
  }
  if (fd < 0) return Fail(DOS_ACCESS_DENIED);
  attributes_[Key(path)] = attribute & KEPT_ATTRIBUTES;
  OpenFile file;
  file.kind = FileKind::DISK;
  file.fd = fd;
  file.access = 2;  // the new handle reads and writes, whatever the attribute
  file.dos_name = r.final_name;
  return Install(std::move(file));
}

DosResult DosModel::Open(const char* name, uint8_t access) {
  if (faults_.open_error != 0 && FaultApplies(FinalComponent(name)))
    return Fail(faults_.open_error);
  const uint8_t mode = access & 0x07;  // the sharing and inheritance bits are not modelled
  if (mode > 2) return Fail(DOS_INVALID_ACCESS_CODE);
  Resolved r = Resolve(name);
  if (r.error != 0) return Fail(r.error);
  if (r.final_name.empty() || HasWildcard(r.final_name) || !r.existing)
    return Fail(DOS_FILE_NOT_FOUND);
  if (r.is_directory) return Fail(DOS_ACCESS_DENIED);
  // A file that the host will not let us write is refused by the open below, as DOS refuses a
  // read-only one.
  if (mode != 0 && (AttributesOf(*r.existing, r.existing_stat, false) & ATTR_READ_ONLY))
    return Fail(DOS_ACCESS_DENIED);
  if (FreeHandleSlot() < 0 || FreeSystemFile() < 0) return Fail(DOS_TOO_MANY_OPEN_FILES);
  const int fd = ::open(r.existing->c_str(), (mode == 0 ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return Fail(errno == ENOENT ? DOS_FILE_NOT_FOUND : DOS_ACCESS_DENIED);
  OpenFile file;
  file.kind = FileKind::DISK;
  file.fd = fd;
  file.access = mode;
  file.dos_name = r.final_name;
  return Install(std::move(file));
}

DosResult DosModel::Close(uint16_t handle) {
  OpenFile* f = Lookup(handle);
  if (f == nullptr) return Fail(DOS_INVALID_HANDLE);
  const FarAddress jft = JftAddress();
  memory_.WriteByte({jft.segment, static_cast<uint16_t>(jft.offset + handle)}, UNUSED_HANDLE);
  if (--f->refs <= 0 && f->kind == FileKind::DISK) {
    ::close(f->fd);
    *f = OpenFile{};
    if (ahead_file_ == static_cast<int>(f - files_.data())) ahead_file_ = -1;
  }
  return Ok();
}

DosResult DosModel::Delete(const char* name) {
  if (faults_.delete_error != 0 && FaultApplies(FinalComponent(name)))
    return Fail(faults_.delete_error);
  Resolved r = Resolve(name);
  if (r.error != 0) return Fail(r.error);
  if (r.final_name.empty() || HasWildcard(r.final_name) || !r.existing)
    return Fail(DOS_FILE_NOT_FOUND);
  if (r.is_directory || (AttributesOf(*r.existing, r.existing_stat) & ATTR_READ_ONLY))
    return Fail(DOS_ACCESS_DENIED);
  if (::unlink(r.existing->c_str()) != 0) {
    // Another program may have taken it away first.
    if (errno == ENOENT) {
      NoteEntry(*r.existing, false);
      return Fail(DOS_FILE_NOT_FOUND);
    }
    return Fail(DOS_ACCESS_DENIED);
  }
  NoteEntry(*r.existing, false, r.folder_checked);
  attributes_.erase(Key(*r.existing));
  return Ok();
}

DosResult DosModel::Rename(const char* old_name, const char* new_name) {
  if (faults_.rename_error != 0 &&
      (FaultApplies(FinalComponent(old_name)) || FaultApplies(FinalComponent(new_name)))) {
    return Fail(faults_.rename_error);
  }
  // Both names are on one drive, the current one unless a name says otherwise.
  auto drive = [](const char* name) {
    return (name[0] != '\0' && name[1] == ':') ? Upper(name[0]) : 'C';
  };
  if (drive(old_name) != drive(new_name)) return Fail(DOS_NOT_SAME_DEVICE);
  Resolved from = Resolve(old_name);
  if (from.error != 0) return Fail(from.error);
  if (from.final_name.empty() || HasWildcard(from.final_name) || !from.existing)
    return Fail(DOS_FILE_NOT_FOUND);
  if (from.is_directory) return Fail(DOS_ACCESS_DENIED);
  // DOS renames onto no existing file: the new name is usually free.
  Resolved to = Resolve(new_name, true);
  if (to.error != 0) return Fail(to.error);
  if (to.final_name.empty() || HasWildcard(to.final_name) || to.final_name == "." ||
      to.final_name == "..") {
    return Fail(DOS_PATH_NOT_FOUND);
  }
  // DOS never replaces a file by renaming another onto it.
  if (to.existing) return Fail(DOS_ACCESS_DENIED);
  const fs::path target = to.directory / to.final_name;
  // Not the host's rename, which replaces a file that another program has just put there.
  if (!RenameNoReplace(*from.existing, target)) {
    if (errno == ENOENT) {
      NoteEntry(*from.existing, false);
      return Fail(DOS_FILE_NOT_FOUND);
    }
    if (errno == EEXIST) NoteEntry(target, true);
    return Fail(DOS_ACCESS_DENIED);
  }
  NoteEntry(*from.existing, false, from.folder_checked);
  NoteEntry(target, true, to.folder_checked);
  if (auto it = attributes_.find(Key(*from.existing)); it != attributes_.end()) {
    const uint16_t kept = it->second;
    attributes_.erase(it);
    attributes_[Key(target)] = kept;
  }
  return Ok();
}

DosResult DosModel::CreateUnique(char* path, uint16_t attribute) {
  // The directory as DOS takes it: the name up to its last separator; the new name goes after.
  std::string directory = path;
  if (!directory.empty() && !IsSeparator(directory.back()) && directory.back() != ':')
    directory += '\\';
  // The directory's own entry "." resolves it, as any name of a file there would.
  Resolved r = Resolve(directory + ".", false, true);
  if (r.error != 0) return Fail(r.error);
  if (FreeHandleSlot() < 0 || FreeSystemFile() < 0) return Fail(DOS_TOO_MANY_OPEN_FILES);
  // Digits only: a name without letters has one spelling, looked up without a folder listing.
  static constexpr char kDigits[] = "0123456789";
  // Names differ from run to run and from program to program, so that programs sharing the
  // folder rarely meet; when they do, O_EXCL sends the later one on to the next name.
  uint64_t seed = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                  static_cast<uint64_t>(::time(nullptr)) ^ (++unique_names_ << 20);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    std::string name(8, '0');
    uint64_t bits = seed >> 16;
    for (char& c : name) {
      c = kDigits[bits % 10];
      bits /= 10;
    }
    if (faults_.create_error != 0 && FaultApplies(name)) return Fail(faults_.create_error);
    // A name of digits has one spelling: O_EXCL alone tells whether it is taken.
    const fs::path host = r.directory / name;
    // A listing of the drive's folder stays in use across the new file when the folder is
    // found as it was listed just before.
    struct stat before {};
    const bool checked = known_.listed && known_.trusted &&
                         r.directory.native() == root_.native() &&
                         ::fstat(root_fd_, &before) == 0 && SameStamp(before, known_.stamp);
    const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(errno == ENOENT ? DOS_PATH_NOT_FOUND : DOS_ACCESS_DENIED);
    }
    NoteEntry(host, true, checked);
    attributes_[Key(host)] = attribute & KEPT_ATTRIBUTES;
    const std::string whole = directory + name;
    std::copy(whole.begin(), whole.end(), path);
    path[whole.size()] = '\0';
    OpenFile file;
    file.kind = FileKind::DISK;
    file.fd = fd;
    file.access = 2;
    file.dos_name = name;
    return Install(std::move(file));
  }
  return Fail(DOS_ACCESS_DENIED);
}

DosResult DosModel::Read(uint16_t handle, FarAddress buffer, uint16_t count) {
  OpenFile* f = Lookup(handle);
  if (f == nullptr) return Fail(DOS_INVALID_HANDLE);
  // The transfer buffer is the model's own, made once: a transfer fills only what it moves.
  uint8_t* const bytes = transfer_.get();
  const uint8_t* source = bytes;
  size_t size = 0;
  // A read that brings nothing ahead goes straight into memory where it is plain storage.
  bool stored = false;
  switch (f->kind) {
    case FileKind::DISK: {
      if (f->access == 1) return Fail(DOS_ACCESS_DENIED);
      if (faults_.read_error != 0 && FaultApplies(f->dos_name)) return Fail(faults_.read_error);
      size_t allowed = count;
      const bool limited = faults_.read_limit >= 0 && FaultApplies(f->dos_name);
      if (limited) allowed = static_cast<size_t>(std::min<int64_t>(count, faults_.read_limit));
      const int index = static_cast<int>(f - files_.data());
      size_t got = 0;
      if (ahead_file_ == index && f->position >= ahead_at_ &&
          f->position - ahead_at_ + allowed <= ahead_size_) {
        // Read ahead by the last read of this file, and no write has come since.
        source = bytes + (f->position - ahead_at_);
        got = allowed;
      } else {
        // A small read brings in what the next ones will want too, as far as READ_AHEAD_BYTES
        // (a program reading a picture in blocks of 512 bytes makes one call where it made 16).
        const size_t wanted = allowed < READ_AHEAD_BYTES ? READ_AHEAD_BYTES : allowed;
        // Of a small read that starts among the bytes read ahead, those bytes are kept and the
        // file is read on from where they end: what lies there, another program's bytes
        // included, is read now.
        if (wanted > allowed && ahead_file_ == index && f->position >= ahead_at_ &&
            f->position - ahead_at_ < ahead_size_) {
          const size_t skipped = f->position - ahead_at_;
          got = ahead_size_ - skipped;
          std::memmove(bytes, bytes + skipped, got);
        }
        ahead_file_ = -1;
        uint8_t* into = bytes;
        if (wanted == allowed) {
          if (uint8_t* plain = memory_.PlainBytes(buffer, static_cast<uint32_t>(allowed), true)) {
            into = plain;
            stored = true;
          }
        }
        while (got < allowed) {
          const size_t asked = wanted - got;
          const ssize_t n =
              ::pread(f->fd, into + got, asked, static_cast<off_t>(f->position) + got);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return Fail(DOS_ACCESS_DENIED);
          got += static_cast<size_t>(n);
          // Fewer bytes than asked: the file ends there now.
          if (static_cast<size_t>(n) < asked) break;
        }
        if (wanted > allowed) {
          ahead_file_ = index;
          ahead_at_ = f->position;
          ahead_size_ = static_cast<uint32_t>(got);
          got = std::min(got, allowed);
        }
      }
      size = got;
      if (limited) faults_.read_limit -= static_cast<int64_t>(got);
      f->position += static_cast<uint32_t>(got);
      break;
    }
    case FileKind::CONSOLE_IN:
    case FileKind::CONSOLE_OUT:
    case FileKind::CONSOLE_ERR:
      ahead_file_ = -1;
      if (console_captured_) {
        const size_t n = std::min<size_t>(count, stdin_data_.size() - stdin_position_);
        std::memcpy(bytes, stdin_data_.data() + stdin_position_, n);
        size = n;
        stdin_position_ += n;
      } else {
        ssize_t n;
        do {
          n = ::read(0, bytes, count);
        } while (n < 0 && errno == EINTR);
        size = n > 0 ? static_cast<size_t>(n) : 0;
      }
      break;
    default: break;
  }
  if (!stored) memory_.StoreBytes(buffer, source, static_cast<uint16_t>(size));
  return Ok(static_cast<uint16_t>(size));
}

DosResult DosModel::Write(uint16_t handle, FarAddress buffer, uint16_t count) {
  OpenFile* f = Lookup(handle);
  if (f == nullptr) return Fail(DOS_INVALID_HANDLE);
  ahead_file_ = -1;  // the buffer is this write's now, and what was read ahead may change
  // A disk file is written straight from memory where it is plain storage.
  const uint8_t* bytes = f->kind == FileKind::DISK ? memory_.PlainBytes(buffer, count, false)
                                                   : nullptr;
  if (bytes == nullptr) {
    memory_.LoadBytes(buffer, transfer_.get(), count);
    bytes = transfer_.get();
  }
  auto to_host_fd = [bytes, count](int fd) {
    size_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(fd, bytes + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  };
  switch (f->kind) {
    case FileKind::DISK: {
      if (f->access == 0) return Fail(DOS_ACCESS_DENIED);
      if (count == 0) {
        // DOS takes a write of no bytes as "the file ends here".
        if (::ftruncate(f->fd, static_cast<off_t>(f->position)) != 0)
          return Fail(DOS_ACCESS_DENIED);
        return Ok(0);
      }
      size_t allowed = count;
      const bool limited = faults_.write_limit >= 0 && FaultApplies(f->dos_name);
      if (limited) allowed = static_cast<size_t>(std::min<int64_t>(count, faults_.write_limit));
      size_t done = 0;
      while (done < allowed) {
        const ssize_t n =
            ::pwrite(f->fd, bytes + done, allowed - done, static_cast<off_t>(f->position) + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      if (limited) faults_.write_limit -= static_cast<int64_t>(done);
      f->position += static_cast<uint32_t>(done);
      return Ok(static_cast<uint16_t>(done));
    }
    case FileKind::CONSOLE_IN:
    case FileKind::CONSOLE_OUT:
      if (console_captured_) {
        stdout_data_.append(reinterpret_cast<const char*>(bytes), count);
      } else {
        to_host_fd(1);
      }
      return Ok(count);
    case FileKind::CONSOLE_ERR:
      if (console_captured_) {
        stderr_data_.append(reinterpret_cast<const char*>(bytes), count);
      } else {
        to_host_fd(2);
      }
      return Ok(count);
    default: discarded_bytes_ += count; return Ok(count);
  }
}

DosResult DosModel::Seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t& position) {
  OpenFile* f = Lookup(handle);
  if (f == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (method > 2) return Fail(DOS_INVALID_FUNCTION);
  if (f->kind != FileKind::DISK) {
    position = 0;
    return Ok(0);
  }
  int64_t base = 0;
  if (method == 1) base = f->position;
  if (method == 2) {
    struct stat st {};
    if (::fstat(f->fd, &st) != 0) return Fail(DOS_ACCESS_DENIED);
    base = st.st_size;
  }
  const int64_t target = base + offset;
  if (target < 0 || target > 0xFFFFFFFFll) return Fail(DOS_INVALID_FUNCTION);
  f->position = static_cast<uint32_t>(target);
  position = f->position;
  return Ok(static_cast<uint16_t>(position & 0xFFFF));
}

DosResult DosModel::FindFirst(const char* name, uint16_t attributes) {
  Resolved r = Resolve(name);
  if (r.error != 0) return Fail(r.error);
  // A search for the volume label alone: the model's drive has none.
  if ((attributes & 0xFF) == ATTR_VOLUME) return Fail(DOS_NO_MORE_FILES);
  auto pattern = ToFcbName(r.final_name, true);
  if (!pattern) return Fail(DOS_PATH_NOT_FOUND);

  std::error_code ec;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(r.directory, ec)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    auto fcb = ToFcbName(entry.filename().string(), false);
    if (!fcb || !FcbMatches(*pattern, *fcb)) continue;
    const uint16_t file_attributes = AttributesOf(entry);
    // Normal, read-only and archive files always match; hidden, system and directory entries
    // only when the search asks for them.
    if (file_attributes & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~attributes) continue;

    struct stat st {};
    ::stat(entry.c_str(), &st);
    uint16_t dos_time = 0, dos_date = 0;
    DosTimeAndDate(st.st_mtime, dos_time, dos_date);
    const uint32_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint32_t>(st.st_size);

    auto put = [this](uint16_t offset, uint8_t v) {
      memory_.WriteByte({dta_.segment, static_cast<uint16_t>(dta_.offset + offset)}, v);
    };
    auto put_word = [&put](uint16_t offset, uint16_t v) {
      put(offset, static_cast<uint8_t>(v & 0xFF));
      put(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(v >> 8));
    };
    for (uint16_t i = 0; i < DTA_BYTES; ++i) put(i, 0);
    put(DTA_DRIVE, 3);  // C:
    for (uint16_t i = 0; i < 11; ++i)
      put(static_cast<uint16_t>(DTA_TEMPLATE + i), static_cast<uint8_t>((*pattern)[i]));
    put(DTA_SEARCH_ATTRIBUTES, static_cast<uint8_t>(attributes));
    put(DTA_ATTRIBUTE, static_cast<uint8_t>(file_attributes));
    put_word(DTA_TIME, dos_time);
    put_word(DTA_DATE, dos_date);
    put_word(DTA_SIZE, static_cast<uint16_t>(size & 0xFFFF));
    put_word(DTA_SIZE + 2, static_cast<uint16_t>(size >> 16));
    const std::string found = entry.filename().string();
    for (uint16_t i = 0; i < found.size(); ++i)
      put(static_cast<uint16_t>(DTA_NAME + i), static_cast<uint8_t>(Upper(found[i])));
    return Ok(0);
  }
  return Fail(DOS_NO_MORE_FILES);
}

// ---- vectors ----

void DosModel::SetVector(uint8_t vector, FarAddress handler) {
  const uint16_t at = static_cast<uint16_t>(vector * 4);
  PokeWord(0, at, handler.offset);
  PokeWord(0, static_cast<uint16_t>(at + 2), handler.segment);
}

FarAddress DosModel::GetVector(uint8_t vector) {
  const uint16_t at = static_cast<uint16_t>(vector * 4);
  return {PeekWord(0, static_cast<uint16_t>(at + 2)), PeekWord(0, at)};
}

// ---- memory control blocks ----

DosModel::Mcb DosModel::ReadMcb(uint16_t segment) {
  return {segment, Peek(segment, 0), PeekWord(segment, 1), PeekWord(segment, 3)};
}

void DosModel::WriteMcb(const Mcb& m) {
  Poke(m.segment, 0, m.signature);
  PokeWord(m.segment, 1, m.owner);
  PokeWord(m.segment, 3, m.size);
}

bool DosModel::Chain(std::vector<Mcb>& blocks) {
  blocks.clear();
  // Room for the blocks of a usual chain at once, rather than growing step by step.
  blocks.reserve(16);
  uint32_t segment = PeekWord(DOS_DATA_SEGMENT, LIST_OF_LISTS_OFFSET - 2);
  while (segment <= 0xFFFF && blocks.size() < 0x10000) {
    const Mcb m = ReadMcb(static_cast<uint16_t>(segment));
    if (m.signature != 'M' && m.signature != 'Z') return false;
    blocks.push_back(m);
    if (m.signature == 'Z') return true;
    segment += 1u + m.size;
  }
  return false;
}

void DosModel::Coalesce() {
  std::vector<Mcb> blocks;
  if (!Chain(blocks)) return;
  for (size_t i = 0; i + 1 < blocks.size();) {
    if (blocks[i].owner == 0 && blocks[i + 1].owner == 0) {
      blocks[i].size = static_cast<uint16_t>(blocks[i].size + 1 + blocks[i + 1].size);
      blocks[i].signature = blocks[i + 1].signature;
      WriteMcb(blocks[i]);
      blocks.erase(blocks.begin() + static_cast<ptrdiff_t>(i) + 1);
    } else {
      ++i;
    }
  }
}

std::optional<DosModel::Mcb> DosModel::BlockIn(const std::vector<Mcb>& blocks, uint16_t segment) {
  for (const Mcb& m : blocks) {
    if (static_cast<uint16_t>(m.segment + 1) == segment) return m;
  }
  return std::nullopt;
}

std::optional<DosModel::Mcb> DosModel::FindBlock(uint16_t segment) {
  std::vector<Mcb> blocks;
  Chain(blocks);
  return BlockIn(blocks, segment);
}

uint16_t DosModel::LargestFree() {
  std::vector<Mcb> blocks;
  Chain(blocks);
  uint16_t largest = 0;
  for (const Mcb& m : blocks) {
    if (m.owner == 0) largest = std::max(largest, m.size);
  }
  return largest;
}

void DosModel::SplitBlock(Mcb& m, uint16_t paragraphs) {
  if (m.size <= paragraphs) return;
  WriteMcb({static_cast<uint16_t>(m.segment + 1 + paragraphs), m.signature, 0,
            static_cast<uint16_t>(m.size - paragraphs - 1)});
  m.signature = 'M';
  m.size = paragraphs;
}

DosResult DosModel::Allocate(uint16_t paragraphs, uint16_t& largest) {
  Coalesce();
  std::vector<Mcb> blocks;
  if (!Chain(blocks)) return Fail(DOS_MCB_DESTROYED);
  for (Mcb m : blocks) {
    if (m.owner != 0 || m.size < paragraphs) continue;
    SplitBlock(m, paragraphs);
    m.owner = current_psp_;
    WriteMcb(m);
    return Ok(static_cast<uint16_t>(m.segment + 1));
  }
  largest = LargestFree();
  return Fail(DOS_INSUFFICIENT_MEMORY);
}

DosResult DosModel::Free(uint16_t segment) {
  std::vector<Mcb> blocks;
  if (!Chain(blocks)) return Fail(DOS_MCB_DESTROYED);
  auto m = BlockIn(blocks, segment);
  if (!m) return Fail(DOS_INVALID_BLOCK);
  m->owner = 0;
  WriteMcb(*m);
  return Ok(segment);
}

DosResult DosModel::Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  std::vector<Mcb> blocks;
  if (!Chain(blocks)) return Fail(DOS_MCB_DESTROYED);
  if (!FindBlock(segment)) return Fail(DOS_INVALID_BLOCK);
  Coalesce();
  Mcb m = *FindBlock(segment);
  uint32_t available = m.size;
  Mcb next{};
  const bool next_free = m.signature == 'M' &&
                         (next = ReadMcb(static_cast<uint16_t>(m.segment + 1 + m.size))).owner == 0;
  if (next_free) available += 1u + next.size;
  m.owner = current_psp_;
  if (paragraphs > available) {
    // As DOS does, a block that cannot grow as far as asked grows as far as it can.
    if (next_free) {
      m.size = static_cast<uint16_t>(available);
      m.signature = next.signature;
    }
    WriteMcb(m);
    largest = static_cast<uint16_t>(available);
    return Fail(DOS_INSUFFICIENT_MEMORY);
  }
  if (paragraphs > m.size) {
    m.size = static_cast<uint16_t>(available);
    m.signature = next.signature;
  }
  SplitBlock(m, paragraphs);
  WriteMcb(m);
  Coalesce();
  return Ok(segment);
}

void DosModel::FreeAllOf(uint16_t psp) {
  std::vector<Mcb> blocks;
  if (!Chain(blocks)) return;
  for (Mcb m : blocks) {
    if (m.owner == psp) {
      m.owner = 0;
      WriteMcb(m);
    }
  }
  Coalesce();
}

// ---- processes ----

void DosModel::InitPsp(uint16_t psp, uint16_t parent, uint16_t environment, uint16_t block_end,
                       const std::string& command_tail) {
  std::array<uint8_t, 0x100> bytes{};
  auto put = [&bytes](uint16_t offset, uint8_t v) { bytes[offset] = v; };
  auto put_word = [&bytes](uint16_t offset, uint16_t v) { PutWord(&bytes[offset], v); };
  put(0x00, 0xCD);  // INT 20h
  put(0x01, 0x20);
  put_word(PSP_BLOCK_END, block_end);
  // Termination, Ctrl-Break and critical-error vectors as they were at start.
  for (uint16_t k = 0; k < 3; ++k) {
    const FarAddress v = GetVector(static_cast<uint8_t>(0x22 + k));
    put_word(static_cast<uint16_t>(0x0A + 4 * k), v.offset);
    put_word(static_cast<uint16_t>(0x0C + 4 * k), v.segment);
  }
  put_word(PSP_PARENT, parent);
  for (uint16_t h = 0; h < HANDLES_PER_PROCESS; ++h)
    put(static_cast<uint16_t>(PSP_HANDLE_TABLE + h), UNUSED_HANDLE);
  put_word(PSP_ENVIRONMENT, environment);
  put_word(PSP_HANDLE_COUNT, HANDLES_PER_PROCESS);
  put_word(PSP_HANDLE_POINTER, PSP_HANDLE_TABLE);
  put_word(PSP_HANDLE_POINTER + 2, psp);
  put_word(0x38, 0xFFFF);
  put_word(0x3A, 0xFFFF);
  put(0x50, 0xCD);  // INT 21h; RETF
  put(0x51, 0x21);
  put(0x52, 0xCB);
  for (uint16_t i = 0; i < 11; ++i) {  // two empty FCBs
    put(static_cast<uint16_t>(0x5D + i), ' ');
    put(static_cast<uint16_t>(0x6D + i), ' ');
  }
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(command_tail.size(), MAX_COMMAND_TAIL));
  put(PSP_COMMAND_TAIL, static_cast<uint8_t>(n));
  for (uint16_t i = 0; i < n; ++i)
    put(static_cast<uint16_t>(PSP_COMMAND_TAIL + 1 + i), static_cast<uint8_t>(command_tail[i]));
  put(static_cast<uint16_t>(PSP_COMMAND_TAIL + 1 + n), 0x0D);
  memory_.StoreBytes({psp, 0}, bytes.data(), static_cast<uint16_t>(bytes.size()));
}

uint16_t DosModel::StartProgram(uint16_t paragraphs, const std::string& command_tail) {
  uint16_t largest = 0;
  const DosResult environment = Allocate(ENVIRONMENT_PARAGRAPHS, largest);
  if (environment.carry) return 0;
  if (paragraphs == 0) paragraphs = LargestFree();
  const DosResult block = Allocate(paragraphs, largest);
  if (block.carry) {
    Free(environment.ax);
    return 0;
  }
  const uint16_t psp = block.ax;
  // Both blocks belong to the new program.
  for (uint16_t segment : {environment.ax, psp}) {
    Mcb m = ReadMcb(static_cast<uint16_t>(segment - 1));
    m.owner = psp;
    WriteMcb(m);
  }
  // An empty environment, then the count word and the program's name.
  const char program_name[] = "C:\\PROGRAM.COM";
  std::array<uint8_t, ENVIRONMENT_PARAGRAPHS * 16> environment_bytes{};
  environment_bytes[2] = 1;
  std::memcpy(environment_bytes.data() + 4, program_name, sizeof program_name - 1);
  memory_.StoreBytes({environment.ax, 0}, environment_bytes.data(),
                     static_cast<uint16_t>(environment_bytes.size()));

  const uint16_t parent = current_psp_;
  const FarAddress parent_jft = JftAddress();
  const uint16_t parent_handles = JftSize();
  InitPsp(psp, parent, environment.ax, static_cast<uint16_t>(psp + paragraphs), command_tail);
  // The parent's open handles are inherited: both tables name the same open files.
  for (uint16_t h = 0; h < parent_handles && h < HANDLES_PER_PROCESS; ++h) {
    const uint8_t index =
        memory_.ReadByte({parent_jft.segment, static_cast<uint16_t>(parent_jft.offset + h)});
    if (index >= files_.size() || files_[index].kind == FileKind::FREE) continue;
    Poke(psp, static_cast<uint16_t>(PSP_HANDLE_TABLE + h), index);
    ++files_[index].refs;
  }
  current_psp_ = psp;
  dta_ = {psp, PSP_COMMAND_TAIL};
  end_ = ProgramEnd{};
  return psp;
}

void DosModel::CloseAllOf(uint16_t psp) {
  const uint16_t saved = current_psp_;
  current_psp_ = psp;
  for (uint16_t h = 0; h < JftSize(); ++h) {
    if (Lookup(h) != nullptr) Close(h);
  }
  current_psp_ = saved;
}

void DosModel::Keep(uint8_t return_code, uint16_t paragraphs) {
  end_ = {true, true, return_code, paragraphs};
  const uint16_t psp = current_psp_;
  uint16_t largest = 0;
  // DOS keeps at least the PSP itself.
  Resize(psp, std::max<uint16_t>(paragraphs, 6), largest);
  current_psp_ = PeekWord(psp, PSP_PARENT);
}

void DosModel::Exit(uint8_t return_code) {
  end_ = {true, false, return_code, 0};
  const uint16_t psp = current_psp_;
  if (psp == SHELL_PSP) return;
  CloseAllOf(psp);
  FreeAllOf(psp);
  current_psp_ = PeekWord(psp, PSP_PARENT);
}

void DosModel::CaptureConsole() { console_captured_ = true; }

}  // namespace kra
