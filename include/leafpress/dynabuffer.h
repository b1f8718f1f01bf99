/* A growable, zero-filled byte buffer that knows its capacity, and decimal rounding. */
#ifndef LEAFPRESS_DYNABUFFER_H
#define LEAFPRESS_DYNABUFFER_H

#include "leafpress/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A buffer of more than size bytes (capacity the next multiple of 256, new bytes zero);
 *  the same pointer when already large enough. Null when memory runs out or no 32-bit
 *  capacity fits; the old buffer is then released. A null buffer starts a new one. */
LEAFPRESS_API void* DynaBuffer_alloc(void* buffer, unsigned int size);
/** Releases the buffer (null is allowed); returns 0. */
LEAFPRESS_API int DynaBuffer_free(void* buffer);
/** The capacity; 0 for null. */
LEAFPRESS_API unsigned int DynaBuffer_size(const void* buffer);
/** value rounded to places decimals (at most 16) through its decimal text; negative places
 *  leave it unchanged. */
LEAFPRESS_API double roundDouble(double value, int places);

#ifdef __cplusplus
}
#endif

#endif
