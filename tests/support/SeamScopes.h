#pragma once
// Program-wide seams that tests point elsewhere: each scope puts back what was
// there before when it ends, also when a failed assertion leaves the test early.
#include "device/DriveSource.h"
#include "platform/ProgramFolder.h"

#include <string>

// Makes the program folder another folder for the scope's length.
class ProgramFolderScope {
public:
    explicit ProgramFolderScope(const std::string& folder) { OverrideProgramFolder(folder); }
    ~ProgramFolderScope() { OverrideProgramFolder(""); }
    ProgramFolderScope(const ProgramFolderScope&) = delete;
    ProgramFolderScope& operator=(const ProgramFolderScope&) = delete;
};

// Restores the program's drive source at the end of the scope; within it the
// test may set any source (SetDriveSource), as often as it likes.
class DriveSourceScope {
public:
    DriveSourceScope() : m_previous(GetDriveSource()) {}
    explicit DriveSourceScope(const CDriveSource& source) : DriveSourceScope() { SetDriveSource(source); }
    ~DriveSourceScope() { SetDriveSource(m_previous); }
    DriveSourceScope(const DriveSourceScope&) = delete;
    DriveSourceScope& operator=(const DriveSourceScope&) = delete;

private:
    CDriveSource m_previous;
};
