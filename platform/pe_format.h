// The Windows image format (PE32) as the package program, the host tools'
// image reader and the tests' image writer spell it: signatures, header
// sizes and field offsets (each counted from the start of its own header,
// as the format's tables count them), directory indexes and the flag values
// read. Numbers only: no header here knows how it is read.
#pragma once
#include <cstdint>

// ---- The MS-DOS header ----------------------------------------------------------------

constexpr uint16_t DOS_SIGNATURE = 0x5A4D;  // "MZ"
constexpr uint32_t DOS_HEADER_SIZE = 64;
constexpr uint32_t DOS_PE_OFFSET = 0x3C;  // 32 bits: where "PE\0\0" is

// ---- "PE\0\0" and the file header that follows it -------------------------------------

constexpr uint32_t PE_SIGNATURE = 0x00004550;  // "PE\0\0"
constexpr uint32_t PE_SIGNATURE_SIZE = 4;

constexpr uint32_t FILE_HEADER_SIZE = 20;
constexpr uint32_t FILE_MACHINE = 0;           // 16 bits
constexpr uint32_t FILE_SECTION_COUNT = 2;     // 16 bits
constexpr uint32_t FILE_TIME_STAMP = 4;        // 32 bits
constexpr uint32_t FILE_OPTIONAL_SIZE = 16;    // 16 bits: the optional header's size
constexpr uint32_t FILE_CHARACTERISTICS = 18;  // 16 bits

constexpr uint16_t PE_MACHINE_I386 = 0x14C;
constexpr uint16_t PE_CHARACTERISTIC_EXECUTABLE = 0x0002;
constexpr uint16_t PE_CHARACTERISTIC_DLL = 0x2000;

// ---- The optional header of a 32-bit image --------------------------------------------

constexpr uint32_t OPTIONAL_MAGIC = 0;             // 16 bits
constexpr uint32_t OPTIONAL_SUBSYSTEM_MAJOR = 48;  // 16 bits: the oldest system version it runs on
constexpr uint32_t OPTIONAL_SUBSYSTEM_MINOR = 50;  // 16 bits
constexpr uint32_t OPTIONAL_SUBSYSTEM = 68;        // 16 bits
constexpr uint32_t OPTIONAL_DIRECTORY_COUNT = 92;  // 32 bits: directories that follow
constexpr uint32_t OPTIONAL_DIRECTORIES = 96;      // the first directory entry
constexpr uint32_t OPTIONAL_HEADER_SIZE = 224;     // with all 16 directories, as linkers write it
constexpr uint32_t DIRECTORY_ENTRY_SIZE = 8;       // address, then size, 32 bits each
constexpr uint32_t DIRECTORY_ADDRESS = 0;
constexpr uint32_t DIRECTORY_SIZE = 4;

constexpr uint16_t PE_MAGIC_PE32 = 0x10B;  // 0x20B is the 64-bit form
constexpr uint16_t PE_SUBSYSTEM_GUI = 2;

// Directory indexes.
constexpr unsigned PE_EXPORTS = 0;
constexpr unsigned PE_IMPORTS = 1;
constexpr unsigned PE_RESOURCES = 2;
constexpr unsigned PE_CERTIFICATES = 4;  // its address is a file offset, not a relative address
constexpr unsigned PE_DELAY_IMPORTS = 13;

// The offset of directory `index`'s address in the optional header.
constexpr uint32_t DirectoryAt(unsigned index) {
    return OPTIONAL_DIRECTORIES + DIRECTORY_ENTRY_SIZE * index;
}

// ---- The section table, after the optional header ----------------------------------------

constexpr uint32_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t SECTION_NAME = 0;              // 8 bytes
constexpr uint32_t SECTION_VIRTUAL_SIZE = 8;      // 32 bits
constexpr uint32_t SECTION_VIRTUAL_ADDRESS = 12;  // 32 bits: relative to the image base
constexpr uint32_t SECTION_FILE_SIZE = 16;        // 32 bits: bytes in the file
constexpr uint32_t SECTION_FILE_OFFSET = 20;      // 32 bits
