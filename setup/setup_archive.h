// Checks of an archive received from the peer before it is unpacked.
#pragma once

#include <cstdint>
#include <string>

// No file of an imported archive may be longer than this.
constexpr uint64_t kImportFileLimit = 64u << 20;
// Default bound on the bytes an import may unpack in all.
constexpr uint64_t kDefaultImportSizeLimit = 64u << 20;

// The bound on the bytes one archive may unpack (a setting of the engine).
void SetImportSizeLimit(uint64_t bytes);
uint64_t ImportSizeLimit();

// A member name that may be unpacked: relative, without "." or "..", inside
// opt/kova/database/ or opt/kova/normalize/.
bool ArchiveMemberAllowed(const std::string& name);

// Reads every header of a tar archive: true when it is a plain (uncompressed)
// archive whose first block is a tar header, each member is a regular file or
// a folder with an allowed name, no file is longer than kImportFileLimit and
// the files hold at most `sizeLimit` bytes in all; else false with the reason.
bool VetArchive(const std::string& path, uint64_t sizeLimit, std::string* problem);
