// The generator driver: the entry with its start-up and shut-down, the
// generation run, asset copying, and the run lock.
#pragma once

/// The whole program: command line, start-up, run, shut-down. Returns the result code.
int LeafpressMain(int argc, char** argv);
/// One run of the program in a process that may run others before and after it (a FastCGI
/// worker answers each request so): LeafpressMain without the shut-down at exit. Each run
/// starts from the state of a new process, apart from what is kept and checked by identity.
int LeafpressRun(int argc, char** argv);
/// Prints the usage text with the program's name.
void usage(const char* programName);
/// The one line on standard error that names why a shell run failed, also without -v
/// (the messages of -v go to standard output); nothing for a web request.
void Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Whether Fatal printed a line in this process.
bool FatalPrinted();
/// Releases the run; every call after the first does nothing.
void ShutdownPageGen();
struct RunSettings;
struct PG_TemplateSet;

/// The body of a run: the pages of the run mode in their fixed order. 0 or the last failure.
int GeneratePages(RunSettings& run);
/// Copies the template set's asset directories into the output directory. 0 or -4.
int CopyDirs(const RunSettings& run);
/// Copies one directory tree (source relative to the working directory) unless the set
/// excludes it by name. 0 or -4.
int tv_CopyDirectory(PG_TemplateSet* set, const char* source, const char* destination);
/// Copies the secure files into "SecureContentPath". 0 or -12.
int CopySecureFiles(const RunSettings& run);
/// The deletion list of a store, in its template directory: the files the last run wrote.
inline constexpr char kDeletionList[] = "Rbk4Tuw6";
/// The run-status file, in the working directory: a writing run holds the lock on its first byte.
inline constexpr char kStatusFile[] = "pgstatus.pid";
/// A descriptor holding the lock on the file's first byte, or -1.
int openlock(const char* path, int waitSeconds, int mode);
void closelock(int fd);
/// A descriptor holding the lock of a run and its page workers on the file's second byte,
/// or -1 when processes of another run hold it for longer than waitMs. The lock is the open
/// file's, which the forked workers share: it is free once the run and every worker have
/// ended, however they ended. The descriptor does not outlive an exec.
int openrunlock(const char* path, int waitMs);
