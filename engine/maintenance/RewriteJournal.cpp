// The journal of a table rewrite and the sweep of leftovers (see RewriteJournal.h).
#include "engine/maintenance/RewriteJournal.h"

#include "engine/io/EngineError.h"
#include "engine/io/EngineSettings.h"
#include "engine/io/FileSync.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace crvnt {

namespace {

const std::string Signature = "crvnt table rewrite 1\n";
constexpr size_t MaxJournalSize = 1 << 20;

std::string ToHex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool FromHex(const std::string& hex, std::string& out) {
    if (hex.empty() || hex.size() % 2 != 0) {
        return false;
    }
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (size_t j = i; j < i + 2; ++j) {
            const char c = hex[j];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) {
                return false;
            }
            value = value * 16 + digit;
        }
        out += static_cast<char>(value);
    }
    // A step names a file of the folder, nothing else.
    return out != "." && out != ".." && out.find('/') == std::string::npos &&
           out.find('\0') == std::string::npos;
}

// Which file a name stands for: "<inode>.<size>.<modification time in ns>", or "-" when there is no
// such file. A file written in place keeps its inode but not its size and time.
std::string IdentityOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return "-";
    }
    return std::to_string(st.st_ino) + "." + std::to_string(st.st_size) + "." +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::string StepsText(const std::string& folder, const std::vector<TSwitchStep>& steps) {
    std::string text = Signature;
    for (const TSwitchStep& step : steps) {
        const std::string to = ToHex(step.To) + " " + IdentityOf(folder + step.To);
        text += step.Replace
                    ? "R " + ToHex(step.From) + " " + to + " " + IdentityOf(folder + step.From) + "\n"
                    : "D " + to + "\n";
    }
    return text + "end " + std::to_string(steps.size()) + "\n";
}

// A step as the journal holds it: the step, and the identities its files had when it was decided.
struct TJournalStep {
    TSwitchStep Step;
    std::string ToWas;   // the old file under To
    std::string FromWas; // the new file (rename steps)
};

bool IsIdentity(const std::string& word) {
    return word == "-" || (!word.empty() && word.find_first_not_of("0123456789.") == std::string::npos);
}

enum class TJournalState { Foreign, Undecided, Decided, Completed };

const std::string DoneLine = "done\n";

// What a journal's content says: not this tool's, a rewrite whose switch was not decided, a decided
// switch with its steps, or a decided switch that the open of its table carried out since.
TJournalState ParseJournal(const std::string& content, std::vector<TJournalStep>& steps) {
    if (content.size() < Signature.size()) {
        return Signature.compare(0, content.size(), content) == 0 ? TJournalState::Undecided
                                                                  : TJournalState::Foreign;
    }
    if (content.compare(0, Signature.size(), Signature) != 0) {
        return TJournalState::Foreign;
    }
    std::istringstream lines(content.substr(Signature.size()));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string verb, a, b, c, d, extra;
        words >> verb >> a >> b >> c >> d >> extra;
        TJournalStep step;
        if (verb == "R" && extra.empty() && FromHex(a, step.Step.From) && FromHex(b, step.Step.To) &&
            IsIdentity(c) && IsIdentity(d) && d != "-") {
            step.ToWas = c;
            step.FromWas = d;
            steps.push_back(step);
        } else if (verb == "D" && d.empty() && FromHex(a, step.Step.To) && IsIdentity(b) && c.empty()) {
            step.Step.Replace = false;
            step.ToWas = b;
            steps.push_back(step);
        } else if (verb == "end" && b.empty() && a == std::to_string(steps.size())) {
            std::string rest;
            std::getline(lines, rest, '\0');
            if (rest.empty()) {
                return TJournalState::Decided;
            }
            if (rest == DoneLine) {
                return TJournalState::Completed;
            }
            break;
        } else {
            break; // a switch whose decision did not reach the disk whole
        }
    }
    steps.clear();
    return TJournalState::Undecided;
}

bool ReadJournal(int fd, std::string& content) {
    content.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()));
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        content.append(buffer, static_cast<size_t>(n));
        if (content.size() > MaxJournalSize) {
            return false;
        }
    }
}

enum class TStepState { Done, Pending, Stale };

// Where a step of a decided switch stands: done (the new file under To, or To removed), pending (its
// files as they were decided), or stale: To is neither the old nor the new file, because the table
// was used or rewritten again after the switch failed and its decision could not be taken back.
TStepState StateOf(const std::string& folder, const TJournalStep& step) {
    const std::string to = IdentityOf(folder + step.Step.To);
    if (!step.Step.Replace) {
        return to == "-" ? TStepState::Done : to == step.ToWas ? TStepState::Pending : TStepState::Stale;
    }
    const std::string from = IdentityOf(folder + step.Step.From);
    if (from == "-" && to == step.FromWas) {
        return TStepState::Done;
    }
    return from == step.FromWas && to == step.ToWas ? TStepState::Pending : TStepState::Stale;
}

// A decided switch: completed when every step is done or pending; given up, with the table left as
// it is, when a step is stale (completing it would put files of an older state over the table).
// False when a pending step failed: the journal and its files then stay for the next sweep.
bool CarryOut(const std::string& folder, const std::vector<TJournalStep>& steps, TRewriteLeftover& leftover) {
    for (const TJournalStep& step : steps) {
        if (StateOf(folder, step) == TStepState::Stale) {
            leftover.SwitchAbandoned = true;
            return true;
        }
    }
    for (const TJournalStep& step : steps) {
        if (StateOf(folder, step) != TStepState::Pending) {
            continue;
        }
        const std::string to = folder + step.Step.To;
        const int rc = step.Step.Replace ? ::rename((folder + step.Step.From).c_str(), to.c_str())
                                         : ::unlink(to.c_str());
        if (rc != 0) {
            leftover.SwitchKept = true;
            return false;
        }
    }
    leftover.SwitchCompleted = true;
    return true;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> JournalNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind(RewriteNamePrefix, 0) == 0 && EndsWith(name, RewriteJournalSuffix)) {
                names.push_back(name);
            }
        }
        ::closedir(d);
    }
    return names;
}

// One journal no process holds: its switch completed when decided, its temporary files and itself
// removed. False when the journal is not this tool's or is held.
bool SweepJournal(const std::string& folder, const std::string& name, const TEngineSettings& settings,
                  TRewriteLeftover& leftover) {
    const std::string path = folder + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    std::string content;
    std::vector<TJournalStep> steps;
    const bool ours = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ReadJournal(fd, content);
    const TJournalState state = ours ? ParseJournal(content, steps) : TJournalState::Foreign;
    if (state == TJournalState::Foreign) {
        ::close(fd);
        return false;
    }
    leftover.Journal = name;
    leftover.SwitchCompleted = state == TJournalState::Completed;
    if (state == TJournalState::Decided && !CarryOut(folder, steps, leftover)) {
        ::close(fd);
        return true; // nothing removed: the switch is tried again by the next sweep
    }
    const std::string tempName = name.substr(0, name.size() - std::string(RewriteJournalSuffix).size());
    for (const std::string* ext : {&settings.TableDataExtension, &settings.TableIndexExtension,
                                   &settings.TableBlobExtension, &settings.TableDataBackupExtension,
                                   &settings.TableIndexBackupExtension, &settings.TableBlobBackupExtension}) {
        const std::string file = tempName + *ext;
        if (FileExists(folder + file) && ::unlink((folder + file).c_str()) == 0) {
            leftover.Removed.push_back(file);
        }
    }
    try {
        SyncFolder(folder, name); // the completed switch and the removals before the journal goes
    } catch (const EEngineError&) {
        ::close(fd);
        return true; // the journal stays for the next sweep
    }
    if (::unlink(path.c_str()) == 0) {
        leftover.Removed.push_back(name);
    }
    ::close(fd);
    return true;
}

// A file descriptor closed on every way out.
class TJournalFd {
public:
    explicit TJournalFd(int fd) : Fd(fd) {}
    ~TJournalFd() {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
    TJournalFd(const TJournalFd&) = delete;
    TJournalFd& operator=(const TJournalFd&) = delete;
    int Get() const { return Fd; }

private:
    int Fd;
};

bool SameFileName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool ConcernsTable(const std::vector<TJournalStep>& steps, const std::vector<std::string>& tableFiles) {
    for (const TJournalStep& step : steps) {
        for (const std::string& file : tableFiles) {
            if (SameFileName(step.Step.To, file)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

TRewriteJournal::TRewriteJournal(std::string path, std::string displayName, int fd)
    : Path(std::move(path)), DisplayName(std::move(displayName)), Fd(fd) {}

std::unique_ptr<TRewriteJournal> TRewriteJournal::Create(const std::string& folder,
                                                         const std::string& tempName,
                                                         const std::string& displayName) {
    const std::string path = folder + tempName + RewriteJournalSuffix;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) {
            return nullptr;
        }
        throw EEngineError::FromOS(errno, displayName);
    }
    std::unique_ptr<TRewriteJournal> journal(new TRewriteJournal(path, displayName, fd));
    // A sweep of another process (or of a table's open) may hold the new, still empty file for a
    // moment, and even remove it as the journal of a rewrite that never got further: the lock is
    // waited for, and a file that is no longer the one under the name is given up.
    struct stat held {
    }, named{};
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int err = errno;
            journal->Remove();
            throw EEngineError::FromOS(err, displayName);
        }
    }
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
        ::close(journal->Fd);
        journal->Fd = -1;
        return Create(folder, tempName, displayName);
    }
    try {
        journal->WriteContent(Signature);
        SyncFolder(folder, displayName); // the journal is on disk before any file it answers for
    } catch (...) {
        journal->Remove();
        throw;
    }
    return journal;
}

TRewriteJournal::~TRewriteJournal() {
    if (Fd >= 0) {
        ::close(Fd);
    }
}

void TRewriteJournal::WriteContent(const std::string& content) {
    if (::pwrite(Fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size()) ||
        ::ftruncate(Fd, static_cast<off_t>(content.size())) != 0 || ::fsync(Fd) != 0) {
        throw EEngineError::FromOS(errno != 0 ? errno : EIO, DisplayName);
    }
}

void TRewriteJournal::Decide(const std::vector<TSwitchStep>& steps) {
    DecisionWritten = true; // also when the write fails part-way: some of it may be on disk
    WriteContent(StepsText(FolderOf(Path) + "/", steps));
}

void TRewriteJournal::Undecide() {
    WriteContent(Signature);
    DecisionWritten = false;
}

void TRewriteJournal::Remove() noexcept {
    ::unlink(Path.c_str());
    if (Fd >= 0) {
        ::close(Fd);
        Fd = -1;
    }
}

std::vector<TRewriteLeftover> RemoveRewriteLeftovers(const std::string& folder,
                                                     const TEngineSettings& settings) {
    const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::vector<TRewriteLeftover> found;
    for (const std::string& name : JournalNames(dir)) {
        TRewriteLeftover leftover;
        if (SweepJournal(dir, name, settings, leftover)) {
            found.push_back(std::move(leftover));
        }
    }
    return found;
}

bool CompleteCutOffSwitch(const std::string& folder, const std::vector<std::string>& tableFiles) {
    const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    bool completed = false;
    for (const std::string& name : JournalNames(dir)) {
        const TJournalFd fd(::open((dir + name).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        std::string content;
        std::vector<TJournalStep> steps;
        if (fd.Get() < 0 || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || !ReadJournal(fd.Get(), content) ||
            ParseJournal(content, steps) != TJournalState::Decided || !ConcernsTable(steps, tableFiles)) {
            continue;
        }
        // A switch given up (the table changed since) or refused by the system is left to the sweep.
        TRewriteLeftover outcome;
        if (!CarryOut(dir, steps, outcome) || !outcome.SwitchCompleted) {
            continue;
        }
        try {
            SyncFolder(dir, name); // the renames are on disk before the journal says they were made
        } catch (const EEngineError&) {
            continue;
        }
        // Said after the steps: a journal without the line is completed again, step by step, by the sweep.
        if (::pwrite(fd.Get(), DoneLine.data(), DoneLine.size(), static_cast<off_t>(content.size())) ==
            static_cast<ssize_t>(DoneLine.size())) {
            ::fsync(fd.Get());
        }
        completed = true;
    }
    return completed;
}

} // namespace crvnt
