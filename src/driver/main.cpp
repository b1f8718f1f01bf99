/*
 * Serves FastCGI when the command line asks for it, otherwise runs once.
 */
#include "driver/fastcgi.h"
#include "driver/leafpress.h"

int main(int argc, char** argv) {
  if (FastCgiLaunch(argc, argv)) return ServeFastCgi(argc, argv);
  return LeafpressMain(argc, argv);
}
