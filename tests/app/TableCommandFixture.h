#pragma once
// The fixture of the table utility's tests: a temporary folder for the tables and the files the
// commands read, and a run of the command line that keeps what it wrote.

#include "app/cli/TableCommand.h"
#include "tests/platform/TestFolder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace crvnt::test {

class TTableCommandTest : public ::testing::Test {
protected:
    // Runs the command line and returns its exit code; Out and Err hold what this run wrote.
    int Run(std::vector<std::string> args) {
        Out.str("");
        Err.str("");
        return RunTableCommandLine(args, Out, Err);
    }
    // Writes a file of the folder and returns its path.
    std::string Write(const std::string& name, const std::string& text) { return Folder.Write(name, text); }

    TTestFolder Folder;
    const std::string Dir = Folder.Path();
    std::ostringstream Out;
    std::ostringstream Err;
};

} // namespace crvnt::test
