/* The store's cart program: its version, and mail command templates. */
#ifndef LEAFPRESS_CART_H
#define LEAFPRESS_CART_H

#include "leafpress/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The cart program's file name from the store configuration; returns dst. */
LEAFPRESS_API char* GetTillvaneName(const char* cfgPath, char* dst, int size);
/** Runs "<program> -v": 0 with the text in dst; -1 no memory, -2 cannot start, -3 no output. */
LEAFPRESS_API int GetTillvaneVersion(const char* program, const char* cfgPath, char* dst, int size);
/** Expands <S>, <R> and <O> (O only with mode 'f') of a mail command template into dst. */
LEAFPRESS_API void ParseMailCommand(const char* tmpl, char mode, char* dst, const char* s, const char* r,
                                    const char* o);

#ifdef __cplusplus
}
#endif

#endif
