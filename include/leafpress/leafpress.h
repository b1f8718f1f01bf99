/* Everything the library offers to the store's programs. */
#ifndef LEAFPRESS_LEAFPRESS_H
#define LEAFPRESS_LEAFPRESS_H

#include "leafpress/cart.h"
#include "leafpress/cgipages.h"
#include "leafpress/dynabuffer.h"
#include "leafpress/export.h"
#include "leafpress/form.h"
#include "leafpress/prodapi.h"
#include "leafpress/runstatus.h"
#include "leafpress/tpltinfo.h"

#endif
