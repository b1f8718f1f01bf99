// The built-in reader's working record and the routines that turn a name
// line and a record line of a tab-separated database into a product record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "leafpress/prodapi.h"

namespace builtin_reader {

/// The most attributes a record of the built-in reader holds; one more entry
/// always fits for the terminator.
constexpr int kMaxAttrs = 99;

/// Separators of name lines and record lines: tab, carriage return, line feed.
extern const char* const psz_Tab;
/// The value of an attribute the product does not have.
extern const char* const psz_NA;

/// One request's working record; freed before the request returns.
struct ProductInfo {
  FILE* handle;
  char* key;  ///< owned copy of the key looked up; empty for records of a walk
  int32_t count;
  ProdAttr attrs[kMaxAttrs + 1];
};

/// A line of any length as read from a database file, NUL-terminated; the
/// storage is reused from line to line and freed with the buffer.
struct LineBuffer {
  char* data = nullptr;
  size_t capacity = 0;
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer();
};

/// The ASCII letter c in lower case; other bytes as they are.
inline unsigned char LowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
/// True when a and b are equal ignoring the case of ASCII letters.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
/// True for the separators of name and record lines.
bool IsSeparator(char c);
/// The next name of rest, leading separators skipped (empty at the end); rest
/// moves past it. The key of a record line is its first name.
std::string_view NextName(std::string_view& rest);

/// Compares two strings ignoring the case of ASCII letters; <0, 0 or >0 as strcmp.
int my_stricmp(const char* a, const char* b);

/// Reads the next line of fp with its line end into line. Returns false at
/// the end of the file, on a read error or when memory runs out. A line holding
/// a NUL byte ends, as text, at that byte. *length, when given, gets the bytes read.
bool ReadLine(FILE* fp, LineBuffer& line, size_t* length = nullptr);

/// The record whose first field equals key ignoring case, with the names asked
/// for (null-ended list) or all names of the name line; null when the handle
/// or key is null, the file is empty, no line matches or memory runs out.
/// Leaves the file positioned after the line that matched (or at its end).
ProductInfo* GetProductInfo(FILE* handle, const char* key, const char** names);

/// The record of key whose line starts at offset (as the index of the file
/// found it), read as GetProductInfo reads a matching line; GetProductInfo
/// itself for a negative offset.
ProductInfo* GetProductInfoAt(FILE* handle, const char* key, long offset, const char** names);

/// A record built from a name line and a record line already read; the record
/// line is split as given, so a line end before the terminating NUL acts as a
/// separator. The key is empty. Null when memory runs out.
ProductInfo* GetProductInfoNoRead(FILE* handle, const char** names, const char* nameLine,
                                  const char* recordLine);

/// A record of every name of the name line, built from a record line already read and
/// split as GetProductInfoNoRead splits it, in one piece: the entries and the values
/// follow each other, and the names are the reader's own copies, kept for the process and
/// shared by every record of the same names. The pieces of many records share a block of
/// the reader. The terminator's value marks such a record for FreeProdRecord, which hands
/// it to ReleasePackedRecord. Null when memory runs out.
ProdAttr* PackedRecord(std::string_view nameLine, const char* recordLine);
struct TextBlock;
/// A record as PackedRecord makes it of the record line [line, line + length), whose fields
/// are split in place: the values are the line's own bytes, each field's separator replaced
/// by a NUL, and the record holds the block text that they are in until it is freed. The line
/// ends at a line feed, at a NUL byte or, without either, at line + length, where a NUL
/// follows it. Null when memory runs out.
ProdAttr* SplitRecordInPlace(std::string_view nameLine, char* line, size_t length, TextBlock* text);
/// Frees a record made by PackedRecord, SplitRecordInPlace or PackedCopy.
void ReleasePackedRecord(ProdAttr* record);
/// One attribute of a record to be made by PackedCopy; value may be null.
struct PackedAttr {
  std::string_view name;
  const char* value;
};
/// A record of these attributes in one piece as PackedRecord makes it, its names and values
/// copied into it. Null when memory runs out.
ProdAttr* PackedCopy(const std::vector<PackedAttr>& attrs);
/// The terminator value of a record built by PackedRecord.
extern char packedRecordMark[];

/// Frees the key and the ProductInfo; the name and value strings only when
/// freeStrings is not zero. Returns 1, also for null.
int FreeProductInfo(ProductInfo* info, int freeStrings);

/// Moves the attributes of info into a new malloc'd record of count + 1
/// entries ended by a null name and value, and frees info. Null when the array
/// cannot be allocated (info and its strings are freed then too).
ProdAttr* ProductInfoToRecord(ProductInfo* info);

}  // namespace builtin_reader
