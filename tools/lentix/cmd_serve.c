/*
 * lentix serve: a live view of a board in web browsers. The server is the
 * Python package's lentix.serve; this command runs it in place of the tool,
 * with the same arguments:
 *
 *   lentix serve [options]  =  python3 -m lentix.serve [options]
 *
 * It runs the module through a short start-up script (as -m does, with
 * runpy) that first imports the server: when a Python module it needs is
 * missing (the package lentix itself, its web server aiohttp, ...), the
 * command says which Debian package to install instead of ending in a
 * traceback.
 *
 * The interpreter is /usr/bin/python3 (the one the module is built for), or
 * $LENTIX_PYTHON. When the package lies beside the tool, in the build tree
 * (build/tools/lentix -> build/c_source/lentix) or under the tool's prefix
 * (<prefix>/bin/lentix -> <prefix>/lib/python3.../dist-packages/lentix), that
 * directory goes in front of PYTHONPATH, so no setting is needed.
 */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "commands.h"

#define DEFAULT_PYTHON "/usr/bin/python3"

/* The start-up script. Its table maps a missing top-level module to the
 * Debian package that holds it; the exit status is then 1
 * (LENTIX_EXIT_FAILED), as for a server that cannot start. */
static const char start_up[] =
    "import runpy, sys\n"
    "packages = {'lentix': 'python3-lentix', 'LentixSDK': 'python3-lentix',\n"
    "            'aiohttp': 'python3-aiohttp', 'PIL': 'python3-pil', 'numpy': 'python3-numpy'}\n"
    "try:\n"
    "    import lentix.serve.main\n"
    "except ModuleNotFoundError as missing:\n"
    "    module = (missing.name or '').partition('.')[0]\n"
    "    if module not in packages:\n"
    "        raise\n"
    "    sys.stderr.write('lentix serve: the Python module %s is missing: install the package %s'\n"
    "                     ' (apt install %s)\\n' % (module, packages[module], packages[module]))\n"
    "    sys.exit(1)\n"
    "runpy.run_module('lentix.serve', run_name='__main__', alter_sys=True)\n";

/* Directories of the package, relative to the tool's own directory. */
static const char* const package_dirs[] = {
    "../c_source",
    "../lib/python3/dist-packages",
    "../lib/python3.11/dist-packages",
    "../lib/python3.11/site-packages",
};

/* The directory holding lentix/serve/ beside the tool, into dir; 0 if none. */
static int package_beside_tool(char* dir, size_t size) {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 0;
    exe[n] = '\0';
    char* slash = strrchr(exe, '/');
    if (slash == NULL) return 0;
    *slash = '\0';
    for (size_t i = 0; i < sizeof package_dirs / sizeof package_dirs[0]; ++i) {
        char probe[PATH_MAX];
        const int length = snprintf(probe, sizeof probe, "%s/%s/lentix/serve/__main__.py", exe,
                                    package_dirs[i]);
        if (length < 0 || (size_t)length >= sizeof probe || access(probe, R_OK) != 0) continue;
        const int written = snprintf(dir, size, "%s/%s", exe, package_dirs[i]);
        return written > 0 && (size_t)written < size;
    }
    return 0;
}

static int prepend_python_path(const char* dir) {
    const char* old = getenv("PYTHONPATH");
    if (old == NULL || old[0] == '\0') return setenv("PYTHONPATH", dir, 1);
    const size_t length = strlen(dir) + 1 + strlen(old) + 1;
    char* joined = malloc(length);
    if (joined == NULL) return -1;
    snprintf(joined, length, "%s:%s", dir, old);
    const int rc = setenv("PYTHONPATH", joined, 1);
    free(joined);
    return rc;
}

int cmd_serve(int argc, char** argv) {
    const char* python = getenv("LENTIX_PYTHON");
    if (python == NULL || python[0] == '\0') python = DEFAULT_PYTHON;

    char dir[PATH_MAX];
    if (package_beside_tool(dir, sizeof dir) && prepend_python_path(dir) != 0) {
        fprintf(stderr, "lentix serve: cannot set PYTHONPATH: %s\n", strerror(errno));
        return LENTIX_EXIT_FAILED;
    }

    /* python -c <start-up> (which runs lentix.serve), then the arguments
     * after "serve". */
    char** args = calloc((size_t)argc + 3, sizeof *args);
    if (args == NULL) {
        fprintf(stderr, "lentix serve: out of memory\n");
        return LENTIX_EXIT_FAILED;
    }
    args[0] = (char*)python;
    args[1] = "-c";
    args[2] = (char*)start_up;
    for (int i = 1; i < argc; ++i) args[i + 2] = argv[i];
    args[argc + 2] = NULL;
    execv(python, args);
    fprintf(stderr, "lentix serve: cannot run %s: %s (install python3, or set LENTIX_PYTHON)\n",
            python, strerror(errno));
    free(args);
    return LENTIX_EXIT_FAILED;
}
