// A holder for a key record: it sets the record up when it is made and
// clears it when it goes out of scope, so that no path can leave a record
// uncleared.
#ifndef THOLWORT_HOLDER_H
#define THOLWORT_HOLDER_H

template <class T, void (*Init)(T *), void (*Clear)(T *)>
struct kestrin_key_holder {
  T key;
  kestrin_key_holder() { Init(&key); }
  ~kestrin_key_holder() { Clear(&key); }
  kestrin_key_holder(const kestrin_key_holder &) = delete;
  kestrin_key_holder &operator=(const kestrin_key_holder &) = delete;
};

#endif
