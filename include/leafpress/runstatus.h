/* Run status and background launch of generation runs. */
#ifndef LEAFPRESS_RUNSTATUS_H
#define LEAFPRESS_RUNSTATUS_H

#include "leafpress/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** 1 when a writing run holds the lock on "pgstatus.pid" in the working directory, else 2. */
LEAFPRESS_API int PG_ExecutionStatus(void);
/** Splits the command line at spaces (in place), closes standard input, output and error,
 *  forks and runs the command in the child. Never returns: the caller exits with 0. */
LEAFPRESS_API void PG_LaunchAndForget(char* commandLine);

#ifdef __cplusplus
}
#endif

#endif
