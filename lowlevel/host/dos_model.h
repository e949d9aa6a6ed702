// SPDX-License-Identifier: MIT
#pragma once
// The host model of DOS: DOS's handle semantics over a host folder, which stands for the current
// directory of drive C:, and DOS's memory structures (memory control blocks, PSP, DTA,
// interrupt vectors, InDOS byte, list of lists) kept in real-mode memory where programs find
// them.
//
// Names are DOS names: "\" or "/" between components, an optional "C:", and letter case
// ignored: each component is looked up in its host directory without regard to case, so an
// open of "PIC.Kra" finds "pic.KRA". A new file is created with the name's own case.
#include <stdint.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lowlevel/dos_services.h"
#include "lowlevel/host/memory_model.h"

namespace kra {

// Failures to inject, a property of one DosModel. Each applies to disk files whose final name
// component matches `name_pattern` (`*` any run, `?` one character, letter case ignored; empty
// matches every name; `|` between patterns: any of them); console handles are never affected.
struct DosFaults {
  std::string name_pattern;
  uint16_t create_error = 0;  // nonzero: 3Ch fails with this code and touches nothing
  uint16_t open_error = 0;    // nonzero: 3Dh fails with this code
  uint16_t read_error = 0;    // nonzero: 3Fh fails with this code
  // Bytes that writes may still store (-1: no limit). A write that reaches the limit stores
  // the bytes up to it and returns the short count; later writes store 0 bytes: a full disk.
  int64_t write_limit = -1;
  uint16_t delete_error = 0;  // nonzero: 41h fails with this code and touches nothing
  // nonzero: 56h fails with this code and touches nothing, when either name matches
  uint16_t rename_error = 0;
  // Bytes that reads may still deliver (-1: no limit). A read that reaches the limit comes back
  // short and later ones bring nothing, although the file holds more: a failing device.
  int64_t read_limit = -1;
};

struct DosModelOptions {
  // Size of the program's own memory block (its PSP block). 0 gives it all free memory, as
  // DOS does for a .COM program; the default is a program that keeps 64 KB and leaves the rest
  // free for its memory blocks.
  uint16_t program_paragraphs = 0x1000;
  // The command tail placed at PSP:80h (at most 126 characters).
  std::string command_tail;
};

// How the program ended, as 31h (keep) or 4Ch (exit) left it.
struct ProgramEnd {
  bool ended = false;
  bool kept = false;
  uint8_t return_code = 0;
  uint16_t kept_paragraphs = 0;
};

class DosModel final : public DosServices {
 public:
  // Where the model keeps its structures in real-mode memory.
  static constexpr uint16_t DOS_DATA_SEGMENT = 0x0080;
  static constexpr uint16_t INDOS_OFFSET = 0x0010;
  static constexpr uint16_t LIST_OF_LISTS_OFFSET = 0x0026;
  static constexpr uint16_t FIRST_MCB = 0x016F;
  static constexpr uint16_t MEMORY_TOP = 0xA000;  // 640 KB
  static constexpr uint16_t SHELL_PSP = 0x0100;   // the parent of the first program
  static constexpr uint16_t ENVIRONMENT_PARAGRAPHS = 0x10;
  static constexpr int HANDLES_PER_PROCESS = 20;
  static constexpr int SYSTEM_FILES = 40;
  static constexpr FarAddress DEFAULT_HANDLER = {0xF000, 0xFF53};  // an IRET

  DosModel(const std::filesystem::path& folder, MemoryModel& memory, DosModelOptions options = {});
  ~DosModel();
  DosModel(const DosModel&) = delete;
  DosModel& operator=(const DosModel&) = delete;

  // DosServices
  DosResult Create(const char* name, uint16_t attribute) override;
  DosResult Open(const char* name, uint8_t access) override;
  DosResult Close(uint16_t handle) override;
  DosResult Delete(const char* name) override;
  // Renames files only; a directory's rename is not modelled and is refused with 5.
  DosResult Rename(const char* old_name, const char* new_name) override;
  // The new name is eight digits with no extension; the file is created with
  // O_EXCL, so that two programs sharing the host folder never get the same file.
  DosResult CreateUnique(char* path, uint16_t attribute) override;
  DosResult Read(uint16_t handle, FarAddress buffer, uint16_t count) override;
  DosResult Write(uint16_t handle, FarAddress buffer, uint16_t count) override;
  DosResult Seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t& position) override;
  DosResult FindFirst(const char* name, uint16_t attributes) override;
  void SetDta(FarAddress dta) override { dta_ = dta; }
  FarAddress GetDta() override { return dta_; }
  DosResult Allocate(uint16_t paragraphs, uint16_t& largest) override;
  DosResult Free(uint16_t segment) override;
  DosResult Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) override;
  void SetVector(uint8_t vector, FarAddress handler) override;
  FarAddress GetVector(uint8_t vector) override;
  FarAddress InDosAddress() override { return {DOS_DATA_SEGMENT, INDOS_OFFSET}; }
  FarAddress ListOfLists() override { return {DOS_DATA_SEGMENT, LIST_OF_LISTS_OFFSET}; }
  void SetPsp(uint16_t psp) override { current_psp_ = psp; }
  uint16_t GetPsp() override { return current_psp_; }
  // Keep resizes the program's block and leaves its files open; Exit closes its files and
  // frees its memory. Both make the parent's PSP current, record the end and return.
  void Keep(uint8_t return_code, uint16_t paragraphs) override;
  void Exit(uint8_t return_code) override;

  // Starts another program as DOS's EXEC would, from the current process: an environment and a
  // PSP block (0 paragraphs: all free memory), the parent's handles inherited, the new PSP
  // current and its DTA at PSP:80h. Returns the PSP segment, or 0 when memory is short.
  uint16_t StartProgram(uint16_t paragraphs, const std::string& command_tail = {});
  // The PSP of the program started at construction.
  uint16_t ProgramPsp() const { return program_psp_; }
  const ProgramEnd& End() const { return end_; }

  // Console: by default handles 0, 1 and 2 are the host's standard streams. Captured, output
  // collects in strings and input comes from SetStandardInput (end of it reads 0 bytes).
  void CaptureConsole();
  void SetStandardInput(std::string input) {
    stdin_data_ = std::move(input);
    stdin_position_ = 0;
  }
  const std::string& StandardOutput() const { return stdout_data_; }
  const std::string& StandardError() const { return stderr_data_; }
  // What went to AUX and PRN (handles 3 and 4): discarded, only counted.
  uint64_t DiscardedBytes() const { return discarded_bytes_; }

  DosFaults& Faults() { return faults_; }
  void SetFaults(DosFaults faults) { faults_ = std::move(faults); }

  // File attributes as DOS reports them, by DOS name. Returns false when the name does not
  // resolve to an existing file.
  bool SetAttributes(const std::string& dos_name, uint16_t attributes);
  std::optional<uint16_t> Attributes(const std::string& dos_name);
  // The host file that a DOS name resolves to (the existing one, whatever its case), and
  // whether that is a plain file (not a directory, device or pipe).
  std::optional<std::filesystem::path> HostPath(const std::string& dos_name,
                                                bool* regular_file = nullptr);
  const std::filesystem::path& Folder() const { return root_; }
  // Number of handles open in the current process's handle table.
  int OpenHandleCount();

 private:
  enum class FileKind { FREE, DISK, CONSOLE_IN, CONSOLE_OUT, CONSOLE_ERR, DISCARD };
  struct OpenFile {
    FileKind kind = FileKind::FREE;
    int refs = 0;
    int fd = -1;
    uint32_t position = 0;
    uint8_t access = 2;
    std::string dos_name;  // final component, for fault patterns
  };
  struct Resolved {
    uint16_t error = 0;               // 0, or 3 when the directory part does not resolve
    std::filesystem::path directory;  // host directory of the final component
    std::string final_name;           // final component as given
    std::optional<std::filesystem::path> existing;
    bool is_directory = false;
    struct stat existing_stat {};  // of `existing`, as its lookup found it
    // The final component's answer came from, or went into, what the model knows of the
    // drive's folder, whose change stamp that lookup found current.
    bool folder_checked = false;
  };
  struct Mcb {
    uint16_t segment;
    uint8_t signature;
    uint16_t owner;
    uint16_t size;
  };

  // What the model knows of one host folder: the names of its entries, by their upper-case
  // spelling, and the folder's change stamp when they were read.
  // (upper-case spelling, name) of a folder's entries, sorted: the first of an upper-case
  // spelling wins.
  using Entries = std::vector<std::pair<std::string, std::string>>;
  struct Listing {
    struct stat stamp {};
    Entries names;
  };

  // What the model knows of the spellings of one name of few letters in the drive's folder:
  // those before `absent_below` in name order are not there, and `winner`, when not empty, is
  // the spelling at `absent_below`, which is.
  struct KnownName {
    uint32_t absent_below = 0;
    std::string winner;
  };
  // What lookups in the drive's folder have found, by upper-case spelling, true while the
  // folder's change stamp is `stamp`; the model's own creates, deletes and renames keep it
  // true. A small folder is listed whole instead.
  struct KnownNames {
    struct stat stamp {};
    // Whether `stamp` moves for every later change: what is known is used only then.
    bool trusted = false;
    std::map<std::string, KnownName> names;
    bool listed = false;
    // Every entry, while `listed`.
    Entries entries;
  };

  // `likely_absent`: the final component is expected not to exist (a new name). `folder_only`:
  // of a final "." or "..", only the folder is wanted, not its status.
  Resolved Resolve(const std::string& name, bool likely_absent = false, bool folder_only = false);
  // The entry of `dir` whose name equals `component` without regard to case; `found` gets its
  // status. `likely_absent`: looked up the way that is quickest when it is not there.
  // `checked`, when given, is set when the answer is one that the model now knows.
  std::optional<std::filesystem::path> FindEntry(const std::filesystem::path& dir,
                                                 const std::string& component, struct stat& found,
                                                 bool likely_absent = false,
                                                 bool* checked = nullptr);
  // The same from a listing of `dir` read now, when the folder is small enough to be read in
  // one go: nullopt when it is not, else the entry or nullopt inside. `folder` is the status
  // of the drive's folder when it is at hand.
  std::optional<std::optional<std::filesystem::path>> FindInSmallFolder(
      const std::filesystem::path& dir, const std::string& upper, struct stat& found,
      const struct stat* folder = nullptr);
  Listing& ListingOf(const std::filesystem::path& dir, bool reread = false);
  // Reads the entries of the drive's folder into known_; false when it cannot be read.
  bool ListDrive();
  // Every name of the open folder `fd`, read through the transfer buffer; false if reading failed.
  bool ReadFolder(int fd, const std::function<void(const char*)>& each);
  // The entries of the open folder `fd` but "." and "..", sorted: as many as could be read, and
  // whether that is all of them.
  bool ReadEntries(int fd, Entries& entries);
  // The drive folder's status, and whether its change stamp moves for every later change.
  bool StampOf(struct stat& st);
  // Records the model's own create (present) or delete (not present) of `path`. `checked`:
  // the lookup that came before it, in the same call, found the folder's stamp current, so
  // that the stamp after the change is the model's own.
  // Without `checked`, what is known of the name's spellings is forgotten.
  void NoteEntry(const std::filesystem::path& path, bool present, bool checked = false);
  // Keeps `entries` true across the model's own create (present) or delete of `name`.
  static void KeepListed(Entries& entries, const std::string& name, bool present);
  uint16_t AttributesOf(const std::filesystem::path& host);
  // The same for a file whose status is at hand; `ask_host` false leaves out whether the host
  // lets us write it (its mode bits and the attributes kept here still count).
  uint16_t AttributesOf(const std::filesystem::path& host, const struct stat& st,
                        bool ask_host = true);
  bool FaultApplies(const std::string& final_name) const;
  // Handle table of the current process.
  FarAddress JftAddress();
  uint16_t JftSize();
  int FreeHandleSlot();
  int FreeSystemFile();
  OpenFile* Lookup(uint16_t handle);
  DosResult Install(OpenFile file);
  void CloseAllOf(uint16_t psp);
  void InitPsp(uint16_t psp, uint16_t parent, uint16_t environment, uint16_t block_end,
               const std::string& command_tail);

  Mcb ReadMcb(uint16_t segment);
  void WriteMcb(const Mcb& m);
  // Walks the chain; false when a block's signature is neither 'M' nor 'Z'.
  bool Chain(std::vector<Mcb>& blocks);
  void Coalesce();
  // Cuts a block after `paragraphs`; the rest becomes a free block of its own.
  void SplitBlock(Mcb& m, uint16_t paragraphs);
  // The block whose memory starts at `segment`, in a chain already read or in the chain now.
  static std::optional<Mcb> BlockIn(const std::vector<Mcb>& blocks, uint16_t segment);
  std::optional<Mcb> FindBlock(uint16_t segment);
  uint16_t LargestFree();
  void FreeAllOf(uint16_t psp);

  uint8_t Peek(uint16_t segment, uint16_t offset) { return memory_.ReadByte({segment, offset}); }
  void Poke(uint16_t segment, uint16_t offset, uint8_t v) {
    memory_.WriteByte({segment, offset}, v);
  }
  uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    return memory_.ReadWord({segment, offset});
  }
  void PokeWord(uint16_t segment, uint16_t offset, uint16_t v) {
    memory_.WriteWord({segment, offset}, v);
  }

  std::filesystem::path root_;
  // The drive's folder held open, for the lookups of names in it (-1 where it cannot be): a
  // lookup relative to it walks no path down to the folder.
  int root_fd_ = -1;
  MemoryModel& memory_;
  std::vector<OpenFile> files_;
  std::unique_ptr<uint8_t[]> transfer_;  // what a read or write moves, on its way
  // Bytes that a small read of a disk file brings into the transfer buffer at once, for the
  // reads that follow it.
  static constexpr size_t READ_AHEAD_BYTES = 8192;
  // What the transfer buffer holds of an open file (index into files_, -1: nothing): its
  // bytes from `ahead_at_`, as read by the last read of it. Any write, open or close, and
  // any other use of the buffer, drops it. What another program writes into the file is seen
  // at the next read that goes past them, as a program reading with a buffer of its own
  // would.
  int ahead_file_ = -1;
  uint32_t ahead_at_ = 0;
  uint32_t ahead_size_ = 0;
  std::map<std::string, uint16_t> attributes_;  // by canonical host path
  uint64_t unique_names_ = 0;
  std::map<std::string, Listing> listings_;  // by canonical host path of the folder
  KnownNames known_;
  // Whether the drive's file system stamps a change after a look at the stamp with a time of
  // its own (-1: not asked yet).
  int own_stamps_ = -1;
  DosFaults faults_;
  uint16_t current_psp_ = 0;
  uint16_t program_psp_ = 0;
  FarAddress dta_ = {0, 0};
  ProgramEnd end_;
  bool console_captured_ = false;
  std::string stdin_data_;
  size_t stdin_position_ = 0;
  std::string stdout_data_, stderr_data_;
  uint64_t discarded_bytes_ = 0;
};

}  // namespace kra
