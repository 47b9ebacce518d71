/* The control-script bridge. PLACEHOLDER: not yet written. */
#include "lentix_controller.h"
