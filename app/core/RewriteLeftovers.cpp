#include "app/core/RewriteLeftovers.h"

#include "engine/maintenance/RewriteJournal.h"
#include "engine/table/TableEngine.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <mutex>

namespace crvnt {

namespace {

std::mutex PendingLock;
std::map<std::string, std::vector<TRewriteLeftover>> Pending; // by folder, with trailing "/"

std::string FolderKey(const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// The table of a temporary name "~rewrite_<process>_<counter>_<table><suffix>".
std::string TableOf(const std::string& journal) {
    std::string name = journal.substr(0, journal.size() - std::string(RewriteJournalSuffix).size());
    name = name.substr(std::string(RewriteNamePrefix).size());
    for (int field = 0; field < 2; ++field) {
        const size_t underscore = name.find('_');
        name = underscore == std::string::npos ? name : name.substr(underscore + 1);
    }
    return name;
}

std::string LineOf(const TRewriteLeftover& leftover) {
    std::string files;
    for (const std::string& name : leftover.Removed) {
        files += (files.empty() ? "" : ", ") + name;
    }
    if (leftover.SwitchKept) {
        return fmt::format("The interrupted rewrite of table <{}> could not be completed, its files are kept "
                           "for the next run: {}",
                           TableOf(leftover.Journal), leftover.Journal);
    }
    if (leftover.SwitchCompleted) {
        return fmt::format("Completed the interrupted rewrite of table <{}>, leftover files removed: {}",
                           TableOf(leftover.Journal), files);
    }
    if (leftover.SwitchAbandoned) {
        return fmt::format("Gave up the interrupted rewrite of table <{}> (the table was changed after it), "
                           "leftover files removed: {}",
                           TableOf(leftover.Journal), files);
    }
    return fmt::format("Leftover files of an interrupted rewrite of table <{}> removed: {}",
                       TableOf(leftover.Journal), files);
}

} // namespace

void SweepRewriteLeftovers(const std::string& folder) {
    std::vector<TRewriteLeftover> found;
    try {
        found = RemoveRewriteLeftovers(FolderKey(folder), TTableEngine::Instance().Settings());
    } catch (const std::exception&) {
        return; // a sweep that cannot list the folder leaves it to the next one
    }
    const std::lock_guard<std::mutex> guard(PendingLock);
    auto& pending = Pending[FolderKey(folder)];
    for (TRewriteLeftover& leftover : found) {
        // A switch that still cannot be completed is said once per run.
        const bool said =
            leftover.SwitchKept && std::any_of(pending.begin(), pending.end(), [&](const auto& p) {
                return p.SwitchKept && p.Journal == leftover.Journal;
            });
        if (!said) {
            pending.push_back(std::move(leftover));
        }
    }
}

std::vector<std::string> TakeRewriteLeftoverLines(const std::string& folder) {
    SweepRewriteLeftovers(folder);
    std::vector<TRewriteLeftover> found;
    {
        const std::lock_guard<std::mutex> guard(PendingLock);
        found.swap(Pending[FolderKey(folder)]);
    }
    std::vector<std::string> lines;
    for (const TRewriteLeftover& leftover : found) {
        lines.push_back(LineOf(leftover));
    }
    return lines;
}

} // namespace crvnt
