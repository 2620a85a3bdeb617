// keep-ways (build/win32/bin/keep-ways.exe, run by bench/run-keep-ways): what
// one way of keeping an old file costs an update, on the real system calls,
// in a folder of N files of 300 bytes that an earlier run prepared:
//
//   overwrite  the file rewritten in place, keeping nothing (NSIS's update)
//   rename     the old file renamed into one of 256 small subfolders, the new
//              one created under the name that is then missing (setup's way)
//   link       a hard link of the old file made in a subfolder, the new one
//              written in a small staging folder and moved over the old name
//   copy       the old file copied into a subfolder, the new one overwriting
//              it in place
//
//   keep-ways.exe prepare FOLDER FILES   the old copy and the 256 subfolders
//   keep-ways.exe WAY FOLDER FILES       prints "WAY FILES update-ms deleted-ms"
//
// The script syncs the disk between the two, so that the old files are on
// it as an old copy is, not still being written back (overwriting a file
// that is would wait for it); the kept files' deletion is timed apart.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Way { OVERWRITE, RENAME, LINK, COPY, WAYS };
const char* const WAY_NAMES[WAYS] = {"overwrite", "rename", "link", "copy"};

using CreateHardLinkFn = BOOL(WINAPI*)(LPCSTR, LPCSTR, LPSECURITY_ATTRIBUTES);
CreateHardLinkFn createHardLink;

char folder[MAX_PATH];
char content[300];

double Milliseconds() {
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

unsigned Bucket(const char* name) {
    unsigned hash = 2166136261u;
    for (; *name; ++name) hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619u;
    return hash % 256;
}

bool WriteNew(const char* path, DWORD disposition) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, content, sizeof content, &written, nullptr) && written == sizeof content;
    return CloseHandle(file) && ok;
}

void NameOf(char* name, int i) { std::snprintf(name, 32, "file%05d.txt", i); }

// The installed copy of N files and the keep folder's 256 subfolders.
bool Prepare(int files) {
    char path[MAX_PATH], name[32];
    CreateDirectoryA(folder, nullptr);
    for (int i = 0; i < files; ++i) {
        NameOf(name, i);
        std::snprintf(path, sizeof path, "%s\\%s", folder, name);
        if (!WriteNew(path, CREATE_ALWAYS)) return false;
    }
    std::snprintf(path, sizeof path, "%s\\~KEEP", folder);
    CreateDirectoryA(path, nullptr);
    for (unsigned b = 0; b < 256; ++b) {
        std::snprintf(path, sizeof path, "%s\\~KEEP\\%02x", folder, b);
        CreateDirectoryA(path, nullptr);
    }
    std::snprintf(path, sizeof path, "%s\\~NEW", folder);
    CreateDirectoryA(path, nullptr);
    return true;
}

// One file of an update, the way `way` keeps it.
bool UpdateOne(Way way, const char* name) {
    char path[MAX_PATH], kept[MAX_PATH], staged[MAX_PATH];
    std::snprintf(path, sizeof path, "%s\\%s", folder, name);
    std::snprintf(kept, sizeof kept, "%s\\~KEEP\\%02x\\%s", folder, Bucket(name), name);
    std::snprintf(staged, sizeof staged, "%s\\~NEW\\%s", folder, name);
    switch (way) {
    case OVERWRITE: return WriteNew(path, CREATE_ALWAYS);
    case RENAME: return MoveFileA(path, kept) && WriteNew(path, CREATE_NEW);
    case LINK:
        return createHardLink(kept, path, nullptr) && WriteNew(staged, CREATE_NEW) &&
               MoveFileExA(staged, path, MOVEFILE_REPLACE_EXISTING);
    case COPY: return CopyFileA(path, kept, TRUE) && WriteNew(path, CREATE_ALWAYS);
    default: return false;
    }
}

bool DropKept(int files) {
    char kept[MAX_PATH], name[32];
    bool ok = true;
    for (int i = 0; i < files; ++i) {
        NameOf(name, i);
        std::snprintf(kept, sizeof kept, "%s\\~KEEP\\%02x\\%s", folder, Bucket(name), name);
        ok &= DeleteFileA(kept) != 0;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int way = -1;
    for (int w = 0; argc == 4 && w < WAYS; ++w)
        if (std::strcmp(argv[1], WAY_NAMES[w]) == 0) way = w;
    bool prepare = argc == 4 && std::strcmp(argv[1], "prepare") == 0;
    int files = argc == 4 ? std::atoi(argv[3]) : 0;
    if ((way < 0 && !prepare) || files < 1) {
        std::fprintf(stderr, "usage: keep-ways.exe prepare|overwrite|rename|link|copy FOLDER FILES\n");
        return 64;
    }
    std::snprintf(folder, sizeof folder, "%s", argv[2]);
    for (size_t i = 0; i < sizeof content; ++i) content[i] = char('a' + i % 26);
    if (prepare) {
        if (Prepare(files)) return 0;
        std::fprintf(stderr, "keep-ways: cannot prepare %s\n", folder);
        return 1;
    }
    createHardLink = reinterpret_cast<CreateHardLinkFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateHardLinkA")));
    if (way == LINK && !createHardLink) {
        std::fprintf(stderr, "keep-ways: the system has no hard links\n");
        return 1;
    }
    char name[32];
    double start = Milliseconds();
    for (int i = 0; i < files; ++i) {
        NameOf(name, i);
        if (!UpdateOne(Way(way), name)) {
            std::fprintf(stderr, "keep-ways: %s failed at %s (error %lu)\n", argv[1], name, GetLastError());
            return 1;
        }
    }
    double middle = Milliseconds();
    if (way != OVERWRITE && !DropKept(files)) {
        std::fprintf(stderr, "keep-ways: the kept files of %s cannot be deleted\n", argv[1]);
        return 1;
    }
    std::printf("%s %d %.1f %.1f\n", argv[1], files, middle - start, Milliseconds() - middle);
    return 0;
}
