#pragma once
// Program-wide seams that tests point elsewhere: each scope puts back what was
// there before when it ends, also when a failed assertion leaves the test early.
#include "platform/ProgramFolder.h"

#include <cstdlib>
#include <string>

// Makes the program folder another folder for the scope's length.
class ProgramFolderScope {
public:
    explicit ProgramFolderScope(const std::string& folder) { OverrideProgramFolder(folder); }
    ~ProgramFolderScope() { OverrideProgramFolder(""); }
    ProgramFolderScope(const ProgramFolderScope&) = delete;
    ProgramFolderScope& operator=(const ProgramFolderScope&) = delete;
};

// Sets an environment variable for the scope's length.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_hadOld = true;
            m_old = old;
        }
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_hadOld)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    bool m_hadOld = false;
    std::string m_old;
};
