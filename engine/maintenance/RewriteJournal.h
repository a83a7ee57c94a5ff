#pragma once
// The journal of a table rewrite, and the sweep that clears up after a rewrite that was cut off.
//
// Every rewrite (optimize, restructure, the index rebuild of repair) builds its new files in the
// table's folder under a temporary name "~rewrite_<process>_<counter>_<table>" and keeps, for as long
// as it runs, a journal file of that name with the suffix ".rewrite" (never a table file's
// extension), held with an exclusive lock. The journal is made before any temporary file, and goes
// last. Its content, plain text:
//
//   crvnt table rewrite 1                 the signature line: this tool's journal
//   R <from> <to> <old> <new>             a step of the switch: file <from> renamed onto <to>
//   D <name> <old>                        a step of the switch: file <name> removed
//   end <count>                           the switch is decided (<count> steps above)
//   done                                  the switch was carried out by the open of its table
//
// File names are written as hexadecimal bytes (a table name may hold any byte but "/" and NUL);
// <old> and <new> say which files stood under <to> (or <name>) and <from> when the switch was
// decided: "<inode>.<size>.<modification time in ns>", or "-" for no file. The steps and "end" are
// written, and flushed to disk, only once every new file is complete on disk: that write is the
// moment the switch is decided. Before it, the old table is in place and whole; after it, the steps
// are carried out, and a run that finds a journal with "end" carries out what is left of them (a
// step is done at most once: a rename whose <from> is gone and whose <to> is the new file is done).
//
// A decision normally lives only as long as its switch. It outlasts a running process when a step
// failed and the undoing of the steps failed too (the journal then keeps the decision, so the next
// run completes the switch), or when the steps were undone but the journal could not be set back
// (the table is then old and may be written again before the next run). So a step is completed
// only while its files are still those of the decision; when one is not (the table was written or
// rewritten since), the switch is given up and the table left as it is.
//
// A table is never opened half switched: the open of a table first carries out a decided switch
// that no running process holds and whose steps move files onto the table's own (a kill between two
// renames of the switch), then adds "done" to the journal. The temporary files and the journal stay
// for the sweep, which says the switch was completed; and a table written after its switch was
// completed this way is not mistaken for one written over an undone switch.
//
// The sweep (RemoveRewriteLeftovers) finds journals that no running process holds: it completes or
// gives up a decided switch, then removes the temporary files of that name (the new table's three
// files and the old files kept aside during the switch) and the journal. A step that the operating
// system refuses leaves the journal and every file for the next sweep. A file whose name only looks
// like a journal (its content is not this tool's) is left alone, and so is every file no journal
// names.

#include <memory>
#include <string>
#include <vector>

namespace crvnt {

struct TEngineSettings;

inline constexpr const char* RewriteNamePrefix = "~rewrite_";
inline constexpr const char* RewriteJournalSuffix = ".rewrite";

// One step of a switch, on file names within the folder.
struct TSwitchStep {
    bool Replace = true; // rename From onto To; otherwise remove To
    std::string From;
    std::string To;
};

class TRewriteJournal {
public:
    // Creates and locks the journal of tempName in folder (with trailing "/"); nullptr when a file of
    // that name is there already. Other failures raise for displayName.
    static std::unique_ptr<TRewriteJournal> Create(const std::string& folder, const std::string& tempName,
                                                   const std::string& displayName);
    ~TRewriteJournal();
    TRewriteJournal(const TRewriteJournal&) = delete;
    TRewriteJournal& operator=(const TRewriteJournal&) = delete;

    // Decides a switch: the steps and "end" written and flushed to disk.
    void Decide(const std::vector<TSwitchStep>& steps);
    // Back to the signature alone (a switch carried out, or undone), flushed to disk.
    void Undecide();
    // Whether the file may hold a decision: from Decide until an Undecide that succeeded.
    bool Decided() const { return DecisionWritten; }
    // Removes the journal file (the lock goes with the object).
    void Remove() noexcept;

private:
    TRewriteJournal(std::string path, std::string displayName, int fd);
    void WriteContent(const std::string& content);

    std::string Path;
    std::string DisplayName;
    int Fd = -1;
    bool DecisionWritten = false;
};

// What the sweep did for one journal.
struct TRewriteLeftover {
    std::string Journal;              // the journal's file name
    bool SwitchCompleted = false;     // a decided switch was carried out
    bool SwitchAbandoned = false;     // a decided switch was given up: the table had changed since
    bool SwitchKept = false;          // a decided switch failed again: everything stays for the next sweep
    std::vector<std::string> Removed; // file names removed, the journal last
};

// The sweep of one folder (see above). Journals held by a running process are passed over; a
// failure to remove a file leaves it for the next sweep.
std::vector<TRewriteLeftover> RemoveRewriteLeftovers(const std::string& folder,
                                                     const TEngineSettings& settings);

// At the open of a table (see above): carries out the decided switches, cut off, that move files
// onto tableFiles (the names of the table's files in folder, compared without regard to case). True
// when one was carried out. Raises nothing: a switch that fails stays for the sweep.
bool CompleteCutOffSwitch(const std::string& folder, const std::vector<std::string>& tableFiles);

} // namespace crvnt
