#pragma once
// The check log: every stage of a check run reports through it. It is a list of numbered, indented,
// coloured lines that the window shows live in its grid and the command line prints as they come. It
// stays in memory until the next run starts, can be saved to a text file, and is saved automatically
// after every run into the repair-logs folder (see RepairLogs.h).
//
// Each line keeps its text and one 32-bit value packing its attributes:
//   bits 31..16  line kind (TLogLineKind)
//   bits 15..0   indent level
// i.e. value = kind × 65536 + (level and 65535).
//
// Lines are added by the thread that runs the check and read by the front end's thread; the list is
// guarded by a mutex, and listeners hear of each new line (on the adding thread) right after it is in.

#include "checks/CheckContext.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace crvnt {

class IMessageService;

struct TLogLine {
    std::string Text; // engine text (Windows-1252 bytes)
    uint32_t Value = 0;

    int Kind() const { return static_cast<int>(Value >> 16); }
    int Level() const { return static_cast<int>(Value & 0xFFFFu); }
};

// Packs a line's attributes: kind × 65536 + (level and 65535).
inline uint32_t PackLogLineValue(int level, int kind) {
    return static_cast<uint32_t>(kind) * 65536u + (static_cast<uint32_t>(level) & 0xFFFFu);
}

// Format("%4.4u", [number]): at least four digits, zero-padded, never cut.
std::string FormatLogLineNumber(size_t number);

// One line as the saved log writes it (without the line end): Format("%4.4u %*s%s", [index + 1,
// level × 2, "", text]) — the number, one blank, two blanks per indent level, the text.
std::string FormatLogLine(size_t index, const TLogLine& line);

class ICheckLogListener {
public:
    virtual ~ICheckLogListener() = default;
    // A line was appended at index (0-based). Called on the thread that added it.
    virtual void LogLineAdded(size_t index, const TLogLine& line) = 0;
    // The log was emptied.
    virtual void LogCleared() = 0;
};

class TCheckLog {
public:
    TCheckLog() = default;
    TCheckLog(const TCheckLog&) = delete;
    TCheckLog& operator=(const TCheckLog&) = delete;

    // Appends a line; does nothing after Shutdown.
    void AddLogLine(int level, int kind, const std::string& text);
    // Empties the log (the start of a run).
    void ClearLog();
    // Releases the lines for good; later AddLogLine calls do nothing and the log reads as empty.
    void Shutdown();
    bool IsShutDown() const;

    size_t Count() const;
    bool Empty() const { return Count() == 0; }
    // A copy of line index; an empty plain line when index is beyond the end.
    TLogLine Line(size_t index) const;
    // A copy of every line.
    std::vector<TLogLine> Lines() const;

    // Listeners are not owned; remove a listener before it is destroyed.
    void AddListener(ICheckLogListener* listener);
    void RemoveListener(ICheckLogListener* listener);

    // Writes the log to fileName in Windows-1252 with CR LF line ends, each line as FormatLogLine.
    // Returns true when the file was written. On failure the message service shows the auto-save
    // warning (autoSave) or the save error (otherwise) naming the file and the system's message, and
    // the result is false; the log in memory is unchanged.
    bool SaveLog(const std::string& fileName, bool autoSave, IMessageService& messages) const;

    // Writes the log to fileName; raises std::runtime_error with the system's message on failure.
    void WriteLogFile(const std::string& fileName) const;

private:
    mutable std::mutex Mutex;
    std::vector<TLogLine> FLog;
    bool ShutDown = false;
    std::vector<ICheckLogListener*> Listeners;
    std::mutex ListenerMutex;
};

} // namespace crvnt
