// Product attribute form controls.
#pragma once

#include "engine/scanner.h"

/// Writes one control per attribute of the product's "TILLVANEATTRIBUTES". 0, or -1.
int ProcessAttributes(PageStream* in, PageStream* out, const PageContext* ctx, const char* comment);
void DisplayListBox(PageStream* out, AttrPool* pool, int attr, const char* values, int size, int multiple);
void DisplayButtons(PageStream* out, AttrPool* pool, int attr, const char* values, int type);
void DisplayTextArea(PageStream* out, AttrPool* pool, int attr, const char* values);
void DisplayEntryField(PageStream* out, AttrPool* pool, int attr, const char* values);
