// The flat C interface. PLACEHOLDER: not yet written.
#include "LentixLib.h"
