// GMP's memory functions for programs that hold private keys in GMP
// integers.
#ifndef THOLWORT_GMP_MEMORY_H
#define THOLWORT_GMP_MEMORY_H

// Makes GMP allocate through functions that wipe every block before it is
// freed or moved, so that no private value lingers in freed memory, and
// that on exhausted memory print "Virtual memory exhausted.\n" on standard
// error and exit with status 1.  Call it before any GMP integer exists.
void kestrin_gmp_set_memory_functions();

#endif
