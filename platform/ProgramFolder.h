#pragma once
#include <string>

// The folder that holds the running executable, ending with '/'. False (and
// nothing written) when the executable's path cannot be read.
bool GetProgramFolder(std::string& folder);

// The folder that really holds the running executable, ending with '/',
// whatever OverrideProgramFolder says: for what the program runs, where the
// override only moves the files it keeps.
bool GetExecutableFolder(std::string& folder);

// Makes GetProgramFolder answer with this folder (tests run many programs from
// one build folder); an empty text goes back to the executable's folder.
void OverrideProgramFolder(const std::string& folder);

// Where the staging folder and the log go, each ending with '/': the program's
// folder when it is writable (a build folder, a portable copy); otherwise, for
// an installed program run by a user, $XDG_CACHE_HOME/fenrow/ for the staging
// folder and $XDG_STATE_HOME/fenrow/ for the log (~/.cache and ~/.local/state
// when unset), created as needed.
std::string GetStagingParentFolder();
std::string GetLogFolder();
