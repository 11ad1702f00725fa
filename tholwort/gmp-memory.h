// GMP's memory functions for programs that hold private keys in GMP
// integers.
#ifndef THOLWORT_GMP_MEMORY_H
#define THOLWORT_GMP_MEMORY_H

// What GMP calls when memory is out: it must not return (GMP has no way
// to report the failure), and the program decides what to print and how
// to end.
typedef void kestrin_gmp_exhausted_func();

// Makes GMP allocate through functions that wipe every block before it is
// freed or moved, so that no private value lingers in freed memory.  On
// exhausted memory the block being moved is wiped first, then `exhausted`
// is called (if it returns, the program aborts).  Call it before any GMP
// integer exists.
void kestrin_gmp_set_memory_functions(kestrin_gmp_exhausted_func *exhausted);

#endif
