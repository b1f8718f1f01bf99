// The look-up index of a built-in reader database: beside the file, the
// offset of the first record of each key (ignoring case), tied to the
// database file's identity so that a changed file is never looked up through
// an index of its earlier state.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

namespace builtin_reader {

/// Below this size a database is read faster than an index of it: none is written or used.
inline constexpr long kIndexedDatabaseSize = 64 * 1024;

/// The head of an index file beside a database: its kind (magic), the database file's identity
/// when it was indexed, and the number of entries that follow (native byte order: an index is
/// made and read on one host).
struct IndexHead {
  char magic[8];
  uint64_t dev, ino, size, sec, nsec, count;
};
/// The head of an index of kind magic for the file of st, with a count of 0.
IndexHead IndexHeadOf(const struct stat& st, const char (&magic)[8]);
/// Whether two heads are of one kind and describe one state of one file (counts aside).
bool SameIndexedFile(const IndexHead& a, const IndexHead& b);
/// The status of an open database file: as taken when it was named steady, else fstat's.
bool DatabaseStatus(FILE* fp, struct stat* st);

/// Path of the index of the database file db ("db.lpidx").
void SkuIndexPath(const char* db, char* dst, size_t size);
/// Writes the index of db beside it in one rename unless one matching db's
/// present state is there or db is small (64 KB: read faster than an index).
/// True when a matching index is in place afterwards.
bool RefreshSkuIndex(const char* db);
/// Finds key through the index of db, whose open file is fp. 1 with *offset the
/// start of the key's first record line, 0 when the index says that no record
/// has that key, -1 when the file is small or there is no index matching it
/// (scan instead).
int LookUpSkuIndex(const char* db, FILE* fp, const char* key, long* offset);
/// For a process that answers one request after another (a FastCGI worker): a database that
/// is not small and has no index matching it beside it gets one in memory at its first
/// look-up, made again when the file's identity (device, inode, size, modification time)
/// changes, so that LookUpSkuIndex answers through it instead of -1.
void KeepSkuIndexesInMemory();
/// Files kept open and unchanged for a while (a generation run): their status is taken once,
/// when they are named here, instead of at every look-up. ForgetSteadyFiles ends it for all.
void RememberSteadyFile(FILE* fp);
/// Whether fp is named as steady; ForgetSteadyFiles also forgets what look-ups in them found.
bool IsSteadyFile(FILE* fp);
void ForgetSteadyFiles();
/// A number for the time since steady files were last forgotten, never the same for two such times.
unsigned long SteadyFilesTerm();

}  // namespace builtin_reader
