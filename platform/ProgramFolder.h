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
// The folder that OverrideProgramFolder set last (empty: none).
std::string ProgramFolderOverride();

// Whether folder (ending with '/') is where the program is installed
// (<prefix>/lib/fenrow/): the program never writes there, not even for root,
// who could; its runs keep their files in the user's folders like anyone's.
bool IsInstalledProgramFolder(const std::string& folder);

// Where the log goes, ending with '/': the program's folder when it is
// writable (a build folder, a portable copy) and, as for the staging folder,
// this user's with no other account able to write it; otherwise (an
// installed program run by a user, a copy on shared media)
// $XDG_STATE_HOME/fenrow/ (~/.local/state when unset), created as needed.
std::string GetLogFolder();

// Where the staging folder called stagingName goes, ending with '/', and why
// (for the run's log): the program's folder only when that folder (and the
// staging folder in it, if there) is this user's and no other account can
// write it, since anyone who can write there could plant links for the
// downloads to follow, or swap staged files before they go onto the card (a
// portable copy on shared media), and never when the program is installed;
// otherwise $XDG_CACHE_HOME/fenrow/ (~/.cache when unset), named only: the
// run makes it on its walk down from the cache folder.
struct StagingPlace {
    std::string folder;
    std::string reason;
    // The folder the run's walk down to the staging folder starts from
    // (ending with '/', folder lies below it): the program's folder or the
    // user's cache folder, which must be this user's or root's. Empty: the
    // staging folder's own parent.
    std::string base = {};
};
StagingPlace ChooseStagingParentFolder(const std::string& stagingName);
