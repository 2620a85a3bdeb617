// The PE32 reader of pe_image.h: the headers in the order the format lays
// them out (DOS header, "PE", file header, optional header with its data
// directories, section table), then the walks over the directories.
#include "tools/pe_image.h"

#include <utility>

namespace {

constexpr uint16_t DOS_SIGNATURE = 0x5A4D;     // "MZ"
constexpr uint32_t PE_SIGNATURE = 0x00004550;  // "PE\0\0"
constexpr size_t DOS_HEADER_SIZE = 64;
constexpr size_t DOS_PE_OFFSET = 0x3C;
constexpr size_t FILE_HEADER_SIZE = 20;
constexpr size_t SECTION_HEADER_SIZE = 40;
constexpr size_t RESOURCE_DIRECTORY_SIZE = 16;
constexpr size_t RESOURCE_ENTRY_SIZE = 8;
constexpr size_t IMPORT_DESCRIPTOR_SIZE = 20;
constexpr uint32_t HIGH_BIT = 0x80000000u;  // a resource name, or a subdirectory

// Beyond what any real program has; they keep a hostile image's walk short.
constexpr unsigned MAX_SECTIONS = 96;
constexpr unsigned MAX_RESOURCE_ENTRIES = 65536;  // visited, all levels together
constexpr unsigned MAX_EXPORTS = 65536;

// "#n" for a numbered entry, else its counted UTF-16 name (ASCII expected).
std::string ResourceKey(PeImage& image, size_t root, uint32_t field) {
    if (!(field & HIGH_BIT)) return "#" + std::to_string(field);
    size_t at = root + (field & ~HIGH_BIT);
    unsigned length = image.U16(at);
    std::string name;
    for (unsigned i = 0; i < length && !image.bad; ++i) name += char(image.U16(at + 2 + 2 * i));
    return name;
}

}  // namespace

uint32_t PeImage::U8(size_t at) {
    if (at >= bytes.size()) return bad = true, 0;
    return bytes[at];
}
uint32_t PeImage::U16(size_t at) { return U8(at) | U8(at + 1) << 8; }
uint32_t PeImage::U32(size_t at) { return U16(at) | U16(at + 2) << 16; }

size_t PeImage::Offset(uint32_t address) {
    for (const PeSection& s : sections) {
        uint32_t span = s.virtualSize > s.fileSize ? s.virtualSize : s.fileSize;
        if (address >= s.address && address - s.address < span) return size_t(s.fileOffset) + (address - s.address);
    }
    bad = true;
    return 0;
}

std::string PeImage::Text(size_t at) {
    std::string text;
    while (!bad && U8(at)) text += char(U8(at++));
    return text;
}

bool ReadPeImage(std::vector<uint8_t> bytes, PeImage* image) {
    *image = PeImage{};
    image->bytes = std::move(bytes);
    if (image->bytes.size() < DOS_HEADER_SIZE || image->U16(0) != DOS_SIGNATURE) return false;
    image->header = image->U32(DOS_PE_OFFSET);
    if (image->U32(image->header) != PE_SIGNATURE) return false;
    const size_t file = image->header + 4;
    image->machine = uint16_t(image->U16(file));
    const unsigned sectionCount = image->U16(file + 2);
    image->timeStamp = image->U32(file + 4);
    const unsigned optionalSize = image->U16(file + 16);
    image->characteristics = uint16_t(image->U16(file + 18));
    const size_t optional = file + FILE_HEADER_SIZE;
    image->magic = uint16_t(image->U16(optional));
    if (image->magic != PE_MAGIC_PE32 || image->bad) return false;
    image->subsystem = uint16_t(image->U16(optional + 68));
    const uint32_t directories = image->U32(optional + 92);
    for (unsigned i = 0; i < 16 && i < directories; ++i) {
        image->directoryAddress[i] = image->U32(optional + 96 + 8 * i);
        image->directorySize[i] = image->U32(optional + 100 + 8 * i);
    }
    for (unsigned i = 0; i < sectionCount && i < MAX_SECTIONS; ++i) {
        const size_t s = optional + optionalSize + SECTION_HEADER_SIZE * i;
        image->sections.push_back({image->U32(s + 12), image->U32(s + 8), image->U32(s + 20), image->U32(s + 16)});
    }
    return !image->bad;
}

// Three levels: type, name, language; each entry of the last level names a
// data entry (relative address and size of the bytes).
std::vector<PeResource> PeResources(PeImage& image) {
    std::vector<PeResource> found;
    if (!image.directorySize[PE_RESOURCES]) return found;
    const size_t root = image.Offset(image.directoryAddress[PE_RESOURCES]);
    if (image.bad) return found;
    unsigned visited = 0;
    // The (name field, target) pairs of one directory, named entries first;
    // a directory that breaks off gives the entries read before the break.
    auto entries = [&](size_t dir) {
        std::vector<std::pair<uint32_t, uint32_t>> list;
        const bool wasBad = image.bad;
        image.bad = false;
        const unsigned count = image.U16(dir + 12) + image.U16(dir + 14);
        for (unsigned i = 0; i < count && !image.bad; ++i) {
            if (++visited > MAX_RESOURCE_ENTRIES) {
                image.bad = true;
                break;
            }
            const size_t at = dir + RESOURCE_DIRECTORY_SIZE + RESOURCE_ENTRY_SIZE * i;
            const uint32_t field = image.U32(at), target = image.U32(at + 4);
            if (!image.bad) list.push_back({field, target});
        }
        image.bad = image.bad || wasBad;
        return list;
    };
    for (auto [typeField, typeTarget] : entries(root)) {
        if (!(typeTarget & HIGH_BIT)) {
            image.bad = true;
            continue;
        }
        for (auto [nameField, nameTarget] : entries(root + (typeTarget & ~HIGH_BIT))) {
            if (!(nameTarget & HIGH_BIT)) {
                image.bad = true;
                continue;
            }
            for (auto [language, leaf] : entries(root + (nameTarget & ~HIGH_BIT))) {
                if (leaf & HIGH_BIT) {
                    image.bad = true;
                    continue;
                }
                const bool wasBad = image.bad;
                image.bad = false;
                const size_t entry = root + leaf;
                const uint32_t address = image.U32(entry), size = image.U32(entry + 4);
                const size_t data = image.Offset(address);
                const bool inside = !image.bad && data <= image.bytes.size() && size <= image.bytes.size() - data;
                image.bad = wasBad || !inside;
                if (!inside) continue;
                found.push_back({ResourceKey(image, root, typeField), ResourceKey(image, root, nameField),
                                 uint16_t(language),
                                 std::vector<uint8_t>(image.bytes.begin() + data, image.bytes.begin() + data + size)});
            }
        }
    }
    return found;
}

const PeResource* FindPeResource(const std::vector<PeResource>& all, const std::string& type, const std::string& name) {
    for (const PeResource& r : all)
        if (r.type == type && r.name == name) return &r;
    return nullptr;
}

// Import descriptors, ended by one of zeros; the fourth field names the library.
std::vector<std::string> PeImportedLibraries(PeImage& image) {
    std::vector<std::string> names;
    if (!image.directorySize[PE_IMPORTS]) return names;
    for (size_t at = image.Offset(image.directoryAddress[PE_IMPORTS]); !image.bad; at += IMPORT_DESCRIPTOR_SIZE) {
        const uint32_t nameAddress = image.U32(at + 12);
        if (!nameAddress && !image.U32(at) && !image.U32(at + 16)) break;
        names.push_back(image.Text(image.Offset(nameAddress)));
    }
    return names;
}

// Each descriptor's lookup table (its import address table when a linker left
// the lookup table out): 32-bit entries up to a zero one, each a number when
// its high bit is set, else the address of a 16-bit hint and the name.
std::vector<PeImport> PeImportedFunctions(PeImage& image) {
    std::vector<PeImport> imports;
    if (!image.directorySize[PE_IMPORTS]) return imports;
    for (size_t at = image.Offset(image.directoryAddress[PE_IMPORTS]); !image.bad; at += IMPORT_DESCRIPTOR_SIZE) {
        const uint32_t lookup = image.U32(at), nameAddress = image.U32(at + 12), addresses = image.U32(at + 16);
        if (!nameAddress && !lookup && !addresses) break;
        const std::string library = image.Text(image.Offset(nameAddress));
        size_t entry = image.Offset(lookup ? lookup : addresses);
        for (unsigned i = 0; i < MAX_EXPORTS && !image.bad; ++i, entry += 4) {
            const uint32_t value = image.U32(entry);
            if (value == 0) break;
            if (value & HIGH_BIT)
                imports.push_back({library, "", static_cast<uint16_t>(value)});
            else
                imports.push_back({library, image.Text(image.Offset(value) + 2), 0});
        }
    }
    return imports;
}

// The export directory's name pointer table.
std::vector<std::string> PeExportedNames(PeImage& image) {
    std::vector<std::string> names;
    if (!image.directorySize[PE_EXPORTS]) return names;
    const size_t dir = image.Offset(image.directoryAddress[PE_EXPORTS]);
    const uint32_t count = image.U32(dir + 24);
    const size_t nameTable = image.Offset(image.U32(dir + 32));
    for (uint32_t i = 0; i < count && i < MAX_EXPORTS && !image.bad; ++i)
        names.push_back(image.Text(image.Offset(image.U32(nameTable + 4 * i))));
    return names;
}
