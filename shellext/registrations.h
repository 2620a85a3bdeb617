// Removal of the product's shell registrations: the class keys and shell
// handler keys through which the Windows shell would load Tovrin's shell
// extension. Called by the install sequence before the hand-over and by the
// shell-extension handover when the user turns the extension off.
#pragma once
#include "platform/platform.h"

// Longest key path this code builds or follows, terminator included. A
// subkey whose full path would not fit is not followed (see DeleteKeyTree).
constexpr int KEY_PATH_SIZE = 512;

// Deletes the key `path` below `root` with everything under it, depth first.
// Returns ERROR_SUCCESS when the whole tree is gone, otherwise the first
// error met; a missing key gives the failed open's code and changes nothing.
long DeleteKeyTree(RegKey root, const char* path);

// Deletes the eight class keys and then the eight handler keys under
// HKEY_CLASSES_ROOT, each tried whatever became of the ones before.
// Tells the user nothing and always returns 1.
int RemoveShellRegistrations();
