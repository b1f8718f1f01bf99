/*
 * Starts LeafpressMain and exits with its result, -4 showing as 252.
 */
#include "driver/leafpress.h"

int main(int argc, char** argv) { return LeafpressMain(argc, argv); }
