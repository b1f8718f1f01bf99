// The run's progress and error messages. They go to standard output, and only
// while messages are switched on: the driver switches them on for a verbose
// (-v) run from its run settings' `verbose`, once, before anything else runs;
// tests switch them on around the code whose messages they check. This flag
// is the one piece of run state below the driver that is not handed down,
// since nearly every operation may report.
#pragma once

/// printf to standard output while messages are switched on.
void vprint(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Switches the messages on (non-zero) or off.
void SetVerbose(int on);
/// Non-zero while the messages are switched on.
int IsVerbose();
