// The program the engine tests install as `tessel`: it becomes the fake engine at once, with the
// same arguments, working directory and environment, in the same process. The engine client
// checks the digest of the program it starts at every start, and the fake engine itself is a
// sanitizer build of tens of megabytes: hashing that per start cost as much as the start did.
#include <unistd.h>

#include <cstdio>

int main(int, char** argv) {
  ::execv(PIVORA_FAKE_ENGINE_PLAYER_PATH, argv);
  std::perror("fake engine launcher");
  return 127;
}
