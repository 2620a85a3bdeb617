// The host tools' reader of setup.exe: what they need from its PE image
// (read by tools/pe_image.cpp), and SHA-256 for the payload check value.
#include "tools/setup_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/pe_image.h"

namespace {

// ---- SHA-256 (FIPS 180-4) ------------------------------------------------------

const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay between 1 and 31, since a shift by 32 is undefined for a 32-bit value; the callers
// here use 2 to 25.
uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Folds one 64-byte block into state, which carries the running hash from block to block, so
// Sha256 has to pass the blocks in message order. The bytes are read as big-endian words whatever
// the host's byte order.
void Compress(uint32_t state[8], const uint8_t block[64]) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               block[4 * i + 3];
    // Each further word mixes four earlier ones, the furthest 16 back, so the first 16 must be
    // loaded before this loop and it must run upwards.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from h down to a so that each variable is copied before it is
        // overwritten; t1 and t2 are taken first because they need the old values. For the same
        // reason e = d + t1 has to come before d = c.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The block's result is added to the state it started from, not stored over it; all sums wrap
    // modulo 2^32.
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
}

// Capital digits are refused. That matters because CheckSetupPassword compares the stored hash as
// text with the lower-case output of Sha256Hex.
bool IsHex(const std::string& text, size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!std::strchr("0123456789abcdef", c)) return false;
    return true;
}

}  // namespace

void Sha256(const std::string& bytes, uint8_t digest[SHA256_SIZE]) {
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // The length counts the message alone, in bits, so it is taken from bytes and not from the
    // padded copy.
    const uint64_t bits = uint64_t(bytes.size()) * 8;
    std::string padded = bytes;
    // The marker byte is added even when the length is already a multiple of 64. Zeros then leave
    // 8 bytes free in the last block: a message of 3 bytes gets 52 zeros and fills one block,
    // while one of 56 bytes no longer fits and grows to 128.
    padded += '\x80';
    while (padded.size() % 64 != 56) padded += '\0';
    // Highest byte first, the order in which Compress reads its words.
    for (int i = 7; i >= 0; --i) padded += char(bits >> (8 * i));
    for (size_t at = 0; at < padded.size(); at += 64)
        Compress(state, reinterpret_cast<const uint8_t*>(padded.data() + at));
    // Digest byte 5, for example, is state[1] shifted right by 16.
    for (size_t i = 0; i < SHA256_SIZE; ++i) digest[i] = uint8_t(state[i / 4] >> (24 - 8 * (i % 4)));
}

std::string Sha256Hex(const std::string& bytes) {
    uint8_t digest[SHA256_SIZE];
    Sha256(bytes, digest);
    char hex[2 * SHA256_SIZE + 1];
    // Each call writes two digits and a zero, and the next call overwrites that zero; the last one
    // lands in the extra byte of hex.
    for (size_t i = 0; i < SHA256_SIZE; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 2 * SHA256_SIZE);
}

// The salt goes in as its text characters, not decoded from hex, and with nothing between it and
// the password. Changing either would make the check values in existing setup programs stop
// matching.
std::string PayloadCheckHash(const std::string& salt, const std::string& password) {
    return Sha256Hex(salt + password);
}

// A value of the version resource's string table: each String record is its
// length, the value's length and type (three 16-bit words), the key in
// UTF-16 with its terminator, padding to 32 bits, then the value in UTF-16.
// ASCII is expected; "" when the key is not there.
static std::string VersionText(const PeResource& version, const char* key) {
    const std::vector<uint8_t>& data = version.data;
    std::string wide;
    for (const char* c = key; *c; ++c) wide += std::string{*c, '\0'};
    wide += std::string(2, '\0');
    const std::string bytes(data.begin(), data.end());
    for (size_t at = bytes.find(wide); at != std::string::npos; at = bytes.find(wide, at + 1)) {
        // A UTF-16 key starts at an even offset and has the record's three 16-bit words before it;
        // any other match is chance, and the search goes on one byte later.
        if (at % 2 || at < 6) continue;
        std::string value;
        // Rounds the end of the key up to a multiple of 4, counted from the start of the resource.
        // "OriginalFilename" takes 34 bytes with its terminator, so a key at 406 ends at 440 and
        // needs no padding. The value stops at a zero character or the end of the data, and the
        // low byte of each character is kept.
        for (size_t v = (at + wide.size() + 3) & ~size_t(3); v + 1 < bytes.size() && (bytes[v] || bytes[v + 1]);
             v += 2)
            value += bytes[v];
        return value;
    }
    return "";
}

SetupImageInfo ReadSetupImage(const std::vector<uint8_t>& bytes) {
    SetupImageInfo info;
    PeImage image;
    if (!ReadPeImage(bytes, &image)) return info;  // PE32 only: setup.exe is 32-bit
    info.pe = true;
    info.program =
        (image.characteristics & PE_CHARACTERISTIC_EXECUTABLE) && !(image.characteristics & PE_CHARACTERISTIC_DLL);
    info.subsystem = image.subsystem;

    const uint32_t at = image.directoryAddress[PE_CERTIFICATES], size = image.directorySize[PE_CERTIFICATES];
    // Compared by subtraction so that at + size cannot wrap. In a file of 1000 bytes, a table at
    // 900 may have 100 bytes but not 101.
    if (size && at <= bytes.size() && size <= bytes.size() - at) info.signatureSize = size;

    const std::vector<PeResource> resources = PeResources(image);
    if (const PeResource* check = FindPeResource(resources, "TVCHECK", "TV_PAYLOAD")) {
        std::string text(check->data.begin(), check->data.end());
        // The layout is exact: tag at 0, salt at 6, a space at 38, hash from 39 to the end, 103
        // characters in all. Even a trailing line break leaves hasCheck unset.
        if (text.size() == 6 + 32 + 1 + 64 && text.compare(0, 6, "TVPC1 ") == 0 && text[38] == ' ') {
            std::string salt = text.substr(6, 32), hash = text.substr(39);
            if (IsHex(salt, 32) && IsHex(hash, 64)) {
                info.hasCheck = true;
                info.salt = salt;
                info.hash = hash;
            }
        }
    }
    if (const PeResource* version = FindPeResource(resources, "#16", "#1")) {
        // The fixed block follows its signature; the product version is its
        // fifth and sixth double words.
        const std::vector<uint8_t>& data = version->data;
        // The bound keeps the whole 52-byte block inside the data, so the reads up to k + 23 need
        // no checks of their own.
        for (size_t k = 0; k + 52 <= data.size(); k += 4) {
            if (data[k] == 0xBD && data[k + 1] == 0x04 && data[k + 2] == 0xEF && data[k + 3] == 0xFE) {
                auto u32 = [&](size_t i) {
                    return uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                           uint32_t(data[i + 3]) << 24;
                };
                uint32_t ms = u32(k + 16), ls = u32(k + 20);
                info.productVersion = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
                                      std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
                break;
            }
        }
    }
    if (const PeResource* version = FindPeResource(resources, "#16", "#1"))
        info.originalName = VersionText(*version, "OriginalFilename");
    return info;
}

// Each outcome has its own result, tested from the most basic on, so the message names the first
// thing that is wrong. why must point to a string; it is emptied on a match.
SetupCheckResult CheckSetupPassword(const std::string& path, const std::string& password, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "cannot read the setup program " + path;
        return SETUP_UNREADABLE;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    SetupImageInfo info = ReadSetupImage(bytes);
    if (!info.pe) {
        *why = path + " is not a 32-bit Windows program, so it is not a Tovrin Setup program";
        return SETUP_NOT_OURS;
    }
    if (!info.hasCheck) {
        *why = path + " is not a Tovrin Setup program: it carries no payload password check value";
        return SETUP_NOT_OURS;
    }
    if (PayloadCheckHash(info.salt, password) != info.hash) {
        *why = "the payload password does not match the one built into " + path +
               " (use the password file that setup.exe was built with)";
        return SETUP_PASSWORD_DIFFERS;
    }
    why->clear();
    return SETUP_PASSWORD_MATCHES;
}

// Reads up to the first line feed; what follows is ignored. An empty file succeeds with an empty
// line, so the caller has to judge that case. After a failed read, line may hold the part already
// read.
bool ReadPasswordLine(const std::string& path, std::string* line, int* error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = errno;
        return false;
    }
    line->clear();
    // An int, so that a byte of 0xFF stays distinct from EOF.
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') line->push_back(char(c));
    // A folder opens on Linux and fails at its first read.
    const bool failed = std::ferror(file) != 0;
    *error = failed ? errno : 0;
    // Closed only after errno has been saved, since fclose may change it.
    std::fclose(file);
    if (failed) return false;
    // The file is opened in binary mode, so a Windows line ending leaves its carriage return here;
    // just one is removed.
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}
