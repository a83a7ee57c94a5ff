#include "app/core/CheckLog.h"

#include "platform/CodePage.h"
#include "platform/MessageService.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <stdexcept>

namespace crvnt {

std::string FormatLogLineNumber(size_t number) {
    return fmt::format("{:04}", number);
}

std::string FormatLogLine(size_t index, const TLogLine& line) {
    std::string out = FormatLogLineNumber(index + 1);
    out.push_back(' ');
    out.append(static_cast<size_t>(line.Level()) * 2, ' ');
    out.append(line.Text);
    return out;
}

void TCheckLog::AddLogLine(int level, int kind, const std::string& text) {
    TLogLine line{text, PackLogLineValue(level, kind)};
    size_t index = 0;
    {
        std::lock_guard lock(Mutex);
        if (ShutDown)
            return;
        index = FLog.size();
        FLog.push_back(line);
    }
    std::lock_guard lock(ListenerMutex);
    for (ICheckLogListener* listener : Listeners)
        listener->LogLineAdded(index, line);
}

void TCheckLog::ClearLog() {
    {
        std::lock_guard lock(Mutex);
        FLog.clear();
    }
    std::lock_guard lock(ListenerMutex);
    for (ICheckLogListener* listener : Listeners)
        listener->LogCleared();
}

void TCheckLog::Shutdown() {
    std::lock_guard lock(Mutex);
    ShutDown = true;
    FLog.clear();
    FLog.shrink_to_fit();
}

bool TCheckLog::IsShutDown() const {
    std::lock_guard lock(Mutex);
    return ShutDown;
}

size_t TCheckLog::Count() const {
    std::lock_guard lock(Mutex);
    return FLog.size();
}

TLogLine TCheckLog::Line(size_t index) const {
    std::lock_guard lock(Mutex);
    return index < FLog.size() ? FLog[index] : TLogLine{};
}

std::vector<TLogLine> TCheckLog::Lines() const {
    std::lock_guard lock(Mutex);
    return FLog;
}

void TCheckLog::AddListener(ICheckLogListener* listener) {
    std::lock_guard lock(ListenerMutex);
    if (std::find(Listeners.begin(), Listeners.end(), listener) == Listeners.end())
        Listeners.push_back(listener);
}

void TCheckLog::RemoveListener(ICheckLogListener* listener) {
    std::lock_guard lock(ListenerMutex);
    std::erase(Listeners, listener);
}

namespace {

// Closes the file on every way out.
struct TFileCloser {
    void operator()(std::FILE* f) const {
        if (f)
            std::fclose(f);
    }
};

[[noreturn]] void RaiseFileError(int err) {
    throw std::runtime_error(std::strerror(err));
}

} // namespace

void TCheckLog::WriteLogFile(const std::string& fileName) const {
    // The texts are already Windows-1252 bytes, the log file's code page: they are written unchanged.
    std::vector<TLogLine> lines = Lines();
    std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(fileName.c_str(), "wb"));
    if (!file)
        RaiseFileError(errno);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out = FormatLogLine(i, lines[i]);
        out += "\r\n";
        if (std::fwrite(out.data(), 1, out.size(), file.get()) != out.size())
            RaiseFileError(errno ? errno : EIO);
    }
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0)
        RaiseFileError(errno ? errno : EIO);
}

bool TCheckLog::SaveLog(const std::string& fileName, bool autoSave, IMessageService& messages) const {
    try {
        WriteLogFile(fileName);
        return true;
    } catch (const std::exception& e) {
        // Messages are engine text: the file name is a native path and the reason the system's text.
        const std::string file = Utf8ToWin1252(fileName);
        const std::string reason = SystemTextToWin1252(e.what());
        if (autoSave)
            messages.Warning(fmt::format("An error occurred while auto-saving log file <{}>.\r\nThe error "
                                         "message was: {}",
                                         file, reason));
        else
            messages.Error(fmt::format("An error occurred while saving log file <{}>.\r\nThe error message "
                                       "was: {}",
                                       file, reason));
        return false;
    }
}

} // namespace crvnt
