// The message catalogue: texts by number.
#include "index/idxapi.h"

namespace {
struct MessageRow {
  int number;
  const char* text;
};

const MessageRow kMessages[] = {
    {9002, "Store Index"},
    {9003, "replace"},
    {9007, "Search"},
    {9014, "Can't open Wais configuration file template ( wwwwais.cfg ).\n"},
    {9015, "Can't create Wais configuration file.\n"},
    {9016, "Can't open configuration file.\n"},
    {9017, "Can't create temporary file.\n"},
    {9018, "Can't write default URL to file.\n"},
    {9019, "Can't open Swish configuration file template ( swish.cfg ).\n"},
    {9020, "Can't create Swish configuration file: %s.\n"},
    {9039, "Can't open category list HTML file.\n"},
    {9043, "Can't find end of the category list.\n"},
    {9044, "Can't create category list TEMP file.\n"},
    {9045, "Can't update master list file.\n"},
};
}  // namespace

const char* GetMessageStr(int number) {
  for (const MessageRow& row : kMessages) {
    if (row.number == number) return row.text;
  }
  return "";
}
