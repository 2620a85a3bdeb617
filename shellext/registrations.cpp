// Removal of the product's shell registrations under HKEY_CLASSES_ROOT.
#include "shellext/registrations.h"

#include "platform/text.h"
#include "shellext/shellext.h"

// Given when a subkey's full path would need KEY_PATH_SIZE characters or
// more. Following it would mean a cut path (the wrong key, or a loop over the
// same index-0 subkey for ever), and deleting the parent anyway would take the
// whole tree on Windows 95, whose RegDeleteKeyA removes subkeys too. So that
// tree stops there, as it does at a subkey that cannot be opened.
constexpr long KEY_PATH_TOO_LONG = 206;  // ERROR_FILENAME_EXCED_RANGE

static const char* const CLASS_IDS[] = {
    "{3f91c274-6a05-11cf-8d34-0f2b7c5e9a10}", "{3f91c275-6a05-11cf-8d34-0f2b7c5e9a10}",
    "{3f91c276-6a05-11cf-8d34-0f2b7c5e9a10}", "{3f91c277-6a05-11cf-8d34-0f2b7c5e9a10}",
    "{3f91c270-6a05-11cf-8d34-0f2b7c5e9a10}", "{3f91c271-6a05-11cf-8d34-0f2b7c5e9a10}",
    "{3f91c272-6a05-11cf-8d34-0f2b7c5e9a10}", "{3f91c273-6a05-11cf-8d34-0f2b7c5e9a10}",
};

static const char* const HANDLER_KEYS[] = {
    "Tovrin\\shellex\\DropHandler",
    "Directory\\shellex\\DragDropHandlers\\Tovrin",
    "Drive\\shellex\\DragDropHandlers\\Tovrin",
    "Folder\\shellex\\DragDropHandlers\\Tovrin",
    "*\\shellex\\ContextMenuHandlers\\Tovrin",
    "Folder\\shellex\\ContextMenuHandlers\\Tovrin",
    "Directory\\shellex\\ContextMenuHandlers\\Tovrin",
    // IQueryInfo handler of .ZIP files; the last component is the interface id.
    ".ZIP\\ShellEx\\{00021500-0000-0000-c000-000000000046}",
};

static const char* RootName(RegKey root) {
    if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    return "(key)";
}

long DeleteKeyTree(RegKey root, const char* path) {
    RegKey key = 0;
    long result = SysRegOpenKeyAll(root, path, &key);
    if (result != ERROR_SUCCESS) return result;

    char name[KEY_PATH_SIZE];
    char childPath[KEY_PATH_SIZE];
    for (;;) {
        // Index 0 each time: deleting a child moves the next one into its place.
        if (SysRegEnumKey(key, 0, name, sizeof name) != ERROR_SUCCESS) {
            result = SysRegDeleteKey(root, path);  // its values go with it
            if (result == ERROR_SUCCESS)
                ShellExtHost.trace("Registry key deleted: %s\\%s", RootName(root), path);
            break;
        }
        if (!CopyText(childPath, sizeof childPath, path) ||
            !AppendText(childPath, sizeof childPath, "\\") ||
            !AppendText(childPath, sizeof childPath, name)) {
            result = KEY_PATH_TOO_LONG;
            break;
        }
        result = DeleteKeyTree(root, childPath);
        if (result != ERROR_SUCCESS) break;
    }
    SysRegCloseKey(key);
    return result;
}

int RemoveShellRegistrations() {
    char path[KEY_PATH_SIZE];
    for (const char* classId : CLASS_IDS) {
        CopyText(path, sizeof path, "CLSID\\");
        AppendText(path, sizeof path, classId);
        long result = DeleteKeyTree(HKEY_CLASSES_ROOT, path);
        // A key that is not there needs no removal, and no line in the log.
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
            ShellExtHost.trace("Could not remove %s: error %ld", path, result);
    }
    for (const char* handler : HANDLER_KEYS) DeleteKeyTree(HKEY_CLASSES_ROOT, handler);
    return 1;
}
