// Placeholder until the attribute controls land: nothing is written.
#include "engine/attrcontrols.h"

int ProcessAttributes(PageStream*, PageStream*, const PageContext*, const char*) { return 0; }
void DisplayListBox(PageStream*, AttrPool*, int, const char*, int, int) {}
void DisplayButtons(PageStream*, AttrPool*, int, const char*, int) {}
void DisplayTextArea(PageStream*, AttrPool*, int, const char*) {}
void DisplayEntryField(PageStream*, AttrPool*, int, const char*) {}
