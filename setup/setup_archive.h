// Checks of an archive received from the peer before it is unpacked.
#pragma once

#include <string>

// A member name that may be unpacked: relative, without "." or "..", inside
// opt/kova/database/ or opt/kova/normalize/.
bool ArchiveMemberAllowed(const std::string& name);

// Reads every header of a tar archive: true when each member is a regular
// file or a folder with an allowed name; else false with the reason.
bool VetArchive(const std::string& path, std::string* problem);
