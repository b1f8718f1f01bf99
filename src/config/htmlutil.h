// Cart program identity and process helpers: dynamic libraries, pipe reads
// and writes. GetTillvaneName, GetTillvaneVersion and ParseMailCommand are
// declared in the public header.
#pragma once

#include <cstddef>
#include <cstdio>

#include "leafpress/cart.h"

void* LoadDynamicLib(const char* path);
void* GetDynamicLibFunction(void* handle, const char* symbol);
int UnloadDynamicLib(void* handle);
size_t TV_pwrite(FILE* f, const void* buf, size_t count);
size_t TV_pread(FILE* f, void* buf, size_t count);
