/* Visibility of the operations that the library offers. The shared library is
 * built with hidden visibility, so only declarations marked LEAFPRESS_API are
 * exported; everything else stays internal to the library. */
#ifndef LEAFPRESS_EXPORT_H
#define LEAFPRESS_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define LEAFPRESS_API __attribute__((visibility("default")))
#else
#define LEAFPRESS_API
#endif

#endif
