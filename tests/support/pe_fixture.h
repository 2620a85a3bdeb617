// Small PE32 images for the tests of the tools that read setup.exe: one
// resource section holding one resource, optionally a certificate table.
#pragma once

#include <cstdint>
#include <string>

#include "tools/pe_image.h"

struct PeFixture {
    std::string type = "TVCHECK";  // a name, or "#n" for a number
    std::string name = "TV_PAYLOAD";
    std::string data;  // the resource's bytes
    bool withResources = true;
    uint16_t magic = PE_MAGIC_PE32;     // 0x20B would be a 64-bit image
    uint16_t characteristics = 0x0100 | PE_CHARACTERISTIC_EXECUTABLE;  // a 32-bit program; | DLL: a library
    uint16_t subsystem = PE_SUBSYSTEM_GUI;
    std::string certificate;            // appended and named by directory 4 when not empty
    uint32_t resourceAddressShift = 0;  // added to the data entry's address (to point outside)
};

// The image's bytes.
std::string BuildPe(const PeFixture& fixture);

// A version resource's data (type "#16", name "#1") with one String record,
// "OriginalFilename" = name, as a program's version resource carries it.
std::string VersionResource(const std::string& originalName);

// The check value text that the build writes for a password, with a fixed salt.
std::string CheckValueText(const std::string& password);
