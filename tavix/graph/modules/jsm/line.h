// The result of one line of a JoyShockMapper tab: a status, the status text and the notes the
// editor shows under the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavix::graph::jsm {

enum class JsmLineStatus : std::uint8_t {
  Blank = 0,        // nothing left once the comment is removed
  Applied = 1,      // the line took effect
  Approximate = 2,  // it took effect in an approximated way (fixed text)
  NoEffect = 3,     // understood, with no effect in this module (fixed text)
  Pending = 4,      // names a macro port that does not exist yet (composed text)
  Error = 5,        // refused (composed text)
};

struct JsmLineResult {
  JsmLineStatus status = JsmLineStatus::Blank;
  std::string text;
  std::vector<std::string> notes;
  friend bool operator==(const JsmLineResult&, const JsmLineResult&) = default;
};

}  // namespace tavix::graph::jsm
