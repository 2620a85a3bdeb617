// Host platform: an in-memory registry and in-memory profile files.
#include <cstring>

#include "platform/host/host_internal.h"

// Keeps the registry as one sorted map from a lower-case full path to a key, with no tree of
// nodes. A handle stands for a path in HostOs.openKeys: calls turn it back into that path with
// KeyPath, extend it with Join and look the result up, so parents and children are related only by
// their path text. The three roots count as existing without an entry of their own. Profile files
// are nested maps by file, section and key, also in lower case, and both the program's calls and
// the test helpers work on this same data.
static const char* RootName(RegKey root) {
    switch (root) {
    case HKEY_CLASSES_ROOT: return "hkcr";
    case HKEY_CURRENT_USER: return "hkcu";
    case HKEY_LOCAL_MACHINE: return "hklm";
    default: return nullptr;
    }
}

// Lower-case full path of an open key or a root, or "" when unknown.
static std::string KeyPath(RegKey key) {
    if (const char* r = RootName(key)) return r;
    auto it = HostOs.openKeys.find(key);
    // A closed or unknown handle gives "", which can be told from any real path because those
    // start with a root name.
    return it == HostOs.openKeys.end() ? "" : it->second;
}

// Normalises "a\\b\\" under a base into a lower-case full path; the original
// spelling of each component is returned in `names`.
static std::string Join(const std::string& base, const char* path,
                        std::vector<std::string>* names) {
    std::string full = base, cur;
    std::string p = path ? path : "";
    // Runs one step past the end so that the last component is added too. Empty components are
    // skipped: "CLSID\\Foo\\" under "hkcr" gives "hkcr\\clsid\\foo" and the names "CLSID" and
    // "Foo". A null or empty path gives the base itself.
    for (size_t i = 0; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '\\') {
            if (!cur.empty()) {
                full += "\\" + HostLower(cur);
                if (names) names->push_back(cur);
            }
            cur.clear();
        } else {
            cur += p[i];
        }
    }
    return full;
}

static bool IsRoot(const std::string& full) {
    return full == "hkcr" || full == "hkcu" || full == "hklm";
}

static bool Exists(const std::string& full) { return IsRoot(full) || HostOs.registry.count(full); }

// Handle numbers only go up, so a closed one is not soon given out again. Opening the same key
// twice gives two handles, each to be closed.
static RegKey NewHandle(const std::string& full) {
    RegKey k = HostOs.nextKey++;
    HostOs.openKeys[k] = full;
    return k;
}

void HostResetRegistry() {
    HostOs.registry.clear();
    HostOs.openKeys.clear();
}

long HostOpenKeyCount() { return static_cast<long>(HostOs.openKeys.size()); }

static long Open(RegKey root, const char* path, RegKey* key, bool allAccess) {
    std::string base = KeyPath(root);
    if (base.empty()) return 6;  // ERROR_INVALID_HANDLE
    std::string full = Join(base, path, nullptr);
    if (!Exists(full)) return ERROR_FILE_NOT_FOUND;
    // Exists has passed and roots are left out, so the [] here finds an entry and does not add
    // one. A plain open ignores denyAllAccess.
    if (allAccess && !IsRoot(full) && HostOs.registry[full].denyAllAccess)
        return ERROR_ACCESS_DENIED;
    *key = NewHandle(full);
    return ERROR_SUCCESS;
}

long SysRegOpenKey(RegKey root, const char* path, RegKey* key) {
    return Open(root, path, key, false);
}
long SysRegOpenKeyAll(RegKey root, const char* path, RegKey* key) {
    return Open(root, path, key, true);
}

static std::string CreatePath(const std::string& base, const char* path) {
    std::vector<std::string> names;
    Join(base, path, &names);
    std::string full = base;
    for (const std::string& n : names) {
        full += "\\" + HostLower(n);
        // Missing parents get entries as well, since Children finds only keys that are stored. A
        // key that is already there keeps its values and its first spelling.
        if (!HostOs.registry.count(full)) HostOs.registry[full].name = n;
    }
    return full;
}

long SysRegCreateKey(RegKey root, const char* path, RegKey* key) {
    std::string base = KeyPath(root);
    if (base.empty()) return 6;
    // A key on the way that refuses all access cannot be opened or added to.
    std::vector<std::string> names;
    Join(base, path, &names);
    std::string full = base;
    // The whole path is checked before CreatePath adds anything, so a refusal leaves no half-made
    // path behind.
    for (const std::string& n : names) {
        full += "\\" + HostLower(n);
        auto it = HostOs.registry.find(full);
        if (it != HostOs.registry.end() && it->second.denyAllAccess) return ERROR_ACCESS_DENIED;
    }
    *key = NewHandle(CreatePath(base, path));
    return ERROR_SUCCESS;
}

// A null name and "" both mean the key's default value. The pointer leads into the values vector
// and must not be kept across an insertion or removal.
static HostRegValue* FindValue(HostRegKey* key, const char* name) {
    std::string want = HostLower(name ? name : "");
    for (HostRegValue& v : key->values)
        if (HostLower(v.name) == want) return &v;
    return nullptr;
}

long SysRegQueryValue(RegKey key, const char* name, void* data, uint32_t* size) {
    std::string full = KeyPath(key);
    auto it = HostOs.registry.find(full);
    if (it == HostOs.registry.end()) return ERROR_FILE_NOT_FOUND;
    HostRegValue* v = FindValue(&it->second, name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    uint32_t need = static_cast<uint32_t>(v->data.size());
    // With null data the call only reports the size. A buffer that is too small is left untouched:
    // for 4 stored bytes and a *size of 3, *size becomes 4 and the caller can try again.
    if (data && need > *size) {
        *size = need;
        return 234;  // ERROR_MORE_DATA
    }
    if (data) memcpy(data, v->data.data(), need);
    *size = need;
    return ERROR_SUCCESS;
}

long SysRegSetString(RegKey key, const char* name, const char* data, uint32_t size) {
    std::string full = KeyPath(key);
    // Roots take no values here, and an unknown handle gets the same error.
    if (full.empty() || IsRoot(full)) return ERROR_ACCESS_DENIED;
    HostRegKey& k = HostOs.registry[full];
    HostRegValue* v = FindValue(&k, name);
    if (!v) {
        k.values.push_back(HostRegValue{name ? name : "", ""});
        // Taken after push_back, which may move the vector's elements.
        v = &k.values.back();
    }
    // Stores exactly size bytes, so a terminator is kept only if the caller counted it.
    v->data.assign(data, size);
    return ERROR_SUCCESS;
}

// Subkeys in the order the fake enumerates them: by lower-case name.
static std::vector<std::string> Children(const std::string& full) {
    std::vector<std::string> kids;
    std::string prefix = full + "\\";
    // Paths with the same prefix lie side by side in the sorted map, so the walk starts at the
    // first and stops at the first that differs. The closing backslash keeps "hkcr\\ab" out of the
    // children of "hkcr\\a".
    for (auto it = HostOs.registry.lower_bound(prefix); it != HostOs.registry.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        // Another backslash after the prefix means a deeper descendant: under "hkcr\\a",
        // "hkcr\\a\\b" is listed and "hkcr\\a\\b\\c" is not.
        if (it->first.find('\\', prefix.size()) == std::string::npos) kids.push_back(it->first);
    }
    return kids;
}

long SysRegEnumKey(RegKey key, uint32_t index, char* name, uint32_t size) {
    std::string full = KeyPath(key);
    if (full.empty()) return 6;
    // The list is built anew for each call, so deleting the key at index 0 moves the next one to
    // index 0. A loop that deletes as it goes must not advance its index.
    std::vector<std::string> kids = Children(full);
    if (index >= kids.size()) return ERROR_NO_MORE_ITEMS;
    const std::string& n = HostOs.registry[kids[index]].name;
    // The terminator needs room too: "CLSID" takes a size of 6.
    if (n.size() + 1 > size) return 234;  // ERROR_MORE_DATA
    memcpy(name, n.c_str(), n.size() + 1);
    return ERROR_SUCCESS;
}

long SysRegDeleteKey(RegKey root, const char* path) {
    std::string base = KeyPath(root);
    if (base.empty()) return 6;
    std::string full = Join(base, path, nullptr);
    auto it = HostOs.registry.find(full);
    if (it == HostOs.registry.end()) return ERROR_FILE_NOT_FOUND;
    // As on Windows NT: a key with subkeys, or one without delete access, stays.
    if (it->second.denyAllAccess || !Children(full).empty()) return ERROR_ACCESS_DENIED;
    // Handles to the key stay in openKeys and count as open until they are closed. A tree has to
    // be deleted from its deepest keys upwards.
    HostOs.registry.erase(it);
    return ERROR_SUCCESS;
}

long SysRegDeleteValue(RegKey key, const char* name) {
    auto it = HostOs.registry.find(KeyPath(key));
    if (it == HostOs.registry.end()) return ERROR_FILE_NOT_FOUND;
    std::vector<HostRegValue>& values = it->second.values;
    for (size_t i = 0; i < values.size(); ++i)
        if (HostLower(values[i].name) == HostLower(name ? name : "")) {
            // The erase shifts the elements behind it, so the loop is left at once.
            values.erase(values.begin() + long(i));
            return ERROR_SUCCESS;
        }
    return ERROR_FILE_NOT_FOUND;
}

long SysRegCloseKey(RegKey key) {
    // Closing a root succeeds and does nothing. Any other handle can be closed once; a second
    // close gives 6, an invalid handle.
    if (RootName(key)) return ERROR_SUCCESS;
    return HostOs.openKeys.erase(key) ? ERROR_SUCCESS : 6;
}

// ---- Test helpers ---------------------------------------------------------------------------

static std::string TestPath(const char* keyPath, bool create) {
    std::string p = keyPath;
    // Splits at the first backslash: "HKCR\\CLSID\\x" gives the root "hkcr" and the rest
    // "CLSID\\x". The root must be written HKCR, HKCU or HKLM in either case, since the program's
    // handles lead only to paths that begin so.
    size_t slash = p.find('\\');
    std::string root = HostLower(p.substr(0, slash));
    std::string rest = slash == std::string::npos ? "" : p.substr(slash + 1);
    if (create) return CreatePath(root, rest.c_str());
    return Join(root, rest.c_str(), nullptr);
}

void HostRegAddKey(const char* keyPath) { TestPath(keyPath, true); }

void HostRegSet(const char* keyPath, const char* valueName, const std::string& data) {
    std::string full = TestPath(keyPath, true);
    HostRegKey& k = HostOs.registry[full];
    // Adds the terminator that a stored registry string carries, so "abc" takes 4 bytes.
    // HostRegGet returns the bytes as stored, with that terminator.
    std::string bytes = data + std::string(1, '\0');
    HostRegValue* v = FindValue(&k, valueName);
    if (v)
        v->data = bytes;
    else
        k.values.push_back(HostRegValue{valueName, bytes});
}

bool HostRegKeyExists(const char* keyPath) {
    // Counts stored entries only, so a root is not found merely for being a root.
    return HostOs.registry.count(TestPath(keyPath, false)) > 0;
}

bool HostRegGet(const char* keyPath, const char* valueName, std::string* data) {
    auto it = HostOs.registry.find(TestPath(keyPath, false));
    if (it == HostOs.registry.end()) return false;
    HostRegValue* v = FindValue(&it->second, valueName);
    if (!v) return false;
    *data = v->data;
    return true;
}

void HostRegDenyAllAccess(const char* keyPath) {
    // Makes the key first if it is missing. After this, opening it with all access, deleting it,
    // and creating it or a key below it are refused; HostRegSet does not check the mark and can
    // still fill it.
    HostOs.registry[TestPath(keyPath, true)].denyAllAccess = true;
}

// ---- Profiles ---------------------------------------------------------------------------------

static uint32_t CopyOut(const std::string& value, char* buffer, uint32_t size) {
    // With no room even for a terminator, the buffer is not touched.
    if (size == 0) return 0;
    CopyText(buffer, size, value.c_str());
    return static_cast<uint32_t>(TextLength(buffer));
}

uint32_t SysGetPrivateProfileString(const char* section, const char* key, const char* fallback,
                                    char* buffer, uint32_t size, const char* file) {
    std::string value;
    // The fallback is for a missing key only; a value stored as "" is returned as "".
    if (!HostProfileGet(file, section, key, &value)) value = fallback ? fallback : "";
    return CopyOut(value, buffer, size);
}

uint32_t SysGetProfileString(const char* section, const char* key, const char* fallback,
                             char* buffer, uint32_t size) {
    return SysGetPrivateProfileString(section, key, fallback, buffer, size, "win.ini");
}

bool SysWritePrivateProfileString(const char* section, const char* key, const char* value,
                                  const char* file) {
    // The [] adds the file and section if needed, even when a null value then only removes a key.
    // An empty section left this way reads like a missing one.
    auto& sec = HostOs.profiles[HostLower(file)][HostLower(section)];
    if (value)
        sec[HostLower(key)] = value;
    else
        sec.erase(HostLower(key));
    return true;
}

void HostProfileSet(const char* file, const char* section, const char* key, const char* value) {
    SysWritePrivateProfileString(section, key, value, file);
}

bool HostProfileGet(const char* file, const char* section, const char* key, std::string* value) {
    // Uses find at each level so that a lookup adds nothing. file, section and key must not be
    // null, as each becomes a std::string; on a miss *value is left as it was.
    auto f = HostOs.profiles.find(HostLower(file));
    if (f == HostOs.profiles.end()) return false;
    auto s = f->second.find(HostLower(section));
    if (s == f->second.end()) return false;
    auto k = s->second.find(HostLower(key));
    if (k == s->second.end()) return false;
    *value = k->second;
    return true;
}
