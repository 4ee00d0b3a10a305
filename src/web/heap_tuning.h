#pragma once
// A loaded library is hundreds of megabytes of small records. Backing the heap with transparent
// huge pages cuts the page faults of loading it several times over; glibc only reads its tunables
// at start-up, so a program that wants them restarts itself once with them set.

namespace qm {

// Call first in main(). Re-executes the program with the huge-page malloc tunables when they are
// not set yet; returns normally when they are, or when restarting is not possible.
void preferHugePageHeap(char** argv);

}  // namespace qm
