#pragma once
// Names the volumes of a RAR set from its first volume: libarchive reads them
// in the order given but never names them itself.
#include <string>
#include <vector>

// The volume after this one ("x.part1.rar" -> "x.part2.rar", keeping the
// zero padding; "x.rar" -> "x.r00" -> "x.r01"); empty when there is none.
std::string NextVolumeName(const std::string& path);

// The first volume and each following one that the volume before it
// announces in its end block; a missing announced volume comes last. Stray
// files that merely look like volumes are not taken in.
std::vector<std::string> ListVolumes(const std::string& first);

// True when the file ends with a RAR 4 or RAR 5 end-of-archive block whose
// "not the last volume" flag is set.
bool EndBlockAnnouncesNextVolume(const std::string& path);

bool PathExistsAsFile(const std::string& path);
