// The installer's hooks of the shell-extension layer (see shellext/shellext.h).
#include "shellext/shellext.h"

ShellExtHooks ShellExtHost;
