// Writes the PE32 images described in pe_fixture.h: DOS header, "PE" and the
// file header, an optional header with 16 directories, one section .rsrc at
// address 0x1000 and file offset 0x200 with a three-level resource tree.
#include "tests/support/pe_fixture.h"

#include "tools/setup_image.h"

namespace {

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
    Put16(out, 0, uint32_t(name.size()));
    for (size_t i = 0; i < name.size(); ++i) Put16(out, 2 + 2 * i, uint8_t(name[i]));
    return out;
}

}  // namespace

std::string BuildPe(const PeFixture& f) {
    const uint32_t SECTION_ADDRESS = 0x1000, SECTION_OFFSET = 0x200;
    // The resource section: root, type, name and language directories of one
    // entry each, the data entry, the names, the data.
    std::string rsrc;
    size_t strings = 112;
    std::string typeName = f.type[0] == '#' ? "" : NameBytes(f.type);
    std::string itemName = f.name[0] == '#' ? "" : NameBytes(f.name);
    size_t dataAt = (strings + typeName.size() + itemName.size() + 3) & ~size_t(3);
    auto directory = [&](size_t at, uint32_t field, bool named, uint32_t target) {
        Put16(rsrc, at + 12, named ? 1 : 0);
        Put16(rsrc, at + 14, named ? 0 : 1);
        Put32(rsrc, at + 16, field);
        Put32(rsrc, at + 20, target);
    };
    auto field = [&](const std::string& name, size_t nameAt) {
        return name[0] == '#' ? uint32_t(std::stoul(name.substr(1))) : uint32_t(0x80000000u | nameAt);
    };
    directory(0, field(f.type, strings), f.type[0] != '#', 0x80000000u | 24);
    directory(24, field(f.name, strings + typeName.size()), f.name[0] != '#', 0x80000000u | 48);
    directory(48, 0x409, false, 72);
    Put32(rsrc, 72, uint32_t(SECTION_ADDRESS + dataAt + f.resourceAddressShift));
    Put32(rsrc, 76, uint32_t(f.data.size()));
    rsrc.resize(strings);
    rsrc += typeName + itemName;
    rsrc.resize(dataAt, '\0');
    rsrc += f.data;
    rsrc.resize((rsrc.size() + 511) & ~size_t(511), '\0');

    std::string out(SECTION_OFFSET, '\0');
    out[0] = 'M';
    out[1] = 'Z';
    Put32(out, 0x3C, 0x40);
    out.replace(0x40, 4, std::string("PE\0\0", 4));
    const size_t coff = 0x44, optional = coff + 20;
    Put16(out, coff, PE_MACHINE_I386);
    Put16(out, coff + 2, 1);
    Put16(out, coff + 16, 224);
    Put16(out, coff + 18, 0x0102);
    Put16(out, optional, f.magic);
    Put32(out, optional + 92, 16);
    if (f.withResources) {
        Put32(out, optional + 96 + 8 * PE_RESOURCES, SECTION_ADDRESS);
        Put32(out, optional + 100 + 8 * PE_RESOURCES, uint32_t(rsrc.size()));
    }
    const size_t section = optional + 224;
    out.replace(section, 5, ".rsrc");
    Put32(out, section + 8, uint32_t(rsrc.size()));
    Put32(out, section + 12, SECTION_ADDRESS);
    Put32(out, section + 16, uint32_t(rsrc.size()));
    Put32(out, section + 20, SECTION_OFFSET);
    out += rsrc;
    if (!f.certificate.empty()) {
        Put32(out, optional + 96 + 8 * PE_CERTIFICATES, uint32_t(out.size()));
        Put32(out, optional + 100 + 8 * PE_CERTIFICATES, uint32_t(f.certificate.size()));
        out += f.certificate;
    }
    return out;
}

std::string CheckValueText(const std::string& password) {
    const std::string salt = "00112233445566778899aabbccddeeff";
    return "TVPC1 " + salt + " " + PayloadCheckHash(salt, password);
}
