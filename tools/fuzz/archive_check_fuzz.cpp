// Fuzz harness: bytes as an archive received from the peer, through the checks
// that run before anything is unpacked, with the default bound and a small one,
// and the member-name check on short inputs.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "setup/setup_archive.h"

namespace {

std::string TempFile() {
  char tmpl[] = "/tmp/kova-fuzz-tar-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) std::abort();
  ::close(fd);
  return tmpl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = TempFile();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  std::string problem;
  // A small bound as well as the default one, so that the sum check is reached.
  bool passed = VetArchive(path, kDefaultImportSizeLimit, &problem);
  if (!passed && problem.empty()) std::abort();  // a refusal says why
  bool passedSmall = VetArchive(path, 1024, &problem);
  if (passedSmall && !passed) std::abort();  // a smaller bound never lets more through
  if (size > 0 && size <= 256) ArchiveMemberAllowed(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
