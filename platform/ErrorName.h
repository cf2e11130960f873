#pragma once
// An errno's symbolic name for the log: "EIO", the same in every locale (the
// texts the user reads carry the system's own wording instead).
#include <string>

std::string ErrorName(int error);
