// A target for the driver's own test: its input names what it does.
//   "abort"    a failed check
//   "overflow" a heap read past the end, for the address sanitizer to report
//   "spin"     computes without end
//   "repeat"   fails when it runs twice in a row, as a target does that finds the same input
//              giving a different result the second time
//   anything else returns at once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input == "abort") std::abort();
  if (input == "overflow") {
    auto* bytes = new std::uint8_t[size];
    volatile std::uint8_t past = bytes[size];
    delete[] bytes;
    return past;
  }
  static std::string previous;
  if (input == "repeat" && previous == input) std::abort();
  previous = input;
  if (input == "spin") {
    volatile std::uint64_t n = 0;
    for (;;) {
      n = n + 1;
    }
  }
  return 0;
}
