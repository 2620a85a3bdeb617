// Writes the PE32 images described in pe_fixture.h: DOS header, "PE" and the
// file header, an optional header with 16 directories, one section .rsrc at
// address 0x1000 and file offset 0x200 with a three-level resource tree.
#include "tests/support/pe_fixture.h"

#include "tools/setup_image.h"

namespace {

// Stores the value low byte first and grows the string with zeros when the field lies past its
// end. Fields can therefore be written in any order, and gaps between them read as zero.
void Put16(std::string& out, size_t at, uint32_t v) {
    if (out.size() < at + 2) out.resize(at + 2, '\0');
    out[at] = char(v & 0xFF);
    out[at + 1] = char(v >> 8 & 0xFF);
}
void Put32(std::string& out, size_t at, uint32_t v) {
    Put16(out, at, v & 0xFFFF);
    Put16(out, at + 2, v >> 16);
}

// A counted UTF-16 name, or nothing for "#n".
std::string NameBytes(const std::string& name) {
    std::string out;
    // The count is in characters, not bytes: a four-letter name takes 2 + 8 = 10 bytes.
    Put16(out, 0, uint32_t(name.size()));
    for (size_t i = 0; i < name.size(); ++i) Put16(out, 2 + 2 * i, uint8_t(name[i]));
    return out;
}

}  // namespace

// The resource section is built first because the headers need its final size; the certificate
// goes last, behind the section.
std::string BuildPe(const PeFixture& f) {
    const uint32_t RSRC_ADDRESS = 0x1000, RSRC_OFFSET = 0x200;
    // The resource section: root, type, name and language directories of one
    // entry each, the data entry, the names, the data.
    std::string rsrc;
    // Three directories of 24 bytes (a 16-byte header and one 8-byte entry) end at 72 and the
    // 16-byte data entry at 88, so names from 112 on overlap neither.
    size_t strings = 112;
    std::string typeName = f.type[0] == '#' ? "" : NameBytes(f.type);
    std::string itemName = f.name[0] == '#' ? "" : NameBytes(f.name);
    // Rounded up to a multiple of 4: names of 10 bytes end at 122, and the data starts at 124.
    size_t dataAt = (strings + typeName.size() + itemName.size() + 3) & ~size_t(3);
    auto directory = [&](size_t at, uint32_t field, bool named, uint32_t target) {
        Put16(rsrc, at + 12, named ? 1 : 0);
        Put16(rsrc, at + 14, named ? 0 : 1);
        Put32(rsrc, at + 16, field);
        Put32(rsrc, at + 20, target);
    };
    auto field = [&](const std::string& name, size_t nameAt) {
        // "#10" gives the number 10; for a real name the high bit marks the rest as the name's
        // offset within the section.
        return name[0] == '#' ? uint32_t(std::stoul(name.substr(1))) : uint32_t(0x80000000u | nameAt);
    };
    // In a target the high bit means another directory; the language entry below leaves it clear,
    // since 72 is the data entry.
    directory(0, field(f.type, strings), f.type[0] != '#', 0x80000000u | 24);
    directory(24, field(f.name, strings + typeName.size()), f.name[0] != '#', 0x80000000u | 48);
    directory(48, 0x409, false, 72);
    // Unlike the offsets in the tree, this is an image address, hence the added RSRC_ADDRESS; a
    // nonzero shift makes it miss the data.
    Put32(rsrc, 72, uint32_t(RSRC_ADDRESS + dataAt + f.resourceAddressShift));
    Put32(rsrc, 76, uint32_t(f.data.size()));
    // The data entry's fields written so far end at 80; padding to 112 puts the names where the
    // entries say they are.
    rsrc.resize(strings);
    rsrc += typeName + itemName;
    rsrc.resize(dataAt, '\0');
    rsrc += f.data;
    // Padded to whole 512-byte file blocks: 600 bytes become 1024.
    rsrc.resize((rsrc.size() + 511) & ~size_t(511), '\0');

    std::string out(RSRC_OFFSET, '\0');
    Put16(out, 0, DOS_SIGNATURE);
    Put32(out, DOS_PE_OFFSET, DOS_HEADER_SIZE);
    Put32(out, DOS_HEADER_SIZE, PE_SIGNATURE);
    const size_t coff = DOS_HEADER_SIZE + PE_SIGNATURE_SIZE, optional = coff + FILE_HEADER_SIZE;
    Put16(out, coff + FILE_MACHINE, PE_MACHINE_I386);
    Put16(out, coff + FILE_SECTION_COUNT, 1);
    Put16(out, coff + FILE_OPTIONAL_SIZE, OPTIONAL_HEADER_SIZE);
    Put16(out, coff + FILE_CHARACTERISTICS, f.characteristics);
    Put16(out, optional + OPTIONAL_MAGIC, f.magic);
    Put16(out, optional + OPTIONAL_SUBSYSTEM, f.subsystem);
    Put32(out, optional + OPTIONAL_DIRECTORY_COUNT, 16);
    // Without resources the section is still written, but its directory stays zero, so nothing in
    // the optional header leads to it.
    if (f.withResources) {
        Put32(out, optional + DirectoryAt(PE_RESOURCES) + DIRECTORY_ADDRESS, RSRC_ADDRESS);
        Put32(out, optional + DirectoryAt(PE_RESOURCES) + DIRECTORY_SIZE, uint32_t(rsrc.size()));
    }
    const size_t section = optional + OPTIONAL_HEADER_SIZE;
    out.replace(section + SECTION_NAME, 5, ".rsrc");
    Put32(out, section + SECTION_VIRTUAL_SIZE, uint32_t(rsrc.size()));
    Put32(out, section + SECTION_VIRTUAL_ADDRESS, RSRC_ADDRESS);
    Put32(out, section + SECTION_FILE_SIZE, uint32_t(rsrc.size()));
    Put32(out, section + SECTION_FILE_OFFSET, RSRC_OFFSET);
    out += rsrc;
    if (!f.certificate.empty()) {
        // The certificate directory holds a file offset, not an image address, so the size of the
        // file before the append is the right value.
        Put32(out, optional + DirectoryAt(PE_CERTIFICATES) + DIRECTORY_ADDRESS, uint32_t(out.size()));
        Put32(out, optional + DirectoryAt(PE_CERTIFICATES) + DIRECTORY_SIZE, uint32_t(f.certificate.size()));
        out += f.certificate;
    }
    return out;
}

std::string VersionResource(const std::string& originalName) {
    auto wide = [](const std::string& text) {
        std::string out;
        // The braces make a string of two characters; parentheses would take c as a repeat count.
        for (char c : text) out += std::string{c, '\0'};
        return out + std::string(2, '\0');
    };
    const std::string key = wide("OriginalFilename"), value = wide(originalName);
    std::string record;
    // The terminator counts too: a nine-letter name is 20 bytes and gives 10.
    Put16(record, 2, uint32_t(value.size() / 2));  // the value's length in characters
    Put16(record, 4, 1);                           // text
    record += key;
    // The value must start on a 4-byte boundary.
    record.resize((record.size() + 3) & ~size_t(3), '\0');
    record += value;
    // Written last, because the length covers the whole record, padding included.
    Put16(record, 0, uint32_t(record.size()));
    return record;
}

// The salt is fixed, so a given password yields the same line each time.
std::string CheckValueText(const std::string& password) {
    const std::string salt = "00112233445566778899aabbccddeeff";
    return "TVPC1 " + salt + " " + PayloadCheckHash(salt, password);
}
