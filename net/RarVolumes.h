#pragma once
// Names the volumes of a RAR set from its first volume: libarchive reads them
// in the order given but never names them itself.
#include <string>
#include <vector>

// The volume after this one ("x.part1.rar" -> "x.part2.rar", keeping the
// zero padding; "x.rar" -> "x.r00" -> "x.r01"); empty when there is none.
std::string NextVolumeName(const std::string& path);

// The first volume and the following ones that exist. When the last of them
// ends with an end block that announces another volume, that missing
// volume's name comes last.
std::vector<std::string> ListVolumes(const std::string& first);

// True when the file ends with a RAR 4 or RAR 5 end-of-archive block whose
// "not the last volume" flag is set.
bool EndBlockAnnouncesNextVolume(const std::string& path);

bool PathExistsAsFile(const std::string& path);
