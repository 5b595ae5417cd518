/*
 * Answers grant questions from a constant table by exact, case-sensitive comparison. A GrantTable
 * is only a span over that table, so copies are cheap and stay valid for the whole run.
 */
#include "desktop/context/grants.h"

#include <algorithm>

#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::context {
namespace {

constexpr std::string_view kMain[] = {"main"};
constexpr std::string_view kMainAndOverlay[] = {"main", "controller-overlay"};

// The binding window and every other label hold no operation at all.
constexpr OperationGrant kGrants[] = {
    {platform::kOpListen, kMainAndOverlay},
    {platform::kOpUnlisten, kMainAndOverlay},
    {platform::kOpTheme, kMain},
    {platform::kOpSetTheme, kMain},
    {platform::kOpOpenDialog, kMain},
    {platform::kOpSaveDialog, kMain},
};

}  // namespace

GrantTable GrantTable::program() {
  return GrantTable(kGrants);
}

bool GrantTable::allows(std::string_view operation, std::string_view label) const {
  // The first row for an operation decides, so all its labels belong in one row. An unknown
  // operation is refused.
  const auto row = std::ranges::find(rows_, operation, &OperationGrant::operation);
  return row != rows_.end() && std::ranges::find(row->labels, label) != row->labels.end();
}

}  // namespace pivora::desktop::context
