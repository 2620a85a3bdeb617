// The one reader of PE32 images on the host, for the tools that ship
// setup.exe (setup_image.cpp) and for the tests that check the built
// programs: headers, section table, data directories, the three-level
// resource tree, imported libraries and exported names.
//
// Every read is bounds checked: a read outside the image sets `bad` and
// gives 0, so a damaged or foreign file gives a false answer or a short
// list, never a crash. Hostile images cannot make the walk long: counts of
// sections and of directory entries visited are capped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Data directory indexes used here.
constexpr unsigned PE_EXPORTS = 0;
constexpr unsigned PE_IMPORTS = 1;
constexpr unsigned PE_RESOURCES = 2;
constexpr unsigned PE_CERTIFICATES = 4;  // its address is a file offset, not a relative address
constexpr unsigned PE_DELAY_IMPORTS = 13;

constexpr uint16_t PE_MACHINE_I386 = 0x14C;
constexpr uint16_t PE_MAGIC_PE32 = 0x10B;
constexpr uint16_t PE_CHARACTERISTIC_EXECUTABLE = 0x0002;
constexpr uint16_t PE_CHARACTERISTIC_DLL = 0x2000;
constexpr uint16_t PE_SUBSYSTEM_GUI = 2;

struct PeSection {
    uint32_t address, virtualSize, fileOffset, fileSize;
};

struct PeResource {
    std::string type;  // "#6" for a numbered type, else its name
    std::string name;  // likewise
    uint16_t language;
    std::vector<uint8_t> data;
};

struct PeImage {
    std::vector<uint8_t> bytes;
    bool bad = false;   // a read fell outside the image
    size_t header = 0;  // file offset of the "PE" signature
    uint16_t machine = 0, characteristics = 0, magic = 0, subsystem = 0;
    uint32_t timeStamp = 0;
    uint32_t directoryAddress[16] = {}, directorySize[16] = {};
    std::vector<PeSection> sections;

    uint32_t U8(size_t at);
    uint32_t U16(size_t at);
    uint32_t U32(size_t at);
    // File offset of a relative virtual address, or 0 (and bad) when no
    // section holds it.
    size_t Offset(uint32_t address);
    // A zero-terminated text at a file offset.
    std::string Text(size_t at);
};

// Takes the bytes and reads the headers and the section table; true for a
// readable PE32 image (a 64-bit image is not one).
bool ReadPeImage(std::vector<uint8_t> bytes, PeImage* image);

// Every resource whose data lies inside the image, in the tree's order; an
// entry that does not (or a tree that breaks off) sets bad.
std::vector<PeResource> PeResources(PeImage& image);
const PeResource* FindPeResource(const std::vector<PeResource>& all, const std::string& type, const std::string& name);

std::vector<std::string> PeImportedLibraries(PeImage& image);
// Every function the import table names, with its library; one imported by
// number only has an empty name and its ordinal.
struct PeImport {
    std::string library;
    std::string name;
    uint16_t ordinal;
};
std::vector<PeImport> PeImportedFunctions(PeImage& image);
std::vector<std::string> PeExportedNames(PeImage& image);
