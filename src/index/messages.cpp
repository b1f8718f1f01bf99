// The message catalogue: texts by number.
#include "index/idxapi.h"

namespace {
// One catalogue entry. The lookup hands out the text pointer itself, so a text has to live as long
// as the program, as a string literal does.
struct MessageRow {
  // The key passed to GetMessageStr. It has to be unique in the table, because the scan stops at
  // the first row that carries it.
  int number;
  // Finished wording or a printf format: 3002, 3018 and 9020 hold one %s, so whoever formats them
  // must supply one string.
  const char* text;
};

// The numbers have gaps, such as 3002 to 3018, so a number is not an index into the array. The
// lookup does not depend on the ascending order.
const MessageRow kMessages[] = {
    // Meaning of the result code -1 in the generation report.
    {3000, "Out of memory"},
    {3002, "Can't open file %s.\n"},
    {3018, "Can't read %s from the store configuration file.\n"},
    {9001, "Search the store"},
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
    {9022, "Can't start the indexer process.\n"},
    {9023, "Can't run the indexer program.\n"},
    {9039, "Can't open category list HTML file.\n"},
    {9043, "Can't find end of the category list.\n"},
    {9044, "Can't create category list TEMP file.\n"},
    {9045, "Can't update master list file.\n"},
    // The generation report: headlines, link and row texts.
    {18008, "Page generation failed"},
    {18009, "Can't open the template set information page.\n"},
    {18010, "Page generation has not run yet"},
    {18011, "Page generation is running"},
    {18012, "Page generation completed successfully"},
    // The generation report: meanings of the result codes.
    {18013, "The page generator is not configured to run for this store"},
    {18014, "A required file was not found"},
    {18015, "The output directory could not be created"},
    {18016, "The template set configuration could not be processed"},
    {18017, "The product database interface could not be initialized"},
    {18018, "A template file could not be opened"},
    {18019, "A page file could not be created"},
    {18020, "The search index was not initialized"},
    {18021, "A template file could not be read"},
    {18022, "The product or category database could not be read"},
    {18023, "Asset or secure files could not be copied"},
    {18024, "A template display name could not be resolved"},
    {18025, "The product database could not be opened"},
    {18026, "Warning:"},
    {18027, "Pages with problems"},
    {18028, "Problem"},
    {18029, "The template set uses category tags but the store has no category database"},
    {18030, "Some product or category fields have no value"},
    {18031, "View the store"},
    {18032, "Product fields without a value"},
    {18033, "Page or SKU"},
    {18034, "The default product graphic was used"},
    {18035, "The default product thumbnail was used"},
};
}  // namespace

// Returns the table's own static text, which the caller must neither free nor change.
const char* GetMessageStr(int number) {
  for (const MessageRow& row : kMessages) {
    if (row.number == number) return row.text;
  }
  // Reached when no row matched. The result is still a valid pointer, so an unknown number never
  // yields null.
  return "";
}
