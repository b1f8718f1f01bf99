/* The result codes of a generation run, of its pages and of the template
 * engine: the exit status of leafpress, the "ReturnCode" line of a background
 * run's log and the codes of its failed-page list. 0 is success; every other
 * code is negative. Two names share -50: a run that finds another one holding
 * the run lock, and templates nested deeper than the scanner allows. */
#ifndef LEAFPRESS_RESULTS_H
#define LEAFPRESS_RESULTS_H

enum LeafpressResult {
  LP_OK = 0,
  LP_OUT_OF_MEMORY = -1,          /* memory ran out */
  LP_FILE_NOT_FOUND = -2,         /* store configuration or product database missing */
  LP_INVALID_COMMAND_LINE = -3,   /* bad or refused words, required settings missing */
  LP_NO_OUTPUT_DIRECTORY = -4,    /* a directory for the output could not be created */
  LP_TEMPLATE_SET_FAILED = -5,    /* the template set could not be loaded */
  LP_PRODUCT_API_FAILED = -6,     /* the product API could not be bound */
  LP_TEMPLATE_NOT_OPENED = -7,    /* a template file could not be opened */
  LP_PAGE_NOT_WRITTEN = -8,       /* a page file could not be created or written */
  LP_NO_INDEX_SESSION = -9,       /* a search page without a search index session */
  LP_TEMPLATE_READ_ERROR = -10,   /* reading a template failed */
  LP_DATABASE_READ_ERROR = -11,   /* the product or category database yields no usable record */
  LP_COPY_FAILED = -12,           /* asset or secure-file copying failed */
  LP_UNRESOLVED_NAME = -13,       /* a display name, output file or template does not resolve */
  LP_DATABASE_NOT_OPENED = -14,   /* the product database could not be opened */
  LP_NO_TEMPLATE = -15,           /* a product without a template */
  LP_NOT_CONFIGURED = -16,        /* the store does not allow page generation */
  LP_NO_CATEGORY_DATABASE = -17,  /* a category list without a category database */
  LP_FIELD_WITHOUT_VALUE = -18,   /* warning: a category field had no value */
  LP_DEFAULT_IMAGE = -19,         /* warning: a product image was replaced by the default */
  LP_REMOVAL_REFUSED = -20,       /* the run would remove more old files than "PageGenMaxDelete" allows */
  LP_ALREADY_RUNNING = -50,       /* another writing run holds the run lock */
  LP_NESTED_TOO_DEEPLY = -50      /* templates nested beyond the scanner's limit */
};

#endif
