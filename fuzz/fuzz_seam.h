#ifndef FUZZ_SEAM_H
#define FUZZ_SEAM_H

#include <cstddef>
#include <cstdint>

// Thrown by die in the fuzz programs.
struct fuzz_exit {};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

#endif
