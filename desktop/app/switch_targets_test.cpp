#include "desktop/app/switch_targets.h"

#include <gtest/gtest.h>

namespace pivora::desktop::app {
namespace {

using Slot = std::optional<std::string>;

TEST(SwitchTargets, ResolveAgainstTheCurrentAndTheRememberedProfile) {
  struct Case {
    const char* what;
    SwitchTarget target;
    Slot slot;
    Slot result;
    Slot slot_after;
  };
  const Case cases[] = {
      {"none", NoSwitch{}, "r", std::nullopt, "r"},
      {"restore to the remembered profile", RestoreSwitch{}, "r", "r", std::nullopt},
      {"restore with nothing remembered", RestoreSwitch{}, std::nullopt, std::nullopt,
       std::nullopt},
      {"restore to the current profile: forgotten", RestoreSwitch{}, "cur", std::nullopt,
       std::nullopt},
      {"a profile remembers the current one", ProfileSwitch{"p"}, std::nullopt, "p", "cur"},
      {"a profile keeps an earlier memory", ProfileSwitch{"p"}, "r", "p", "r"},
      {"the current profile itself", ProfileSwitch{"cur"}, std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Slot slot = c.slot;
    EXPECT_EQ(resolve_switch_target(slot, "cur", c.target), c.result);
    EXPECT_EQ(slot, c.slot_after);
  }
}

TEST(SwitchTargets, TheCursorsNewStatePicksItsTarget) {
  const SwitchTarget shown = RestoreSwitch{};
  const SwitchTarget hidden = ProfileSwitch{"aim"};
  struct Case {
    const char* what;
    CursorChange change;
    Slot slot;
    Slot result;
    Slot slot_after;
  };
  const Case cases[] = {
      {"no change", CursorChange::none, "desk", std::nullopt, "desk"},
      {"hidden: the hidden target, remembering", CursorChange::hidden, std::nullopt, "aim", "cur"},
      {"shown: back to the remembered one", CursorChange::shown, "desk", "desk", std::nullopt},
      {"shown with nothing remembered", CursorChange::shown, std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Slot slot = c.slot;
    EXPECT_EQ(cursor_switch_target(c.change, slot, "cur", shown, hidden), c.result);
    EXPECT_EQ(slot, c.slot_after);
  }
}

TEST(SwitchTargets, AGamesRulesStayInsideThatGame) {
  SettingsCell settings;
  struct Case {
    const char* what;
    Slot game;
    const char* profile;
    bool lacks;
  };
  const Case empty_library[] = {
      {"no game: every profile is fine", std::nullopt, "x", false},
      {"a game id with an empty library", "g1", "x", true},
  };
  for (const Case& c : empty_library) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(game_lacks_profile(c.game, settings, c.profile), c.lacks);
  }
  settings.value.games = {Game{"g1", "One", {"a", "b"}, "a", std::nullopt, false, {}},
                          Game{"g2", "Two", {"c"}, "c", std::nullopt, false, {}}};
  const Case cases[] = {
      {"a member of the game", "g1", "b", false},
      {"a member of another game", "g1", "c", true},
      {"a game id that names no game", "g9", "a", true},
      {"no game id", std::nullopt, "c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(game_lacks_profile(c.game, settings, c.profile), c.lacks);
  }
}

}  // namespace
}  // namespace pivora::desktop::app
