// Look-ups of the built-in reader answered again from memory while the database
// file is steady (see RememberSteadyFile): a run that shows a category's
// fields on every product page asks the small category database the same
// questions again and again, and each would otherwise be a read of the file.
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
/// Forgets every look-up (the files are no longer steady).
void ForgetLookUps();

}  // namespace builtin_reader
