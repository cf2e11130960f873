#pragma once
// Program-wide seams that tests point elsewhere: each scope puts back what was
// there before when it ends, also when a failed assertion leaves the test early.
#include "platform/ProgramFolder.h"

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

// Makes the program folder another folder for the scope's length; the one
// before (another scope's, or none) comes back at its end.
class ProgramFolderScope {
public:
    explicit ProgramFolderScope(const std::string& folder) : m_old(ProgramFolderOverride())
    {
        OverrideProgramFolder(folder);
    }
    ~ProgramFolderScope() { OverrideProgramFolder(m_old); }
    ProgramFolderScope(const ProgramFolderScope&) = delete;
    ProgramFolderScope& operator=(const ProgramFolderScope&) = delete;

private:
    std::string m_old;
};

// Puts an environment variable back as it was when the scope began (set to
// its old value, or unset), whatever the test set it to in between.
class SavedEnv {
public:
    explicit SavedEnv(const char* name) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
    }
    ~SavedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    SavedEnv(const SavedEnv&) = delete;
    SavedEnv& operator=(const SavedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Sets an environment variable (unsets it for nullptr) for the scope's length.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_saved(name)
    {
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

private:
    SavedEnv m_saved;
};

// Puts the process's locale (all categories) back as it was when the scope
// began.
class SavedLocale {
public:
    SavedLocale() : m_old(std::setlocale(LC_ALL, nullptr)) {}
    ~SavedLocale() { std::setlocale(LC_ALL, m_old.c_str()); }
    SavedLocale(const SavedLocale&) = delete;
    SavedLocale& operator=(const SavedLocale&) = delete;

private:
    std::string m_old;
};
