// Which window may use which of the shell's own operations. The program's commands are not in
// the table: every window reaches them, and a command that belongs to one window checks the
// caller itself.
#pragma once

#include <span>
#include <string_view>

namespace pivora::desktop::context {

struct OperationGrant {
  std::string_view operation;
  // Exact window labels; pages served by the shell itself only.
  std::span<const std::string_view> labels;
};

class GrantTable {
 public:
  // The program's grants over the shell's operations.
  static GrantTable program();
  bool allows(std::string_view operation, std::string_view label) const;
  std::span<const OperationGrant> rows() const { return rows_; }

 private:
  explicit GrantTable(std::span<const OperationGrant> rows) : rows_(rows) {}
  std::span<const OperationGrant> rows_;
};

}  // namespace pivora::desktop::context
