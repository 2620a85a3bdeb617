// Reading a built setup.exe on the host, for the tools that ship it: is the
// file this project's setup program, which version is it, is it signed, and
// does a payload password match the check value it carries?
//
// The check value is the resource TV_PAYLOAD of type TVCHECK, the ASCII text
// "TVPC1 SALT HASH": SALT is 32 hexadecimal digits, HASH the SHA-256 (64
// lower-case hexadecimal digits) of SALT's digits followed by the password.
// The build writes it (cmake/password.cmake); the password itself is not in
// it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum SetupCheckResult {
    SETUP_PASSWORD_MATCHES,
    SETUP_PASSWORD_DIFFERS,
    SETUP_NOT_OURS,  // readable, but no PE image or no check value
    SETUP_UNREADABLE,
};

struct SetupImageInfo {
    bool pe = false;             // a PE32 image
    bool program = false;        // and an executable one, not a library
    bool hasCheck = false;       // carries a well-formed check value
    std::string salt, hash;      // of the check value, in hexadecimal
    std::string productVersion;  // "8.0.0.0" from the version resource, or empty
    std::string originalName;    // its "OriginalFilename" ("setup.exe", "tvsfx.exe"), or empty
    uint16_t subsystem = 0;      // PE_SUBSYSTEM_GUI for a windowed program
    uint32_t signatureSize = 0;  // bytes of the certificate table (Authenticode)
};

// SHA-256 of bytes: the 32 bytes of the digest, or as 64 lower-case
// hexadecimal digits.
constexpr size_t SHA256_SIZE = 32;
void Sha256(const std::string& bytes, uint8_t digest[SHA256_SIZE]);
std::string Sha256Hex(const std::string& bytes);

// The check value for a salt and a password, as the build writes it.
std::string PayloadCheckHash(const std::string& salt, const std::string& password);

// Reads what the tools need from the image bytes. Every read is bounds
// checked: a damaged or foreign file gives pe or hasCheck false, never a crash.
SetupImageInfo ReadSetupImage(const std::vector<uint8_t>& bytes);

// Reads the file at path and compares password with its check value. On
// anything but a match, *why says what is wrong in one sentence naming path;
// the password never appears in it.
SetupCheckResult CheckSetupPassword(const std::string& path, const std::string& password, std::string* why);

// The first line of a password file, without its line end, for the tools'
// password options. False when the file cannot be read; *error is then the
// system's error number.
bool ReadPasswordLine(const std::string& path, std::string* line, int* error);

