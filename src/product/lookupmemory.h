// Look-ups of the built-in reader answered again from memory while the database
// file is steady (see RememberSteadyFile): a run that shows a category's
// fields on every product page asks the small category database the same
// questions again and again, and each would otherwise be a read of the file;
// its department list walks that database again and again.
#pragma once

#include <cstdio>

#include "leafpress/prodapi.h"

namespace builtin_reader {

/// True when the look-up of id with names (null: every name) in fp was made before while
/// fp is steady; *record is then a new record equal to what it found (null for nothing),
/// released as any other. False when it was not, or the copy cannot be made.
bool RecallLookUp(FILE* fp, const char* id, const char** names, ProdAttr** record);
/// Keeps what the look-up found (record null for nothing) when fp is steady.
void RememberLookUp(FILE* fp, const char* id, const char** names, const ProdAttr* record);
/// Forgets every look-up and kept walk (the files are no longer steady).
void ForgetLookUps();

// Walks of a steady database answered from memory: the category list of every product page
// walks the small category database from its first record to its end, and each walk would
// read the file again. The first complete walk of a small steady file made with cookies (and
// without a list of names) is kept: its name line and each record line with the cookies
// before and after it.

/// The name line of the kept walk of fp and the cookie after it; false when none is kept.
bool RecallWalkStart(FILE* fp, const char** nameLine, long* after);
/// The record line that a walk of fp at cookie `at` reads next and the cookie after it, or
/// *line null where the walk ends; false when the kept walk has no such place.
bool RecallWalkStep(FILE* fp, long at, const char** line, long* after);
/// What a walk of fp (size bytes long) read from the file: its name line and the cookie after
/// it, each record line with the cookies before and after it, and the cookie where it ended.
void NoteWalkStart(FILE* fp, const char* nameLine, long after, long size);
void NoteWalkRecord(FILE* fp, long at, const char* line, long after);
void NoteWalkEnd(FILE* fp, long at);

}  // namespace builtin_reader
