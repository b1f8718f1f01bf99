/* A growable, zero-filled byte buffer that knows its capacity, and decimal rounding. */
#ifndef LEAFPRESS_DYNABUFFER_H
#define LEAFPRESS_DYNABUFFER_H

#ifdef __cplusplus
extern "C" {
#endif

/** A buffer of at least size bytes (capacity a multiple of 256, new bytes zero);
 *  the same pointer when already large enough; null when memory runs out. */
void* DynaBuffer_alloc(void* buffer, unsigned int size);
int DynaBuffer_free(void* buffer);
unsigned int DynaBuffer_size(const void* buffer);
double roundDouble(double value, int places);

#ifdef __cplusplus
}
#endif

#endif
