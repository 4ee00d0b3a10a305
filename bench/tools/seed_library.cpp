// Writes a generated library straight into a local database, for trying the views at scale:
//   seed_library <folder> <user key> <notes>
#include <cstdlib>
#include <iostream>

#include "library_generator.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: seed_library <folder> <user key> <notes>\n";
    return 2;
  }
  qm::asio::io_context io;
  auto store = qm::LocalStore::open(io.get_executor(), argv[1], argv[2]);
  if (!store) {
    std::cerr << "[seed] " << store.message() << "\n";
    return 1;
  }
  const int notes = std::atoi(argv[3]);
  qm::bench::writeLibrary(io, **store, qm::bench::generateLibrary({.notes = notes}));
  qm::bench::await(io, (*store)->close());
  std::cout << "seeded " << notes << " notes\n";
  return 0;
}
