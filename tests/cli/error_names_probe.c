/* Prints lentix_error_name for each code given on the command line (decimal
 * or 0x hex), one per line; "-" for a value without a name. */
#include <stdio.h>
#include <stdlib.h>

#include "error_names.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* name = lentix_error_name((Uint32)strtoul(argv[i], NULL, 0));
        printf("%s\n", name != NULL ? name : "-");
    }
    return 0;
}
