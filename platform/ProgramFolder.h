#pragma once
#include <string>

// The folder that holds the running executable, ending with '/'. False (and
// nothing written) when the executable's path cannot be read.
bool GetProgramFolder(std::string& folder);

// Makes GetProgramFolder answer with this folder (tests run many programs from
// one build folder); an empty text goes back to the executable's folder.
void OverrideProgramFolder(const std::string& folder);
