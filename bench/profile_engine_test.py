#!/usr/bin/env python3
"""The run profile's stamp: the optimised build trusts the counts only where it lies, so it may
lie only beside the counts of a run that finished."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import profile_engine  # noqa: E402


class TakeProfile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="profile-stamp-")
        self.profile = self.dir.name
        self.stamp = os.path.join(self.profile, profile_engine.STAMP)
        self.earlier_profile()

    def earlier_profile(self):
        """What an earlier, whole profile left."""
        os.makedirs(os.path.join(self.profile, "engine"), exist_ok=True)
        for path in (self.stamp, os.path.join(self.profile, "engine", "old.gcda")):
            with open(path, "w") as f:
                f.write("old\n")

    def tearDown(self):
        self.dir.cleanup()

    def left(self):
        return sorted(os.path.relpath(os.path.join(root, name), self.profile)
                      for root, _, files in os.walk(self.profile) for name in files)

    def test_a_run_that_fails_or_is_stopped_leaves_no_stamp(self):
        for failure in (SystemExit("tessel exited with 1"), KeyboardInterrupt()):
            with self.subTest(failure=type(failure).__name__):
                self.earlier_profile()

                def run():
                    # Counts of the part that ran before the failure.
                    with open(os.path.join(self.profile, "engine", "part.gcda"), "w") as f:
                        f.write("part\n")
                    raise failure

                with self.assertRaises(type(failure)):
                    profile_engine.take_profile(self.profile, "tessel", run)
                self.assertEqual(self.left(), ["engine/part.gcda"])

    def test_the_stamp_is_gone_while_the_counts_are_taken(self):
        seen = []

        def run():
            seen.append(self.left())
            with open(os.path.join(self.profile, "engine", "new.gcda"), "w") as f:
                f.write("new\n")

        profile_engine.take_profile(self.profile, "build/profile/host/tessel", run)
        # Neither the old stamp nor the old counts outlive the start of a new run.
        self.assertEqual(seen, [[]])
        self.assertEqual(self.left(), ["engine/new.gcda", profile_engine.STAMP])
        with open(self.stamp) as f:
            self.assertEqual(f.read(), "build/profile/host/tessel\n")


if __name__ == "__main__":
    unittest.main()
