// The package maker, run as the release engineer runs it: a source folder it
// makes must read back, through the setup's own engine and through Python's
// zipfile, as the product it was made from, with every file stamped exactly;
// every refusal must say why, write nothing and keep the password unsaid.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "tests/support/command.h"
#include "tests/support/pe_fixture.h"
#include "tools/tvpack_package.h"
#include "unzip/zip_format.h"

namespace fs = std::filesystem;

namespace {

// Runs the built tvpack as a child process over a throwaway folder and judges it from outside: by
// its exit status, its text and the files it leaves. The base fixture lays out a valid set of
// inputs; a test bends one of them, runs Pack and reads the result back through tvunzip, Python's
// zipfile or the two walkers over local headers. Two derived fixtures add a package program or
// signing keys on top of that set. The package step is also called in-process, where its empty
// string means success. A second pack into the same output folder needs that folder removed first.
const std::string BIN = std::string(TV_BINARY_DIR) + "/bin";
// SetUp writes one file for each of these names. With setup.exe and setup.tv they make the nine
// files that several checks count literally, and FolderListing repeats the names in the package's
// order, so a change here has to be carried to those places as well.
const char* const COMPANIONS[] = {"README.TXT",   "TOVRIN.TXT",  "LICENSE.TXT", "VENDOR.TXT",
                                  "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT"};
// The length matters: tvpack wants exactly 44 characters, and the refusal cases cut one off or add
// one to reach 43 and 45. The text holds blanks and shell characters, so the tests hand it over in
// a file and keep it off the command line.
const char PASSWORD[] = "Kq7#wP2v!Lr9zT4m&Xb6Nc1 Hs8Jd3Fy5Gp0Va2Ue7Wo";  // 44 characters

// A file that cannot be opened gives an empty string, the same as an empty file. Where the
// expected content may itself be empty, as for empty.dat, a test therefore has to check that the
// file exists as well.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream is closed on return, so a tool started by the next
// statement sees the whole content.
void Spit(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

using Outcome = CommandRun;

// Makes a path one word for the shell, whatever blanks or dollar signs it holds. The path itself
// must contain no single quote, which would end the quoting early.
std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// A product, its companions, a password file and a setup program in a fresh
// folder; each test bends one of them.
class TvpackTest : public ::testing::Test {
public:
    // Only root is owned; the others are paths below it and go when it goes. SetUp leaves out
    // uncreated on purpose: tvpack makes it, and the refusal tests take its absence as proof that
    // nothing was written. The members are public because the bend functions of REFUSALS reach
    // them from outside the class.
    fs::path root, product, companions, out, passwordFile, setup;

    // The refusal test calls this again after TearDown for each of its cases, so it has to assign
    // every path afresh and rebuild every input, relying on nothing left from an earlier call.
    void SetUp() override {
        char pattern[] = "/tmp/tvpack-test-XXXXXX";
        // mkdtemp writes the unique name over the X's in place, which is why the pattern is a
        // local array and not a string literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        product = root / "product";
        companions = root / "companions";
        out = root / "out";
        passwordFile = root / "password.txt";
        setup = root / "setup.exe";
        fs::create_directories(product);
        fs::create_directories(companions);
        Spit(passwordFile, std::string(PASSWORD) + "\n");
        PeFixture image;
        // The check value must come from the same password as the password file just written. If
        // the two disagree, tvpack refuses the pack before it makes the output folder.
        image.data = CheckValueText(PASSWORD);
        Spit(setup, BuildPe(image));
        // A Windows program, as the setup starts it: a PE image with a body.
        PeFixture program;
        program.withResources = false;
        std::string exe = BuildPe(program);
        // Gives the program a body that deflates well but does not repeat line for line: the
        // numbers run 0, 7919, 5831 and so on, the third being 15838 - 10007. The text lies behind
        // the image, so the PE headers stay readable.
        for (int i = 0; i < 20000; ++i) exe += "line " + std::to_string(i * 7919 % 10007) + "\n";
        Spit(product / "TOVRIN32.EXE", exe);
        // 3000 filler bytes and the 6 of the word make 3006, a size that TellsEachStageAndSumsUp
        // adds up literally, together with the 4 bytes of tovrin.hlp.
        Spit(product / "tvshlex1.dll", std::string(3000, '\x90') + "worker");
        Spit(product / "tovrin.hlp", "help");
        Spit(product / "empty.dat", "");
        for (const char* name : COMPANIONS) Spit(companions / name, std::string("text of ") + name + "\r\n");
    }
    // googletest calls this even when a derived SetUp skipped the test before the folder was made;
    // root is then still empty and there is nothing to remove.
    void TearDown() override { fs::remove_all(root); }

    // Gives every option a plain pack needs and puts extra last, unquoted, so a caller has to
    // Quote the paths in it. The output folder is not cleared here: a test that packs twice
    // removes it first, because tvpack refuses a folder that is not empty.
    Outcome Pack(const std::string& extra = "") {
        return RunCommand(BIN + "/tvpack --setup " + Quote(setup) + " --product " + Quote(product) + " --companions " +
                          Quote(companions) + " --out " + Quote(out) + " --password-file " + Quote(passwordFile) + " " +
                          extra);
    }
};

TEST_F(TvpackTest, MakesASourceFolderThatReadsBackAsTheProduct) {
    // A time with nanoseconds that are not a multiple of 100: the copies must
    // carry the same value, not a rounded one.
    const timespec when[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    // The time is set on setup.exe alone, since the last-write time of that file is what tvpack
    // stamps on all nine. The other inputs keep the time they were written, so a file left
    // unstamped would show up below.
    ASSERT_EQ(utimensat(AT_FDCWD, setup.c_str(), when, 0), 0);
    Outcome run = Pack();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find(PASSWORD), std::string::npos);

    // The search in the loop catches a file that does not belong, and the count after it catches
    // one that is missing. Names in a folder are unique, so the two together prove the folder
    // holds exactly this set.
    std::vector<std::string> expected = {"setup.exe", "setup.tv"};
    for (const char* name : COMPANIONS) expected.push_back(name);
    size_t count = 0;
    for (const auto& item : fs::directory_iterator(out)) {
        ++count;
        EXPECT_NE(std::find(expected.begin(), expected.end(), item.path().filename()), expected.end()) << item.path();
        struct stat info;
        ASSERT_EQ(stat(item.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, when[0].tv_sec) << item.path();
        EXPECT_EQ(info.st_mtim.tv_nsec, when[0].tv_nsec) << item.path();
    }
    EXPECT_EQ(count, expected.size());
    EXPECT_EQ(Slurp(out / "setup.exe"), Slurp(setup));
    for (const char* name : COMPANIONS) EXPECT_EQ(Slurp(out / name), Slurp(companions / name)) << name;

    // The setup's own engine, with the password from the same file.
    Outcome test = RunCommand(BIN + "/tvunzip -t -P " + Quote(passwordFile) + " " + Quote(out / "setup.tv"));
    EXPECT_EQ(test.status, 0) << test.output;
    fs::path unpacked = root / "unpacked";
    fs::create_directories(unpacked);
    Outcome extract = RunCommand(BIN + "/tvunzip -d " + Quote(unpacked) + " -P " + Quote(passwordFile) + " " +
                                 Quote(out / "setup.tv"));
    ASSERT_EQ(extract.status, 0) << extract.output;
    // The main program travels under the name TOVRIN32.EX_ with its bytes unchanged. Its entry
    // must carry that name alone, so the absence of TOVRIN32.EXE is checked further down.
    EXPECT_EQ(Slurp(unpacked / "TOVRIN32.EX_"), Slurp(product / "TOVRIN32.EXE"));
    for (const char* name : {"tvshlex1.dll", "tovrin.hlp", "empty.dat"}) {
        EXPECT_TRUE(fs::exists(unpacked / name)) << name;
        EXPECT_EQ(Slurp(unpacked / name), Slurp(product / name)) << name;
    }
    EXPECT_FALSE(fs::exists(unpacked / "TOVRIN32.EXE"));

    // Python's zipfile as an independent reader: every entry deflated (but
    // the empty file and the 4-byte one, stored: no DEFLATE stream is
    // shorter) and encrypted, and decrypting to the product's bytes. A wrong password is
    // refused only when the last byte of the decrypted 12-byte header misses
    // the check byte (the CRC's high byte, or the time's with a descriptor),
    // and the rest of the header is opaque: so the script works out that byte itself
    // (proven on the right password) and tries a wrong password that misses
    // it, which zipfile must refuse as a bad password.
    std::string oracle =
        "import sys, struct, zipfile\n"
        "table = []\n"
        "for n in range(256):\n"
        "    for _ in range(8):\n"
        "        n = (n >> 1) ^ 0xEDB88320 if n & 1 else n >> 1\n"
        "    table.append(n)\n"
        "def header_end(password, header):\n"
        "    keys = [0x12345678, 0x23456789, 0x34567890]\n"
        "    def update(b):\n"
        "        keys[0] = (keys[0] >> 8) ^ table[(keys[0] ^ b) & 0xFF]\n"
        "        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF\n"
        "        keys[2] = (keys[2] >> 8) ^ table[(keys[2] ^ (keys[1] >> 24)) & 0xFF]\n"
        "    for b in password:\n"
        "        update(b)\n"
        "    for b in header:\n"
        "        t = keys[2] | 2\n"
        "        plain = b ^ ((t * (t ^ 1)) >> 8 & 0xFF)\n"
        "        update(plain)\n"
        "    return plain\n"
        "pw = open(sys.argv[1], 'rb').readline().rstrip(b'\\n')\n"
        "raw = open(sys.argv[2], 'rb').read()\n"
        "z = zipfile.ZipFile(sys.argv[2])\n"
        "for i in z.infolist():\n"
        "    assert i.flag_bits & 1, i.filename\n"
        "    assert i.compress_type == (0 if i.file_size < 8 else 8), i.filename\n"
        "    d = z.read(i, pwd=pw)\n"
        "    src = 'TOVRIN32.EXE' if i.filename == 'TOVRIN32.EX_' else i.filename\n"
        "    assert d == open(sys.argv[3] + '/' + src, 'rb').read(), i.filename\n"
        "    at = i.header_offset\n"
        "    name, extra = struct.unpack('<HH', raw[at + 26:at + 30])\n"
        "    header = raw[at + 30 + name + extra:at + 42 + name + extra]\n"
        "    h, m, s = i.date_time[3:]\n"
        "    check = (h << 11 | m << 5 | s // 2) >> 8 if i.flag_bits & 8 else i.CRC >> 24\n"
        "    assert header_end(pw, header) == check, 'check byte worked out wrong: ' + i.filename\n"
        "    wrong = next(w for w in (bytes([c]) * 44 for c in range(0x41, 0x7B))\n"
        "                 if w != pw and header_end(w, header) != check)\n"
        "    try:\n"
        "        z.read(i, pwd=wrong)\n"
        "        raise SystemExit('read with a wrong password: ' + i.filename)\n"
        "    except RuntimeError as e:\n"
        "        assert 'password' in str(e).lower(), str(e)\n"
        "print(len(z.infolist()))\n";
    // header_end in the script feeds the password into the three cipher keys, decrypts the 12
    // header bytes and returns the last one. That must equal the CRC's top byte, or with flag bit
    // 3 the time's: 14:27:38 is 14 * 2048 + 27 * 32 + 19 = 0x7373 in DOS form, so the byte is
    // 0x73. A wrong password hits the byte about once in 256 tries, so the script picks a
    // candidate that misses it.
    Spit(root / "oracle.py", oracle);
    Outcome python = RunCommand("python3 " + Quote(root / "oracle.py") + " " + Quote(passwordFile) + " " +
                                Quote(out / "setup.tv") + " " + Quote(product));
    EXPECT_EQ(python.status, 0) << python.output;
    // The script prints the number of entries it went through. Four is the whole product, so an
    // archive with too few entries cannot pass merely because its assertions had nothing to look
    // at.
    EXPECT_EQ(python.output, "4\n");
}

TEST_F(TvpackTest, ThePayloadIsTheSameFileForTheSameInputAndCarriesTheFileTimes) {
    // 2024-03-05 14:27:38 local time: the DOS form keeps the seconds halved.
    struct tm local = {};
    // struct tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024. The
    // seconds are even: the DOS form stores 38 / 2 = 19 and gives back exactly 38, where 39 would
    // come back as 38.
    local.tm_year = 124;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 14;
    local.tm_min = 27;
    local.tm_sec = 38;
    // A negative value lets mktime find out whether daylight saving time applies on that date. A
    // fixed 0 or 1 could shift the result by an hour in some zones.
    local.tm_isdst = -1;
    const timespec when[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (product / "tovrin.hlp").c_str(), when, 0), 0);
    // A time past the DOS form's last year, 2107, is its last moment.
    local.tm_year = 300;
    // Year 300 after 1900 is 2200, well past what the 7-bit DOS year can hold (1980 + 127 = 2107).
    // Month, day and time stay as set above, yet the listing must show the last moment of 2107 and
    // not this time in another year.
    const timespec late[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (product / "empty.dat").c_str(), late, 0), 0);
    Outcome first = Pack();
    ASSERT_EQ(first.status, 0) << first.output;
    const std::string payload = Slurp(out / "setup.tv");
    fs::remove_all(out);
    Outcome second = Pack();
    ASSERT_EQ(second.status, 0) << second.output;
    // Equal bytes prove that nothing in the payload comes from the clock or from chance, its
    // encryption headers included. Comparing inside EXPECT_TRUE keeps a failure from printing two
    // binary archives.
    EXPECT_TRUE(Slurp(out / "setup.tv") == payload);

    // Sized entries (CRC and sizes in the local header as in the central
    // one), deflated (but the two tiny ones) and encrypted, with the product's names and times, as
    // Python's zipfile reads them.
    Spit(root / "times.py",
         "import struct, sys, zipfile\n"
         "raw = open(sys.argv[1], 'rb').read()\n"
         "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
         "    assert i.flag_bits & 1 and i.compress_type == (0 if i.file_size < 8 else 8), i.filename\n"
         "    local = struct.unpack('<III', raw[i.header_offset + 14:i.header_offset + 26])\n"
         "    assert local == (i.CRC, i.compress_size, i.file_size), i.filename\n"
         "    print(i.filename, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time)\n");
    // The script unpacks three 32-bit numbers at offset 14 of each local header (CRC, compressed
    // size, size) and holds them against the central directory. An entry that left them zero for a
    // descriptor to supply would fail here.
    Outcome listed = RunCommand("python3 " + Quote(root / "times.py") + " " + Quote(out / "setup.tv"));
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("tovrin.hlp 2024-03-05 14:27:38\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("empty.dat 2107-12-31 23:59:58\n"), std::string::npos) << listed.output;
    for (const char* name : {"TOVRIN32.EX_", "tvshlex1.dll"})
        EXPECT_NE(listed.output.find(std::string(name) + " "), std::string::npos) << name;
}

TEST_F(TvpackTest, AcceptsNamesInAnyCaseAndShipsTheNamesTheSetupLooksFor) {
    // The setup looks for fixed names, so the source's spelling must not carry over. The main
    // program still has to be recognised and become TOVRIN32.EX_, and order.txt has to arrive as
    // ORDER.TXT.
    fs::rename(product / "TOVRIN32.EXE", product / "tovrin32.exe");
    fs::rename(companions / "ORDER.TXT", companions / "order.txt");
    Outcome run = Pack();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::exists(out / "ORDER.TXT"));
    Outcome list =
        RunCommand("python3 -c \"import zipfile,sys; print(*sorted(zipfile.ZipFile(sys.argv[1]).namelist()))\" " +
                   Quote(out / "setup.tv"));
    // Python sorts by character code, so capitals come before small letters and TOVRIN32.EX_
    // stands first. The other names keep the case they have in the product folder.
    EXPECT_EQ(list.output, "TOVRIN32.EX_ empty.dat tovrin.hlp tvshlex1.dll\n");
}

TEST_F(TvpackTest, WindowsLineEndingOfThePasswordFileIsNotPartOfThePassword) {
    // A carriage return taken as part of the password would make 45 characters and be refused. The
    // second line shows that reading stops at the first line's end, and the archive is then tested
    // with a file that has a plain newline.
    Spit(passwordFile, std::string(PASSWORD) + "\r\nsecond line\n");
    ASSERT_EQ(Pack().status, 0);
    Spit(root / "pw-plain.txt", std::string(PASSWORD) + "\n");
    Outcome test = RunCommand(BIN + "/tvunzip -t -P " + Quote(root / "pw-plain.txt") + " " + Quote(out / "setup.tv"));
    EXPECT_EQ(test.status, 0) << test.output;
}

// The first 11 bytes of each entry's encryption header as written (still
// encrypted), by name, read front to back over the local records.
std::map<std::string, std::string> EncryptedHeaders(const std::string& zip) {
    std::map<std::string, std::string> headers;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(zip.data());
    size_t at = 0;
    // The walk ends at the first place without a local header signature, which in a well-formed
    // archive is the start of the central directory. The length test comes first so that no header
    // is read past the end of the string.
    while (at + LOCAL_HEADER_SIZE <= zip.size() && Le32(bytes + at) == SIG_LOCAL) {
        const uint32_t nameLength = Le16(bytes + at + LOCAL_NAME_LENGTH);
        // The data starts behind the fixed header, the name and the extra field. With the 30-byte
        // header, an 8-character name such as copy.hlp and no extra field, that is 38 bytes after
        // the entry's start.
        const size_t data = at + LOCAL_HEADER_SIZE + nameLength + Le16(bytes + at + LOCAL_EXTRA_LENGTH);
        if (data + ENCRYPTION_HEADER_SIZE > zip.size()) break;
        // The twelfth byte is left out because it is the check byte, which follows the CRC or the
        // time by the format's own rule. The tests that compare these strings are about the eleven
        // bytes in front of it.
        headers[zip.substr(at + LOCAL_HEADER_SIZE, nameLength)] = zip.substr(data, ENCRYPTION_HEADER_SIZE - 1);
        // The compressed size counts the encryption header too, so it is added to the start of
        // that header. A signed descriptor follows each entry's data; without that step the walk
        // would stop after the first entry, which the size checks in the callers would show.
        at = data + Le32(bytes + at + LOCAL_COMPRESSED) + SIGNED_DESCRIPTOR_SIZE;
    }
    return headers;
}

TEST_F(TvpackTest, EncryptionHeadersDifferByNameAndByPassword) {
    Spit(product / "copy.hlp", "help");  // the same data as tovrin.hlp
    ASSERT_EQ(Pack().status, 0);
    Outcome test = RunCommand(BIN + "/tvunzip -t -P " + Quote(passwordFile) + " " + Quote(out / "setup.tv"));
    EXPECT_EQ(test.status, 0) << test.output;
    const std::map<std::string, std::string> first = EncryptedHeaders(Slurp(out / "setup.tv"));
    // The fixture's four files and the added copy. The count has to be asserted before the
    // lookups: it shows that the walk reached the last entry.
    ASSERT_EQ(first.size(), 5u);
    // Both files hold the same four bytes, so only the name can part the headers. Equal headers
    // under one password would leave the cipher in the same state, and the same data would then
    // encrypt to the same bytes.
    EXPECT_NE(first.at("copy.hlp"), first.at("tovrin.hlp"));

    const char other[] = "Zr4!mQ8w#Tb2Lx7&Pn5Kd1 Vc9Hs3Fy6Gj0Wa2Ue8Nox";  // 44 characters
    Spit(passwordFile, std::string(other) + "\n");
    PeFixture image;
    // The setup program is rebuilt along with the password file. Changing the file alone would
    // make tvpack refuse the pack for a password that does not match the built-in check value.
    image.data = CheckValueText(other);
    Spit(setup, BuildPe(image));
    fs::remove_all(out);
    Outcome again = Pack();
    ASSERT_EQ(again.status, 0) << again.output;
    test = RunCommand(BIN + "/tvunzip -t -P " + Quote(passwordFile) + " " + Quote(out / "setup.tv"));
    EXPECT_EQ(test.status, 0) << test.output;
    const std::map<std::string, std::string> second = EncryptedHeaders(Slurp(out / "setup.tv"));
    ASSERT_EQ(second.size(), first.size());
    // The inputs' names and data are the same in both runs, so the password is what sets each pair
    // of headers apart.
    for (const auto& [name, header] : first) EXPECT_NE(second.at(name), header) << name;
}

// Four bytes that, appended to data, give the whole a chosen CRC-32: the
// register is run back from the CRC wanted through the table's inverse.
std::string BytesForCrc(const std::string& data, uint32_t wanted) {
    // The usual byte table of the reflected CRC-32, polynomial 0xEDB88320: table[n] is what the
    // register holds after the eight bits of n have gone through an empty register.
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    uint8_t byTopByte[256];
    // The 256 table entries all have different top bytes, so the top byte of an entry tells its
    // index. That makes one step of the CRC reversible.
    for (uint32_t n = 0; n < 256; ++n) byTopByte[table[n] >> 24] = uint8_t(n);
    // zlib's CRC is the complement of the register, so complementing the wanted value gives the
    // register as it must stand after the last byte.
    uint32_t r = ~wanted;
    for (int i = 0; i < 4; ++i) {
        // A forward step with a zero byte is r' = table[r & 0xFF] ^ (r >> 8), and r >> 8 has an
        // empty top byte. The top byte of r' therefore comes from the table alone and names the
        // index; taking that entry off and shifting back restores r. Four such steps undo four
        // zero bytes.
        const uint8_t index = byTopByte[r >> 24];
        r = ((r ^ table[index]) << 8) | index;
    }
    // Feeding four bytes into the register equals XORing them in, low byte first, and then running
    // four zero bytes. So the bytes sought are the state just found XOR the register after data.
    // With empty data and 0xFFFFFFFF wanted, r stays 0 throughout, the register is 0xFFFFFFFF, and
    // the result is four 0xFF bytes.
    const uint32_t before = ~uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    r ^= before;
    return std::string{char(r), char(r >> 8), char(r >> 16), char(r >> 24)};
}

// The encryption header follows each of the entry's name, the data's CRC
// and its size: names of one length, data of one size with another CRC, and
// data of another size with the same CRC each give another header.
TEST_F(TvpackTest, EncryptionHeadersFollowTheNameTheCrcAndTheSize) {
    const std::string data = "the same words in both files\r\n";
    auto crcOf = [](const std::string& bytes) {
        return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
    };
    // The same text with four bytes added so that the CRC comes out as before. Only the size then
    // tells the two apart, which is what the last check of this test needs.
    const std::string longer = data + BytesForCrc(data, crcOf(data));
    ASSERT_EQ(crcOf(longer), crcOf(data)) << "the forged bytes keep the CRC";
    std::string otherBytes = data;
    // One changed letter is certain to change a CRC-32, which detects every error confined to 32
    // neighbouring bits, while the size stays the same.
    otherBytes[0] = 'T';
    ASSERT_NE(crcOf(otherBytes), crcOf(data));
    // Packs the product with left.txt as given and returns the headers of that run. The output
    // folder is removed each time so that tvpack accepts it. The status is checked with EXPECT
    // because ASSERT returns without a value and cannot stand in a function that returns one.
    auto headersWith = [&](const std::string& left) {
        Spit(product / "left.txt", left);
        Spit(product / "rite.txt", data);
        fs::remove_all(out);
        Outcome run = Pack();
        EXPECT_EQ(run.status, 0) << run.output;
        return EncryptedHeaders(Slurp(out / "setup.tv"));
    };
    // This run is the reference. Both names have 8 characters and both files the same data, so
    // neither a name's length nor its data explains a difference. The later calls change only
    // left.txt and compare against it.
    const auto same = headersWith(data);
    EXPECT_NE(same.at("left.txt"), same.at("rite.txt")) << "names of one length, the same data";
    EXPECT_EQ(headersWith(data).at("left.txt"), same.at("left.txt")) << "the same input, the same header";
    EXPECT_NE(headersWith(otherBytes).at("left.txt"), same.at("left.txt")) << "another CRC, the same size";
    EXPECT_NE(headersWith(longer).at("left.txt"), same.at("left.txt")) << "another size, the same CRC";
}

// Each entry's method and compressed size (its encryption header included),
// from the local headers.
std::map<std::string, std::pair<uint16_t, uint32_t>> EntryForms(const std::string& zip) {
    std::map<std::string, std::pair<uint16_t, uint32_t>> forms;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(zip.data());
    size_t at = 0;
    // The same walk as in EncryptedHeaders, with the same end at the central directory and the
    // same descriptor after each entry; here it keeps the method and the compressed size and not
    // the header bytes.
    while (at + LOCAL_HEADER_SIZE <= zip.size() && Le32(bytes + at) == SIG_LOCAL) {
        const uint32_t nameLength = Le16(bytes + at + LOCAL_NAME_LENGTH);
        const uint32_t compressed = Le32(bytes + at + LOCAL_COMPRESSED);
        forms[zip.substr(at + LOCAL_HEADER_SIZE, nameLength)] = {Le16(bytes + at + LOCAL_METHOD), compressed};
        at += LOCAL_HEADER_SIZE + nameLength + Le16(bytes + at + LOCAL_EXTRA_LENGTH) + compressed +
              SIGNED_DESCRIPTOR_SIZE;
    }
    return forms;
}

TEST_F(TvpackTest, EveryFileInItsSmallestFormWhateverTheEffortOrTheJobs) {
    // Noise that no DEFLATE stream shrinks, and prose that zopfli packs
    // tighter than libdeflate's strongest level.
    uint32_t state = 12345;
    std::string noise(40000, '\0');
    // A linear congruential generator that wraps at 32 bits. Its low bits repeat after short
    // periods, which DEFLATE could find, so the shift takes bits 23 to 30 for each byte.
    for (char& c : noise) c = char((state = state * 1103515245u + 12345u) >> 23);
    Spit(product / "noise.bin", noise);
    const char* const words[] = {"archive", "folder", "setup", "the", "of", "a", "install", "file", "Tovrin", "size"};
    std::string prose;
    // Picks words by a fixed rule, so the text is the same on every run: it begins "archive.", a
    // line break, then "folder of size". Every thirteenth word ends a sentence. Uneven repetition
    // like this leaves a stronger compressor something to gain.
    for (int i = 0; prose.size() < 60000; ++i) prose += std::string(words[(i * i + i / 7) % 10]) + (i % 13 ? " " : ".\r\n");
    Spit(product / "prose.txt", prose);

    // Runs 0 and 1 share the normal effort, runs 2 and 3 the best one, and within each pair only
    // the number of jobs differs. The comparisons after the loop rely on this order.
    struct Run {
        const char* arguments;
        std::string payload;
    } runs[] = {{"--jobs 1", ""}, {"--jobs 5", ""}, {"--best --jobs 1", ""}, {"--best --jobs 3", ""}};
    for (Run& run : runs) {
        SCOPED_TRACE(run.arguments);
        fs::remove_all(out);
        Outcome packed = Pack(run.arguments);
        ASSERT_EQ(packed.status, 0) << packed.output;
        run.payload = Slurp(out / "setup.tv");
        fs::path unpacked = root / "unpacked";
        // Cleared for each run, so that a file unpacked by the run before cannot pass for one this
        // run failed to write.
        fs::remove_all(unpacked);
        fs::create_directories(unpacked);
        Outcome extract = RunCommand(BIN + "/tvunzip -d " + Quote(unpacked) + " -P " + Quote(passwordFile) + " " +
                                     Quote(out / "setup.tv"));
        ASSERT_EQ(extract.status, 0) << extract.output;
        for (const char* name : {"noise.bin", "prose.txt", "tvshlex1.dll", "empty.dat"})
            EXPECT_TRUE(Slurp(unpacked / name) == Slurp(product / name)) << name;
        const auto forms = EntryForms(run.payload);
        ASSERT_EQ(forms.size(), 6u);
        // Stored data keeps its 40000 bytes, and the compressed size also counts the 12-byte
        // encryption header, which makes 40012. Any larger value would mean that a DEFLATE stream
        // was kept although storing is shorter.
        EXPECT_EQ(forms.at("noise.bin"), std::make_pair(uint16_t(METHOD_STORED), uint32_t(noise.size() + 12)));
        EXPECT_EQ(forms.at("prose.txt").first, METHOD_DEFLATED);
    }
    // The jobs change nothing of the bytes; the effort shrinks each deflated
    // entry or leaves it as it was, and this prose for certain.
    EXPECT_TRUE(runs[0].payload == runs[1].payload);
    EXPECT_TRUE(runs[2].payload == runs[3].payload);
    // One run of each pair is enough, since the two of a pair have just been compared byte for
    // byte.
    const auto fast = EntryForms(runs[0].payload), best = EntryForms(runs[2].payload);
    for (const auto& [name, form] : fast) EXPECT_LE(best.at(name).second, form.second) << name;
    // The loop before would also pass if --best changed nothing at all; a strictly smaller entry
    // shows that the stronger effort was really used.
    EXPECT_LT(best.at("prose.txt").second, fast.at("prose.txt").second);
}

// One way to spoil a valid set of inputs and a piece of what tvpack must then say. The bend
// function runs on a fresh fixture and should change one thing only, or an earlier check might
// answer in place of the one meant.
struct Refusal {
    const char* what;
    // A plain function pointer is enough because these lambdas capture nothing: all they need is
    // in the fixture handed to them. That also lets the table be a constant at namespace scope.
    void (*bend)(TvpackTest&);
    const char* says;  // a piece of the error line
};

// The numbers sit right at the limits: 46 letters and ".dat" make 50 characters where 49 are
// allowed, and passwords of 43 and 45 lie on either side of 44. The device names come bare, with
// an extension, with a blank before the dot and in mixed case, since the refusal has to hold for
// each of these spellings.
const Refusal REFUSALS[] = {
    {"subfolder", [](TvpackTest& t) { fs::create_directories(t.product / "docs"); }, "subfolder, docs"},
    {"two names equal but for case", [](TvpackTest& t) { Spit(t.product / "TOVRIN.HLP", "other help"); },
     "without regard to case"},
    {"a product file named like a companion", [](TvpackTest& t) { Spit(t.product / "readme.txt", "x"); },
     "companion file README.TXT"},
    {"a product file named like the stub library", [](TvpackTest& t) { Spit(t.product / "tvshlstb.dll", "x"); },
     "TVSHLSTB.DLL"},
    {"a product file named like the folder an update keeps old files in",
     [](TvpackTest& t) { Spit(t.product / "~tvkeep", "x"); }, "keeps the files an update replaces, ~TVKEEP"},
    {"a product file under the name the main program travels as",
     [](TvpackTest& t) { Spit(t.product / "TOVRIN32.EX_", "x"); }, "travels as TOVRIN32.EX_"},
    {"no main program", [](TvpackTest& t) { fs::remove(t.product / "TOVRIN32.EXE"); }, "holds no TOVRIN32.EXE"},
    {"a name outside plain ASCII", [](TvpackTest& t) { Spit(t.product / "r\xc3\xa9sum\xc3\xa9.txt", "x"); },
     "not a plain ASCII"},
    {"a device name with an extension", [](TvpackTest& t) { Spit(t.product / "aux.txt", "x"); },
     "\"aux.txt\" names a device"},
    {"a port name", [](TvpackTest& t) { Spit(t.product / "Com7", "x"); }, "\"Com7\" names a device"},
    {"a device name with a blank before the dot", [](TvpackTest& t) { Spit(t.product / "nul .dat", "x"); },
     "names a device"},
    {"a console device", [](TvpackTest& t) { Spit(t.product / "CONOUT$", "x"); }, "\"CONOUT$\" names a device"},
    {"the clock device with an extension", [](TvpackTest& t) { Spit(t.product / "clock$.txt", "x"); },
     "\"clock$.txt\" names a device"},
    {"port 0", [](TvpackTest& t) { Spit(t.product / "COM0", "x"); }, "\"COM0\" names a device"},
    {"printer port 0 with an extension", [](TvpackTest& t) { Spit(t.product / "lpt0.dat", "x"); },
     "\"lpt0.dat\" names a device"},
    {"a name too long for the longest suggested folder",
     [](TvpackTest& t) { Spit(t.product / (std::string(46, 'n') + ".dat"), "x"); }, "has 50 characters; at most 49"},
    {"an empty TOVRIN32.EXE", [](TvpackTest& t) { Spit(t.product / "TOVRIN32.EXE", ""); },
     "is no 32-bit Windows program (it is empty)"},
    {"a TOVRIN32.EXE of text", [](TvpackTest& t) { Spit(t.product / "TOVRIN32.EXE", "MZ but no program"); },
     "is no 32-bit Windows program; the setup would install it as TOVRIN32.EXE"},
    {"a TOVRIN32.EXE that is a library",
     [](TvpackTest& t) {
         PeFixture library;
         library.withResources = false;
         // The flag is added to the characteristics already there, so the image differs from an
         // accepted program in this one bit and the refusal can only come from it.
         library.characteristics |= PE_CHARACTERISTIC_DLL;
         Spit(t.product / "TOVRIN32.EXE", BuildPe(library));
     },
     "is no 32-bit Windows program"},
    {"a 64-bit TOVRIN32.EXE",
     [](TvpackTest& t) {
         PeFixture wide;
         wide.withResources = false;
         // 0x20B is the optional header's magic for 64-bit images, where 32-bit ones have 0x10B.
         wide.magic = 0x20B;
         Spit(t.product / "TOVRIN32.EXE", BuildPe(wide));
     },
     "is no 32-bit Windows program"},
    {"a symbolic link", [](TvpackTest& t) { fs::create_symlink("/etc/passwd", t.product / "users.txt"); },
     "users.txt is a symbolic link (to /etc/passwd); --follow-links packs the file it points to"},
    {"a missing companion", [](TvpackTest& t) { fs::remove(t.companions / "VENDOR.TXT"); },
     "companion file VENDOR.TXT is missing"},
    {"a password of 43 characters", [](TvpackTest& t) { Spit(t.passwordFile, std::string(PASSWORD).substr(1) + "\n"); },
     "it has 43"},
    {"a password of 45 characters", [](TvpackTest& t) { Spit(t.passwordFile, std::string(PASSWORD) + "!\n"); },
     "it has 45"},
    {"an empty password file", [](TvpackTest& t) { Spit(t.passwordFile, ""); }, "it has 0"},
    {"no setup program", [](TvpackTest& t) { fs::remove(t.setup); }, "setup.exe is not a readable file"},
    {"a setup program that is no program", [](TvpackTest& t) { Spit(t.setup, "MZ but nothing more"); },
     "not a 32-bit Windows program, so it is not a Tovrin Setup program"},
    {"a setup program without a check value",
     [](TvpackTest& t) {
         PeFixture image;
         // The check value is right and only the resource's type is not, so the refusal shows that
         // the value is looked up by type and not found by searching the file's bytes.
         image.type = "TVSHLEXT";
         image.data = CheckValueText(PASSWORD);
         Spit(t.setup, BuildPe(image));
     },
     "carries no payload password check value"},
    {"a setup program built with another password",
     [](TvpackTest& t) {
         PeFixture image;
         // Dropping the first character and adding one keeps the length at 44. The length check
         // passes, and the comparison with the built-in check value is what has to refuse. The
         // case after this one bends the password file in the same way.
         image.data = CheckValueText(std::string(PASSWORD).substr(1) + "!");
         Spit(t.setup, BuildPe(image));
     },
     "does not match the one built into"},
    {"a password file of another build",
     [](TvpackTest& t) { Spit(t.passwordFile, std::string(PASSWORD).substr(1) + "!\n"); }, "the password file was"},
};

// Files of more than 8 MiB are streamed, not held: one that deflates well
// and one that does not (stored) read back as the product, through Python's
// zipfile, and the payload is the same for any number of jobs.
TEST_F(TvpackTest, LargeFilesAreStreamedIntoTheirEntries) {
    // 9 MiB lies above the 8 MiB from which files are streamed, so this file takes the other path
    // than the small ones of the fixture.
    std::string noise(9u << 20, '\0');
    // Seed of a 32-bit xorshift generator. It must not be zero, since shifting and XORing zero
    // gives zero for ever and the noise would be one long run.
    uint32_t state = 2463534242u;
    for (char& c : noise) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        c = char(state >> 24);
    }
    Spit(product / "noise.bin", noise);
    std::string text;
    // The multiplier scatters the numbers over 0 to 100002, so neighbouring lines differ, while
    // the words around them repeat and let the text deflate well.
    for (unsigned long long i = 0; text.size() < (10u << 20); ++i)
        text += "line " + std::to_string(i * 7919 % 100003) + " of the manual\n";
    Spit(product / "manual.txt", text);
    std::string payloads[2];
    for (int turn = 0; turn < 2; ++turn) {
        fs::remove_all(out);
        // The first turn packs with one worker and the second with four; both payloads are kept
        // for the comparison after the loop.
        Outcome run = Pack(turn ? "--jobs 4" : "--jobs 1");
        ASSERT_EQ(run.status, 0) << run.output;
        payloads[turn] = Slurp(out / "setup.tv");
    }
    EXPECT_TRUE(payloads[0] == payloads[1]) << "the bytes depend on the jobs";
    Outcome python = RunCommand("python3 -c 'import sys, zipfile\n"
                                "pw = open(sys.argv[1], \"rb\").readline().rstrip(b\"\\n\")\n"
                                "z = zipfile.ZipFile(sys.argv[2])\n"
                                "for name in (\"noise.bin\", \"manual.txt\"):\n"
                                "    i = z.getinfo(name)\n"
                                "    ok = z.read(i, pwd=pw) == open(sys.argv[3] + \"/\" + name, \"rb\").read()\n"
                                "    print(name, i.compress_type, ok)' " +
                                Quote(passwordFile) + " " + Quote(out / "setup.tv") + " " + Quote(product));
    // Method 0 is stored and 8 is deflated. The word True says that zipfile decrypted the entry
    // and found the product's bytes, its own CRC check having passed on the way.
    EXPECT_EQ(python.output, "noise.bin 0 True\nmanual.txt 8 True\n");
}

// The memory tvpack takes does not grow with a file's size: a 1 GiB file
// (sparse: zeros) is packed in a peak resident set of less than 64 MiB.
TEST_F(TvpackTest, MemoryStaysBoundedWhateverAFilesSize) {
    constexpr long BOUND_KIB = 64 * 1024;
    {
        // The inner block closes the stream, so the empty file exists before it is stretched;
        // resize_file works only on a file that is there.
        std::ofstream(product / "big.bin");
    }
    fs::resize_file(product / "big.bin", 1ull << 30);
    const std::string tvpack = BIN + "/tvpack";
    // One string per argument and no quotes, because no shell reads them. This list repeats what
    // Pack passes, so a new required option has to be added in both places.
    const std::vector<std::string> args = {tvpack,         "-q",          "--setup",           setup.string(),
                                           "--product",    product.string(), "--companions", companions.string(),
                                           "--out",        out.string(),  "--password-file", passwordFile.string()};
    // RunCommand reports status and output only. A child started here can be reaped with wait4,
    // which returns the resource usage of that one process and not of the test's other children.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<char*> argv;
        // execv wants an array of char pointers ended by a null pointer. The pointers lead into
        // args, which outlives the call, and execv does not write through them, so the const_cast
        // changes nothing.
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(tvpack.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves at once, without running the test program's
        // exit handlers or flushing its copied buffers a second time; 127 is the shell's status
        // for a command that could not be run.
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Linux gives ru_maxrss in KiB, so the bound of 64 * 1024 means 64 MiB, a sixteenth of the
    // file. Holding the file or its entry in memory as a whole would go far beyond it.
    EXPECT_LT(usage.ru_maxrss, BOUND_KIB) << "peak resident set in KiB";
    // DEFLATE shrinks by at most about 1032 to 1, which makes roughly 1 MiB of a gigabyte of
    // zeros. 4 MiB leaves room for that and still rules out a stored entry.
    EXPECT_LT(fs::file_size(out / "setup.tv"), 4u << 20) << "a gigabyte of zeros deflates";
}

TEST_F(TvpackTest, RefusalsSayWhyAndWriteNothing) {
    for (const Refusal& refusal : REFUSALS) {
        SCOPED_TRACE(refusal.what);
        // googletest built one fixture before the test and removes one after it. Inside the loop
        // each case drops the current folder and builds a new one, so no case sees what another
        // one bent.
        TearDown();
        SetUp();
        refusal.bend(*this);
        Outcome run = Pack();
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(refusal.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(PASSWORD), std::string::npos);
        // The bent passwords are made from the original without its first character, so a message
        // that quoted one of them would slip past the search for the full password and is caught
        // by this one.
        EXPECT_EQ(run.output.find(std::string(PASSWORD).substr(1)), std::string::npos);
        EXPECT_FALSE(fs::exists(out)) << "the refusal left an output folder";
    }
}

TEST_F(TvpackTest, RefusesAFolderThatIsNotEmpty) {
    fs::create_directories(out);
    // A file tvpack would not overwrite itself is enough to make the folder count as not empty, so
    // the refusal cannot depend on meeting one of its own names.
    Spit(out / "old.txt", "x");
    Outcome run = Pack();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("is not empty"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(out / "setup.tv"));
}

TEST_F(TvpackTest, UsageErrorsAreTold) {
    // One line saying what is wrong, and where to look.
    struct Bad {
        std::string arguments;
        std::string problem;
    };
    // The rows cover a missing option, unknown options alone and behind a valid flag in one group
    // (-qx), an option without its value, a stray word, and values just outside or not wholly
    // within 1 to 256.
    const Bad bads[] = {
        {"--product " + Quote(product), "--setup is required"},
        {"--frobnicate", "unknown option --frobnicate"},
        {"-x", "unknown option -x"},
        {"-qx", "unknown option -x"},
        {"--setup", "--setup needs a value"},
        {"--setup setup.exe product", "unexpected argument product; every value follows its option"},
        {"--jobs 0", "--jobs takes a number from 1 to 256, not '0'"},
        {"--jobs=4x", "--jobs takes a number from 1 to 256, not '4x'"},
        {"--jobs -2", "--jobs takes a number from 1 to 256, not '-2'"},
        {"--jobs 257", "--jobs takes a number from 1 to 256, not '257'"},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.arguments);
        Outcome run = RunCommand(BIN + "/tvpack " + bad.arguments);
        EXPECT_EQ(run.status, 64);
        // The whole output is compared, so a second problem line would fail the test. In the first
        // row several options are missing, yet only --setup may be named.
        EXPECT_EQ(run.output, "tvpack: " + bad.problem + "\nTry 'tvpack --help' for more information.\n");
    }
    for (const char* help : {"--help", "-h", "-qh"}) {
        SCOPED_TRACE(help);
        Outcome run = RunCommand(BIN + "/tvpack " + help);
        EXPECT_EQ(run.status, 0);
        // rfind with position 0 can match only at the very start, so the result 0 means that the
        // output begins with the usage line.
        EXPECT_EQ(run.output.rfind("usage: tvpack", 0), 0u) << run.output;
    }
    // Values after '=' as before, and options in any order.
    Outcome run =
        RunCommand(BIN + "/tvpack -q --out=" + Quote(out) + " --password-file=" + Quote(passwordFile) +
                   " --companions " + Quote(companions) + " --product=" + Quote(product) + " --setup " + Quote(setup));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
}

// A password file that cannot be read has its own status, and the reason.
TEST_F(TvpackTest, UnreadablePasswordFilesHaveTheirOwnStatus) {
    fs::remove(passwordFile);
    Outcome run = Pack();
    // 66 keeps an input that cannot be read apart from the refusals, which end with 1, and from
    // the usage errors, which end with 64.
    EXPECT_EQ(run.status, 66);
    EXPECT_EQ(run.output,
              "tvpack: cannot read the password file " + passwordFile.string() + ": No such file or directory\n");
    EXPECT_FALSE(fs::exists(out));
    Spit(passwordFile, std::string(PASSWORD) + "\n");
    // The setup program is passed as certificate and key only so that both paths exist. The
    // missing signing password file has to be reported before either is used for signing.
    run = Pack("--sign-cert " + Quote(setup) + " --sign-key " + Quote(setup) + " --sign-password-file " +
               Quote(root / "missing.txt"));
    EXPECT_EQ(run.status, 66) << run.output;
    EXPECT_NE(run.output.find("cannot read the password file " + (root / "missing.txt").string() +
                              ": No such file or directory\n"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(out));
}

// A symbolic link is packed only on request, as the file it points to.
TEST_F(TvpackTest, FollowsLinksOnlyWhenToldTo) {
    Spit(root / "outside.txt", "brought in by a link");
    // The target lies outside the product folder, so its text can reach the archive only through
    // the link. The entry must bear the link's name, linked.txt, and not the target's.
    fs::create_symlink(root / "outside.txt", product / "linked.txt");
    Outcome run = Pack("--follow-links");
    ASSERT_EQ(run.status, 0) << run.output;
    fs::path unpacked = root / "unpacked";
    Outcome extract = RunCommand(BIN + "/tvunzip -q -d " + Quote(unpacked) + " -P " + Quote(passwordFile) + " " +
                                 Quote(out / "setup.tv") + " linked.txt");
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_EQ(Slurp(unpacked / "linked.txt"), "brought in by a link");
}

// The longest name that fits, and a file the setup cannot install found by
// its size alone: refused at once, before anything is compressed.
TEST_F(TvpackTest, SizesAndNamesAtTheirLimits) {
    // 45 letters and ".dat" make 49 characters, the longest name allowed; the refusal table has
    // the case with one more.
    Spit(product / (std::string(45, 'n') + ".dat"), "49 characters");
    Outcome run = Pack("-q");
    EXPECT_EQ(run.status, 0) << run.output;
    fs::remove_all(out);

    const fs::path big = product / "big.bin";
    std::ofstream(big).close();
    // The size is 4294967295, one more than the largest file accepted. A sparse file reaches it
    // without using the disk.
    fs::resize_file(big, 0xFFFFFFFFull);  // sparse; the largest 32-bit size is the format's ZIP64 mark
    const auto start = std::chrono::steady_clock::now();
    run = Pack();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("tvpack: the product file big.bin has 4,294,967,295 bytes; the setup installs files "
                              "of up to 4,294,967,294 bytes\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("compressing"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(out));
    // Compressing four gigabytes would take far longer than ten seconds, so the bound backs up the
    // missing "compressing" message: the size alone must decide.
    EXPECT_LT(seconds, 10.0);
}

}  // namespace

namespace {

TEST_F(TvpackTest, TellsEachStageAndSumsUp) {
    Outcome run = Pack();
    ASSERT_EQ(run.status, 0) << run.output;
    // The product: 20000 numbered lines, 3006 + 4 + 0 bytes.
    const uintmax_t bytes = fs::file_size(product / "TOVRIN32.EXE") + 3006 + 4;
    const std::string payloadBytes = std::to_string(fs::file_size(out / "setup.tv"));
    // Puts a comma before every third digit from the right. "1234567" becomes "1234,567" with at =
    // 4 and then "1,234,567" with at = 1; a number of three digits or fewer never enters the loop.
    auto grouped = [](std::string digits) {
        for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(size_t(at), ",");
        return digits;
    };
    // The order is part of the test: the search below goes forward only, so a stage told too early
    // fails just like one left out.
    const std::string pieces[] = {
        "tvpack: checked ",
        "payload password check matches",
        "read " + product.string() + ": 4 files, " + grouped(std::to_string(bytes)) + " bytes",
        "copying setup.exe (unsigned)",
        "writing 4 entries into setup.tv",
        "100%  " + grouped(std::to_string(bytes)) + " of " + grouped(std::to_string(bytes)) + " bytes read",
        "wrote setup.tv: " + grouped(payloadBytes) + " bytes",
        "copying the 7 companion files",
        "stamping 9 files with the last-write time of",
        "its engine tests setup.tv",
        "done: " + out.string(),
        "setup.tv    4 entries, " + grouped(std::to_string(bytes)) + " bytes packed into " + grouped(payloadBytes),
        "engine test passed",
    };
    size_t at = 0;
    for (const std::string& piece : pieces) {
        // The search starts where the last piece began, not behind it, so two pieces may share a
        // line. When a piece is missing, the position stays put and the pieces after it are still
        // looked for.
        size_t found = run.output.find(piece, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << run.output;
        if (found != std::string::npos) at = found;
    }
}

TEST_F(TvpackTest, QuietSaysNothingButDoesEverything) {
    Outcome run = Pack("-q");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(fs::exists(out / "setup.tv"));
    EXPECT_TRUE(fs::exists(out / "ORDER.TXT"));
    // Quiet mode must silence progress but not errors. The file given as the setup program is
    // readable text, so the run gets as far as judging its content and has to say why it refuses.
    Outcome refused =
        RunCommand(BIN + "/tvpack -q --setup /etc/hostname --product " + Quote(product) + " --companions " +
                   Quote(companions) + " --out " + Quote(root / "other") + " --password-file " + Quote(passwordFile));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("not a Tovrin Setup program"), std::string::npos) << refused.output;
}

TEST_F(TvpackTest, SigningOptionsGoTogether) {
    // Each row is incomplete or contradictory by itself: a certificate without its key, a key
    // without its certificate, both kinds of key at once, and a password or a time server with
    // nothing to sign. None of the files named exists, so status 64 shows that the combination is
    // judged before any of them is opened.
    const char* const wrong[] = {
        "--sign-cert cert.pem",
        "--sign-key key.pem",
        "--sign-pkcs12 a.p12 --sign-cert cert.pem --sign-key key.pem",
        "--sign-password-file pass.txt",
        "--timestamp-url http://localhost:9/",
    };
    for (const char* options : wrong) {
        Outcome run = Pack(options);
        EXPECT_EQ(run.status, 64) << options << ": " << run.output;
        EXPECT_FALSE(fs::exists(out)) << options;
    }
}

// ---- The one-file package ------------------------------------------------------------

// The names and bytes of the archive after the first `skip` bytes, as
// Python's zipfile reads them (it finds an archive behind other bytes).
std::string ZipListing(const fs::path& file) {
    // Prints a line of name, method and SHA-256 for each entry, in the order of the central
    // directory. No password is given: the package itself is not encrypted, only the payload it
    // carries is.
    Outcome listed = RunCommand("python3 -c 'import sys, zipfile, hashlib\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "for i in z.infolist(): print(i.filename, i.compress_type, "
                                "hashlib.sha256(z.read(i)).hexdigest())' " +
                                Quote(file));
    // A failed run returns text that no folder listing can equal, so the comparison in the test
    // fails and shows Python's message.
    return listed.status == 0 ? listed.output : "python3 failed: " + listed.output;
}

// Builds from the files on disk the lines ZipListing should give, so one string comparison covers
// names, order, method and content. The fixed list gives the package's order and leaves out
// anything else in the folder. setup.tv is expected as 0, stored, because its entries are
// compressed and encrypted already; the other files as 8, deflated.
std::string FolderListing(const fs::path& folder) {
    std::string listing;
    for (const char* name : {"setup.exe", "setup.tv", "README.TXT", "TOVRIN.TXT", "LICENSE.TXT", "VENDOR.TXT",
                             "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT"}) {
        Outcome sum = RunCommand("sha256sum " + Quote(folder / name));
        listing += std::string(name) + (std::string(name) == "setup.tv" ? " 0 " : " 8 ") + sum.output.substr(0, 64) +
                   "\n";
    }
    return listing;
}

// An image that says it is the package program, as tvsfx.exe does.
std::string PackageProgram(const std::string& originalName = "tvsfx.exe") {
    // Type 16 is the version resource. tvpack reads the original file name from it, so a caller
    // can pass another name to get a sound program that is not the package program.
    PeFixture image;
    image.type = "#16";
    image.name = "#1";
    image.data = VersionResource(originalName);
    return BuildPe(image);
}

class TvpackPackage : public TvpackTest {
public:
    // package is only a path: nothing is written there, since tvpack refuses a package that exists
    // already.
    fs::path program, package;
    void SetUp() override {
        // Has to run first, because root is set there and both paths below are built from it.
        TvpackTest::SetUp();
        program = root / "tvsfx.exe";  // beside the setup program: found without --package-program
        Spit(program, PackageProgram());
        package = root / "tovrin80.exe";
    }
};

TEST_F(TvpackPackage, IsTheProgramWithTheNineFilesOfTheFolderAppended) {
    Outcome run = Pack("--package " + Quote(package));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("the engine tests every file in it"), std::string::npos) << run.output;
    const std::string bytes = Slurp(package), image = Slurp(program);
    ASSERT_GT(bytes.size(), image.size());
    // The program in front must be unchanged byte for byte, and the next check wants the first
    // local header directly behind it, with no gap and no padding.
    EXPECT_EQ(bytes.substr(0, image.size()), image);
    EXPECT_EQ(bytes.substr(image.size(), 4), std::string("PK\3\4", 4));
    EXPECT_EQ(ZipListing(package), FolderListing(out)) << "in the package's order, setup.tv stored";
}

TEST_F(TvpackPackage, MayBeWrittenIntoTheSourceFolderItMakes) {
    // The output folder must be empty when the run starts, yet the package ends up in it.
    // FolderListing reads its nine names only, so the package beside them does not disturb the
    // comparison.
    Outcome run = Pack("-q --package " + Quote(out / "tovrin80.exe"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ZipListing(out / "tovrin80.exe"), FolderListing(out));
}

TEST_F(TvpackPackage, WithoutAnOutFolderOnlyThePackageIsWritten) {
    // Written out in full because Pack always passes --out. The package then has to be complete
    // although the folder it is made from is not kept.
    Outcome run = RunCommand(BIN + "/tvpack -q --setup " + Quote(setup) + " --product " + Quote(product) +
                             " --companions " + Quote(companions) + " --password-file " + Quote(passwordFile) +
                             " --package " + Quote(package));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(fs::exists(package));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_NE(ZipListing(package).find("setup.tv 0 "), std::string::npos);
}

// Every refusal of the package's inputs comes before any work: on the
// benchmark's 17 MB product, before anything is compressed (no stage after
// the checks is told) and within a second, and nothing is left.
TEST_F(TvpackPackage, RefusalsComeBeforeAnyWorkAndWriteNothing) {
    // Adds a large product to the small one, so that a refusal made only after compressing would
    // show in the time measured and in the output.
    const Outcome made = RunCommand("python3 '" + std::string(TV_SOURCE_DIR) + "/bench/make-product' " + Quote(product));
    ASSERT_EQ(made.status, 0) << made.output;
    struct Case {
        const char* what;
        // A std::function, unlike the plain pointer in Refusal, because these steps capture the
        // test's own variables and some of them move package itself.
        std::function<void()> arrange;
        std::string options;
        std::string said;
    };
    fs::path elsewhere = root / "elsewhere.exe";
    PeFixture library;
    library.type = "#16";
    library.name = "#1";
    library.data = VersionResource("tvsfx.exe");
    library.characteristics |= PE_CHARACTERISTIC_DLL;
    // The options are fixed when the table is built, while arrange runs later, just before its
    // case. A case that needs another package path must therefore set package in arrange; the
    // command line is put together afterwards.
    std::vector<Case> cases = {
        {"no package program", [&] { fs::remove(program); }, "", "cannot read the package program"},
        {"a package program given that is not there", [] {}, "--package-program " + Quote(elsewhere),
         "cannot read the package program"},
        {"a package program that carries an archive",
         [&] { Spit(program, Slurp(program) + std::string("PK\3\4", 4) + std::string(100, 'z')); }, "",
         "carries an archive already"},
        {"a package program that is no program", [&] { Spit(program, "plain text"); }, "",
         "is no 32-bit Windows program"},
        {"the setup program as the package program", [] {}, "--package-program " + Quote(setup),
         "is a setup program; give tvpack the built tvsfx.exe"},
        {"a library as the package program", [&] { Spit(program, BuildPe(library)); }, "",
         "is a library, not a program"},
        {"another program as the package program", [&] { Spit(program, PackageProgram("tvunzip.exe")); }, "",
         "is not tvsfx.exe (its version resource names tvunzip.exe)"},
        {"the package exists", [&] { Spit(package, "already here"); }, "", "exists already"},
        {"the package's folder is missing", [&] { package = root / "rel" / "x.exe"; }, "",
         "the package's folder " + (root / "rel").string() + " cannot be found"},
        {"the package's folder is a file", [&] { Spit(root / "rel", "a file"); package = root / "rel" / "x.exe"; },
         "", "is not a folder"},
    };
    if (geteuid() != 0)  // the system lets root write anywhere
        cases.push_back({"the package's folder cannot be written",
                         [&] {
                             fs::create_directories(root / "rel");
                             // Read and execute without write: the folder can be found and
                             // entered, so the refusal has to come from testing whether it can be
                             // written.
                             fs::permissions(root / "rel", fs::perms::owner_read | fs::perms::owner_exec);
                             package = root / "rel" / "x.exe";
                         },
                         "", "cannot write into the package's folder"});
    const fs::path normalPackage = package;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The program's bytes are kept before arrange removes or overwrites it, and are written
        // back at the end of the turn so that the next case starts from a valid one.
        const std::string keep = Slurp(program);
        package = normalPackage;
        c.arrange();
        // In one case the package is there beforehand and has to stay. In the others a file at
        // that path would have been left by the refused run.
        const bool existed = fs::exists(package);
        const auto started = std::chrono::steady_clock::now();
        Outcome run = Pack("--package " + Quote(package) + " " + c.options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("compressing"), std::string::npos) << run.output;
        EXPECT_LT(seconds, 1.0) << "refused only after some work";
        EXPECT_FALSE(fs::exists(out)) << "the folder is removed with the package";
        if (!existed) EXPECT_FALSE(fs::exists(package));
        fs::remove(normalPackage);
        if (fs::exists(root / "rel")) {
            // The write permission has to come back first, or the folder could not be emptied and
            // removed for a user other than root.
            fs::permissions(root / "rel", fs::perms::owner_all);
            fs::remove_all(root / "rel");
        }
        Spit(program, keep);
    }
}

// The package step is a function of the folder and the program: packed
// twice, under different time zones, from one folder it gives the same bytes.
TEST_F(TvpackPackage, TheSameFolderGivesTheSameBytes) {
    ASSERT_EQ(Pack().status, 0);
    PackageSizes sizes;
    // The package is written in this process and not by a child, so the zone is changed in the
    // test's own environment. tzset makes the C library take it up before any time is converted.
    setenv("TZ", "UTC", 1);
    tzset();
    // An entry time converted through local time would differ between UTC and Auckland, and so
    // would the bytes. Both calls read the same folder and the same program, which leaves the zone
    // as the only difference.
    ASSERT_EQ(WritePackageFile(program.string(), out.string(), (root / "a.exe").string(), &sizes), "");
    setenv("TZ", "Pacific/Auckland", 1);
    tzset();
    ASSERT_EQ(WritePackageFile(program.string(), out.string(), (root / "b.exe").string(), &sizes), "");
    // Drops the zone again, so that tests run later in this process do not convert their times in
    // it.
    unsetenv("TZ");
    tzset();
    EXPECT_TRUE(Slurp(root / "a.exe") == Slurp(root / "b.exe"));
    EXPECT_EQ(TestPackageFile((root / "a.exe").string()), "");
    // A damaged copy fails the read-back.
    std::string damaged = Slurp(root / "a.exe");
    // Flips a single bit 200 bytes before the end. Nine central directory records take at least 9
    // * 46 = 414 bytes, so the byte lies in the appended archive and not in the program in front
    // of it.
    damaged[damaged.size() - 200] ^= 0x40;
    Spit(root / "c.exe", damaged);
    EXPECT_NE(TestPackageFile((root / "c.exe").string()), "");
}

// With --time or SOURCE_DATE_EPOCH, the package is a function of the files'
// bytes: a setup.exe and product files with other last-write times give the
// same bytes, and every written file carries the time given.
// Without a time given the package's entries take the setup program's time,
// held to the years a DOS date can say as the payload's times are.
TEST_F(TvpackPackage, TheSetupProgramsTimeIsHeldToTheDosYears) {
    struct Case {
        time_t setupTime;
        const char* listed;
    } cases[] = {
        {1700000000, "2023-11-14 22:13:20"},   // in UTC, whatever the packing machine's zone
        {7258118400, "2107-12-31 23:59:58"},   // 2200-01-01
        {4354819200, "2107-12-31 23:59:58"},   // 2108-01-01, the first day past
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        const timespec when[2] = {{c.setupTime, 0}, {c.setupTime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, setup.c_str(), when, 0), 0);
        fs::remove_all(out);
        fs::remove(package);
        // SOURCE_DATE_EPOCH would take the place of the setup program's time, so it is removed for
        // this command in case the caller's environment sets it.
        Outcome run = RunCommand("env -u SOURCE_DATE_EPOCH " + BIN + "/tvpack -q --setup " + Quote(setup) +
                                 " --product " + Quote(product) + " --companions " + Quote(companions) + " --out " +
                                 Quote(out) + " --password-file " + Quote(passwordFile) + " --package " +
                                 Quote(package));
        ASSERT_EQ(run.status, 0) << run.output;
        Outcome listed = RunCommand("python3 -c 'import sys, zipfile\n"
                                    "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                    "    print(\"%04d-%02d-%02d %02d:%02d:%02d\" % i.date_time)' " +
                                    Quote(package));
        ASSERT_EQ(listed.status, 0) << listed.output;
        std::string expected;
        // One line for each of the nine entries: all take the same time, not each file its own.
        for (int i = 0; i < 9; ++i) expected += std::string(c.listed) + "\n";
        EXPECT_EQ(listed.output, expected);
    }
}

TEST_F(TvpackPackage, AGivenTimeMakesTheBytesIndependentOfTheFilesTimes) {
    const time_t given = 1750000000;  // 2025-06-15 15:06:40 UTC
    struct Case {
        const char* what;
        std::string environment, options;
    };
    // Four ways to name the same moment. In the last one the variable holds an earlier time, so
    // the expected stamp comes out only if --time wins. The text in environment is put straight
    // before the command and has to end with a blank.
    const Case cases[] = {
        {"--time in seconds", "", "--time 1750000000"},
        {"--time in UTC", "", "--time 2025-06-15T15:06:40Z"},
        {"SOURCE_DATE_EPOCH", "SOURCE_DATE_EPOCH=1750000000 ", ""},
        {"--time before SOURCE_DATE_EPOCH", "SOURCE_DATE_EPOCH=1600000000 ", "--time 1750000000"},
    };
    std::string first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string packages[2];
        for (int turn = 0; turn < 2; ++turn) {
            // Other times each turn: the setup's, and a product file's later than the time given.
            const timespec setupTime[2] = {{1700000000 + turn * 1000, 5}, {1700000000 + turn * 1000, 5}};
            // 1760000000 is later than the time given, and the turn adds a second. A time that was
            // used only to cap later ones, or a file's own time that got through, would show as a
            // difference in the bytes or in the stamps.
            const timespec fresh[2] = {{1760000000 + turn, 0}, {1760000000 + turn, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, setup.c_str(), setupTime, 0), 0);
            ASSERT_EQ(utimensat(AT_FDCWD, (product / "tovrin.hlp").c_str(), fresh, 0), 0);
            fs::remove_all(out);
            fs::remove(package);
            Outcome run = RunCommand(c.environment + BIN + "/tvpack --setup " + Quote(setup) + " --product " +
                                     Quote(product) + " --companions " + Quote(companions) + " --out " + Quote(out) +
                                     " --password-file " + Quote(passwordFile) + " --package " + Quote(package) +
                                     " " + c.options);
            ASSERT_EQ(run.status, 0) << run.output;
            packages[turn] = Slurp(package);
            for (const auto& item : fs::directory_iterator(out)) {
                struct stat info;
                ASSERT_EQ(stat(item.path().c_str(), &info), 0);
                EXPECT_EQ(info.st_mtim.tv_sec, given) << item.path();
                EXPECT_EQ(info.st_mtim.tv_nsec, 0) << item.path();
            }
        }
        EXPECT_TRUE(packages[0] == packages[1]) << "the package follows the files' times";
        // The first case supplies the reference, and the cases after it must reproduce its bytes
        // exactly, whichever way the time was given.
        if (first.empty()) first = packages[0];
        EXPECT_TRUE(packages[0] == first) << "each way of giving the time gives the same bytes";
    }
    // Without a given time, the setup's time is the stamp, as it always was.
    fs::remove_all(out);
    fs::remove(package);
    ASSERT_EQ(Pack("--package " + Quote(package)).status, 0);
    // The setup program's own time now goes into the entries, so the bytes must differ. This shows
    // that the time really is part of them and that the equality above is no accident.
    EXPECT_FALSE(Slurp(package) == first);
}

TEST_F(TvpackTest, AMalformedTimeIsAUsageError) {
    struct Bad {
        std::string environment, options, problem;
    };
    // The rows hold a number with a stray letter, a day February does not have, a missing Z, and a
    // minute and a second of 60. The upper limit leaves out the last day: 4354732800 is 86400
    // seconds before 4354819200, which is 2108-01-01, so 2107-12-31 is refused already.
    const Bad bads[] = {
        {"", "--time 12x", "--time takes seconds since 1970 or YYYY-MM-DDTHH:MM:SSZ, not '12x'"},
        {"", "--time 2025-02-30T00:00:00Z", "--time takes seconds since 1970 or YYYY-MM-DDTHH:MM:SSZ, not "
                                            "'2025-02-30T00:00:00Z'"},
        {"", "--time 2025-06-15T15:06:40", "--time takes seconds since 1970 or YYYY-MM-DDTHH:MM:SSZ, not "
                                           "'2025-06-15T15:06:40'"},
        {"", "--time 2025-06-15T12:60:00Z", "--time takes seconds since 1970 or YYYY-MM-DDTHH:MM:SSZ, not "
                                            "'2025-06-15T12:60:00Z'"},
        {"", "--time 2025-06-15T12:00:60Z", "--time takes seconds since 1970 or YYYY-MM-DDTHH:MM:SSZ, not "
                                            "'2025-06-15T12:00:60Z'"},
        {"", "--time 100", "the time stamp 100 lies before 1980, which ZIP cannot hold"},
        {"", "--time 4354732800", "the time stamp 4354732800 lies after 2107-12-30, which ZIP cannot hold"},
        {"SOURCE_DATE_EPOCH=soon ", "", "SOURCE_DATE_EPOCH must be seconds since 1970, not 'soon'"},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.options + bad.environment);
        Outcome run = RunCommand(bad.environment + BIN + "/tvpack --setup " + Quote(setup) + " --product " +
                                 Quote(product) + " --companions " + Quote(companions) + " --out " + Quote(out) +
                                 " --password-file " + Quote(passwordFile) + " " + bad.options);
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.output, "tvpack: " + bad.problem + "\nTry 'tvpack --help' for more information.\n");
        EXPECT_FALSE(fs::exists(out));
    }
}

// A release's recipe kept in a file: one option per line, values with
// blanks unquoted, blanks at a line's ends dropped, comments and blank
// lines passed over, options after it on the command line read as well.
TEST_F(TvpackTest, ReadsOptionsFromAFile) {
    // A folder name with a blank: in an options file everything after the option's name is the
    // value, so it needs no quotes there, while on the command line it would be two words.
    const fs::path spaced = root / "source folder";
    // The comment line has 1 + 8190 = 8191 characters, exactly the limit, and ends in a carriage
    // return and a newline that do not count. The lines after it mix both endings, an equals sign,
    // blanks and a tab between option and value.
    Spit(root / "release.args", "# the release's recipe\n"
                                "#" + std::string(8190, 'x') + "\r\n"  // as long as a line may be
                                "--setup " + setup.string() + "\n"
                                "\n"
                                "  --product=" + product.string() + "  \r\n"
                                "--companions\t" + companions.string() + "\n"
                                "--out " + spaced.string() + "\n"
                                "--password-file " + passwordFile.string() + "\n");
    Outcome run = RunCommand(BIN + "/tvpack @" + Quote(root / "release.args") + " -q");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(fs::exists(spaced / "setup.tv"));

    struct Bad {
        std::string text, problem;
    };
    // "--out " and 8186 letters are 8192 characters, one too many, and "--quiet" follows directly.
    // A reader that cut the line at that point would find a valid option in the rest. The last row
    // has 1 + 8191 characters, so a comment is held to the limit as well.
    const Bad bads[] = {
        {"@other.args\n", ":1: options files do not nest"},
        {"--quiet\n" + setup.string() + "\n", ":2: '" + setup.string() + "' is no option; one option per line"},
        // Longer than a line may be: refused whole, not read as two options.
        {"--quiet\n--out " + std::string(8186, 'o') + "--quiet\n", ":2: the line is longer than 8191 characters"},
        {"#" + std::string(8191, 'x') + "\r\n", ":1: the line is longer than 8191 characters"},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.text);
        Spit(root / "bad.args", bad.text);
        Outcome refused = RunCommand(BIN + "/tvpack @" + Quote(root / "bad.args"));
        EXPECT_EQ(refused.status, 64);
        EXPECT_EQ(refused.output, "tvpack: " + (root / "bad.args").string() + bad.problem +
                                      "\nTry 'tvpack --help' for more information.\n");
    }
    // A missing options file is a usage error with status 64, unlike a missing password file,
    // which gives 66.
    Outcome missing = RunCommand(BIN + "/tvpack @" + Quote(root / "none.args"));
    EXPECT_EQ(missing.status, 64);
    EXPECT_NE(missing.output.find("cannot read the options file " + (root / "none.args").string()), std::string::npos)
        << missing.output;
}

// The temporary folders go where $TMPDIR says.
TEST_F(TvpackPackage, TemporaryFoldersGoIntoTMPDIR) {
    const fs::path temporary = root / "tmp";
    const std::string options = " --setup " + Quote(setup) + " --product " + Quote(product) + " --companions " +
                                Quote(companions) + " --password-file " + Quote(passwordFile) + " --package " +
                                Quote(package);
    // The folder does not exist yet, so the run has to fail and name it. Falling back to another
    // place would hide a wrong setting.
    Outcome refused = RunCommand("TMPDIR=" + Quote(temporary) + " " + BIN + "/tvpack" + options);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("cannot make a temporary folder in " + temporary.string()), std::string::npos)
        << refused.output;
    fs::create_directories(temporary);
    Outcome run = RunCommand("TMPDIR=" + Quote(temporary) + " " + BIN + "/tvpack -q" + options);
    EXPECT_EQ(run.status, 0) << run.output;
    // An empty folder alone could also mean that it was not used; the refused run before it shows
    // that it is.
    EXPECT_TRUE(fs::is_empty(temporary)) << "and are removed";
}

TEST(TvpackVersion, BothToolsSayTheProjectVersion) {
    for (const char* tool : {"tvpack", "tvunzip"}) {
        Outcome run = RunCommand(BIN + "/" + tool + " --version");
        EXPECT_EQ(run.status, 0) << tool;
        EXPECT_EQ(run.output, std::string(tool) + " " + TV_VERSION + "\n");
    }
}

// Signing needs a real setup.exe: the win32 build's, with the build's
// password. A throwaway certificate is made for each test.
class TvpackSigning : public TvpackTest {
public:
    // Below root, so the throwaway keys go with the rest in TearDown.
    fs::path signer;  // certificate, key, PKCS#12 file, its password

    void SetUp() override {
        const fs::path built = fs::path(TV_SOURCE_DIR) / "build/win32/bin/setup.exe";
        // Skips before the base SetUp, so no folder is made and no key generated on a machine
        // without the win32 build.
        if (!fs::exists(built)) GTEST_SKIP() << built << " has not been built (cmake --build --preset win32)";
        TvpackTest::SetUp();
        // The base SetUp has put a small fixture image here, so the copy has to be allowed to
        // overwrite it. The build's own password file must come along, because the real program's
        // check value was made from it.
        fs::copy_file(built, setup, fs::copy_options::overwrite_existing);
        fs::copy_file(TV_PASSWORD_FILE, passwordFile, fs::copy_options::overwrite_existing);
        signer = root / "signer";
        fs::create_directories(signer);
        Spit(signer / "pass.txt", "throwaway secret\n");
        // Makes one self-signed key pair in two forms: as separate PEM files, the key unencrypted,
        // and as a PKCS#12 file locked with the text in pass.txt. The parentheses keep the change
        // of folder and the chain of commands in one subshell.
        Outcome made = RunCommand("(cd " + Quote(signer) +
                                  " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem"
                                  " -subj '/CN=Tovrin Setup test signer' -days 2"
                                  " && openssl pkcs12 -export -in cert.pem -inkey key.pem -out signer.p12"
                                  " -passout file:pass.txt)");
        ASSERT_EQ(made.status, 0) << made.output;
    }

    Outcome Verify(const fs::path& exe) {
        // The certificate is self-signed, so it serves as its own authority here. An unsigned
        // program gives a status other than 0, which the first signing test relies on.
        return RunCommand("osslsigncode verify -CAfile " + Quote(signer / "cert.pem") + " -in " + Quote(exe));
    }
};

TEST_F(TvpackSigning, SignsBeforeStampingWithEitherKindOfKey) {
    struct Case {
        const char* what;
        std::string options;
    };
    const Case cases[] = {
        {"PKCS#12 file with its password",
         "--sign-pkcs12 " + Quote(signer / "signer.p12") + " --sign-password-file " + Quote(signer / "pass.txt")},
        {"certificate and key",
         "--sign-cert " + Quote(signer / "cert.pem") + " --sign-key " + Quote(signer / "key.pem")},
    };
    const timespec when[2] = {{1700000000, 987654321}, {1700000000, 987654321}};
    // Signing writes a new file, which would carry the present time. This old time, with its odd
    // nanoseconds, shows whether the stamp comes after signing and is taken from the setup program
    // given.
    ASSERT_EQ(utimensat(AT_FDCWD, setup.c_str(), when, 0), 0);
    // If the built program were signed already, the checks below would prove nothing about what
    // tvpack did.
    EXPECT_NE(Verify(setup).status, 0) << "the built setup.exe is signed already";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        Outcome run = Pack(c.options);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("signed (signature of "), std::string::npos) << run.output;
        Outcome verified = Verify(out / "setup.exe");
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_NE(verified.output.find("Signature verification: ok"), std::string::npos) << verified.output;
        // Every file carries the time of the setup.exe given, the signed one too.
        size_t count = 0;
        for (const auto& item : fs::directory_iterator(out)) {
            struct stat info;
            ASSERT_EQ(stat(item.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_mtim.tv_sec, when[0].tv_sec) << item.path();
            EXPECT_EQ(info.st_mtim.tv_nsec, when[0].tv_nsec) << item.path();
            ++count;
        }
        EXPECT_EQ(count, 9u);
        // The signature must not disturb what the program carries: tvunzip still has to find the
        // check value in the signed file and match the password against it.
        Outcome tested = RunCommand(BIN + "/tvunzip -t --setup " + Quote(out / "setup.exe") + " -P " +
                                    Quote(passwordFile) + " " + Quote(out / "setup.tv"));
        EXPECT_EQ(tested.status, 0) << tested.output;
    }
}

// A setup.exe signed before packing is shipped as it is; signing it again
// is refused rather than nesting or replacing the first signature.
TEST_F(TvpackSigning, ASetupSignedBeforePackingShipsAsItIs) {
    fs::path signedSetup = root / "signed-setup.exe";
    // The signed program is written to a second file and then moved over the original, so Pack
    // finds it under the usual name.
    Outcome sign = RunCommand("osslsigncode sign -h sha256 -certs " + Quote(signer / "cert.pem") + " -key " +
                              Quote(signer / "key.pem") + " -in " + Quote(setup) + " -out " + Quote(signedSetup));
    ASSERT_EQ(sign.status, 0) << sign.output;
    fs::rename(signedSetup, setup);

    // The refusal is tried first, while the output folder does not exist, so its absence
    // afterwards shows that nothing was written.
    Outcome again = Pack("--sign-cert " + Quote(signer / "cert.pem") + " --sign-key " + Quote(signer / "key.pem"));
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_NE(again.output.find("is signed already"), std::string::npos) << again.output;
    EXPECT_FALSE(fs::exists(out));

    Outcome run = Pack();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("copying setup.exe (signed as given)"), std::string::npos) << run.output;
    EXPECT_EQ(Slurp(out / "setup.exe"), Slurp(setup));
    EXPECT_EQ(Verify(out / "setup.exe").status, 0);
}

// A time stamp from a time-stamping server (a throwaway one on this
// machine, tests/support/tsa_server.py); an unreachable one fails the pack.
TEST_F(TvpackSigning, CounterSignsWithTheTimeStampingServerGiven) {
    const fs::path tsa = root / "tsa";
    fs::create_directories(tsa);
    // The shell starts the server in the background and prints its process number, which is all
    // that RunCommand collects. The server's own output goes to files; otherwise it would hold the
    // output RunCommand is reading from.
    Outcome started = RunCommand("python3 '" + std::string(TV_SOURCE_DIR) + "/tests/support/tsa_server.py' " +
                                 Quote(tsa) + " >" + Quote(tsa / "port") + " 2>" + Quote(tsa / "log") + " & echo $!");
    // Stops the server when the test ends, including through an ASSERT that returns early. The
    // test for a positive number matters: atoi gives 0 when no number was printed, and kill with 0
    // would signal the test's whole process group.
    struct Stopper {
        pid_t pid;
        ~Stopper() {
            if (pid > 0) kill(pid, SIGTERM);
        }
    } server{static_cast<pid_t>(std::atoi(started.output.c_str()))};
    ASSERT_GT(server.pid, 0) << started.output;
    std::string port;
    // Waits up to 100 times 100 ms, ten seconds in all, for the server to write its port. A line
    // without its newline is dropped and read again, since a part of the number would look like
    // another port.
    for (int i = 0; i < 100 && port.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        port = Slurp(tsa / "port");
        if (!port.empty() && port.back() != '\n') port.clear();  // not the whole line yet
    }
    if (!port.empty()) port.pop_back();
    ASSERT_FALSE(port.empty()) << Slurp(tsa / "log");

    const std::string sign =
        "--sign-pkcs12 " + Quote(signer / "signer.p12") + " --sign-password-file " + Quote(signer / "pass.txt");
    Outcome run = Pack(sign + " --timestamp-url http://127.0.0.1:" + port + "/");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("time stamp from http://127.0.0.1:" + port), std::string::npos) << run.output;
    // The server keeps count of its requests in this file. One is right because only setup.exe is
    // signed here, there being no package.
    EXPECT_EQ(Slurp(tsa / "served"), "1\n") << "one request to the time-stamping server";
    Outcome verified = RunCommand("osslsigncode verify -CAfile " + Quote(signer / "cert.pem") + " -TSA-CAfile " +
                                  Quote(tsa / "tsa.crt") + " -in " + Quote(out / "setup.exe"));
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("Timestamp Server Signature verification: ok"), std::string::npos)
        << verified.output;

    fs::remove_all(out);
    // Nothing is expected to listen on port 1, so the stamp cannot be had. The whole pack has to
    // fail then, and not go on with a signature that lacks the time stamp asked for.
    Outcome unreachable = Pack(sign + " --timestamp-url http://127.0.0.1:1/");
    EXPECT_EQ(unreachable.status, 1) << unreachable.output;
    EXPECT_NE(unreachable.output.find("signing setup.exe failed"), std::string::npos) << unreachable.output;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(TvpackSigning, AFailedSigningLeavesNothing) {
    Spit(signer / "wrong.txt", "not the secret\n");
    Outcome run =
        Pack("--sign-pkcs12 " + Quote(signer / "signer.p12") + " --sign-password-file " + Quote(signer / "wrong.txt"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("signing setup.exe failed"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(out)) << "a failed signing left the output folder";
    EXPECT_EQ(run.output.find("throwaway secret"), std::string::npos);
}

// With --sign-*, the setup.exe inside is signed, then the package itself.
TEST_F(TvpackSigning, SignsTheSetupInsideAndThenThePackage) {
    const fs::path built = fs::path(TV_SOURCE_DIR) / "build/win32/bin/tvsfx.exe";
    if (!fs::exists(built)) GTEST_SKIP() << built << " has not been built";
    const fs::path package = root / "tovrin80.exe";
    Outcome run = Pack("--package-program " + Quote(built) + " --package " + Quote(package) + " --sign-cert " +
                       Quote(signer / "cert.pem") + " --sign-key " + Quote(signer / "key.pem"));
    ASSERT_EQ(run.status, 0) << run.output;
    Outcome verified = Verify(package);
    EXPECT_NE(verified.output.find("Signature verification: ok"), std::string::npos) << verified.output;
    // Takes setup.exe out of the signed package, so that its own signature can be verified apart
    // from the one around it.
    Outcome inner = RunCommand("python3 -c 'import sys, zipfile\n"
                               "open(sys.argv[2], \"wb\").write(zipfile.ZipFile(sys.argv[1]).read(\"setup.exe\"))' " +
                               Quote(package) + " " + Quote(root / "inner.exe"));
    ASSERT_EQ(inner.status, 0) << inner.output;
    verified = Verify(root / "inner.exe");
    EXPECT_NE(verified.output.find("Signature verification: ok"), std::string::npos) << verified.output;
    // The package under this name is a step on the way to the signed one and must not be left
    // beside it.
    EXPECT_FALSE(fs::exists(package.string() + ".unsigned"));
    // With the real programs: the archive's headers cost far less than
    // deflating setup.exe saves.
    unsigned long long folder = 0;
    for (const auto& item : fs::directory_iterator(out)) folder += fs::file_size(item.path());
    EXPECT_LE(fs::file_size(package), fs::file_size(built) + folder)
        << "no larger than the folder it replaces plus the package program";
    // The signature comes after the archive's end, so a reader has to find the archive with other
    // bytes both before and behind it.
    EXPECT_EQ(TestPackageFile(package.string()), "") << "the signature does not disturb the archive";
}

}  // namespace
