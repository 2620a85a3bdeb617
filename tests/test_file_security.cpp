// File security: the judge of security descriptors and the builder of a
// private folder's access list (platform/access_list.*), on hand-built
// descriptors; and the host fake's model of folder security that the
// installer's and the package's tests script.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/access_list.h"
#include "platform/host/host_os.h"
#include "tests/support/root.h"

namespace {

using Bytes = std::vector<uint8_t>;

// S-1-5-21-1-2-3-1001, the user of the process in these cases, and another.
const Bytes USER = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xE9, 3, 0, 0};
// A binary identifier is a revision byte, a count of sub-authorities, six bytes of authority and
// then the sub-authorities as little-endian 32-bit numbers. This one has five, so 8 + 5 * 4 = 28
// bytes, and differs from USER in its last number alone: 0xEA, 3 is 1002 where USER has 1001. A
// comparison that stopped short of the last sub-authority would take the two for the same account.
const Bytes OTHER = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xEA, 3, 0, 0};
const Bytes EVERYONE = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};               // S-1-1-0
const Bytes USERS = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0};  // S-1-5-32-545
// A placeholder that Windows replaces, in the entries a new file or folder inherits, with whoever
// creates it. It names no account by itself.
const Bytes CREATOR_OWNER = {1, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0};          // S-1-3-0
const Bytes CREATOR_GROUP = {1, 1, 0, 0, 0, 0, 0, 3, 1, 0, 0, 0};          // S-1-3-1

// 68 is the size of the largest identifier, 8 + 15 * 4 bytes, given here as the limit for SidSize,
// which works out the real length from the identifier's own count.
Bytes Admins() { return Bytes(AdministratorsSid(), AdministratorsSid() + SidSize(AdministratorsSid(), 68)); }
Bytes System() { return Bytes(LocalSystemSid(), LocalSystemSid() + SidSize(LocalSystemSid(), 68)); }

// Stores the low 16 bits of `v`, low byte first, over bytes that must already exist: the vector is
// not grown. Callers size it first.
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// What a test has to choose about one entry. The entry's size field is missing here because
// AccessList derives it from the identifier's length.
struct Ace {
    uint8_t type;
    uint8_t flags;
    uint32_t mask;
    Bytes sid;
};

// Lays the entries end to end behind an 8-byte header: revision 2, total size at offset 2, entry
// count at offset 4. One entry for USER gives 8 + (8 + 28) = 44 bytes. No entries still give a
// valid 8-byte list, which admits nobody, unlike having no list at all.
Bytes AccessList(const std::vector<Ace>& aces) {
    Bytes acl(8, 0);
    acl[0] = 2;
    for (const Ace& a : aces) {
        // Kept as an index, not a pointer, because the resize and the insert below may move the
        // buffer.
        size_t at = acl.size();
        acl.resize(at + 8);
        acl[at] = a.type;
        acl[at + 1] = a.flags;
        Put16(acl, at + 2, static_cast<uint32_t>(8 + a.sid.size()));
        Put32(acl, at + 4, a.mask);
        acl.insert(acl.end(), a.sid.begin(), a.sid.end());
    }
    // The total is known after the last entry is in, so the header is completed here.
    Put16(acl, 2, static_cast<uint32_t>(acl.size()));
    Put16(acl, 4, static_cast<uint32_t>(aces.size()));
    return acl;
}

// A self-relative descriptor: header, owner, then the access list (none when
// `acl` is null: a null access list).
Bytes Descriptor(const Bytes& owner, const Bytes* acl) {
    Bytes d(20, 0);
    d[0] = 1;
    // 0x8000 marks the descriptor as self-relative (its parts are found by offset) and 0x0004 says
    // that an access list is present. The group and system list offsets, at 8 and 12, stay zero.
    Put16(d, 2, 0x8000u | (acl ? 0x0004u : 0));
    Put32(d, 4, 20);
    d.insert(d.end(), owner.begin(), owner.end());
    if (acl) {
        // The offset has to be taken before the list is appended. With the administrators' 16-byte
        // identifier as owner it is 20 + 16 = 36.
        Put32(d, 16, static_cast<uint32_t>(d.size()));
        d.insert(d.end(), acl->begin(), acl->end());
    }
    return d;
}

// Judges with USER as the user of the process. Cases that need another user, or none, call
// JudgeFolderSecurity themselves.
FolderTrust Judge(const Bytes& descriptor) {
    return JudgeFolderSecurity(descriptor.data(), static_cast<uint32_t>(descriptor.size()), USER.data());
}

constexpr uint8_t ALLOW = 0, DENY = 1, AUDIT = 2, OBJECT_ALLOW = 5, CALLBACK_ALLOW = 9, LABEL = 0x11;
// INHERIT is the file bit (1) and the folder bit (2). INHERIT_ONLY adds 8: the entry does not
// apply to the folder itself, just to what is created in it.
constexpr uint8_t INHERIT = 0x3, INHERIT_ONLY = 0xB;
// READ_EXECUTE has none of the rights the cases below count as changing the folder (0x2, 0x4,
// 0x10, 0x40, 0x100, 0x10000, 0x40000, 0x80000); FULL has them all.
constexpr uint32_t READ_EXECUTE = 0x1200A9, FULL = 0x1F01FF;

// The owner must be the administrators, the system or the user. After that, one grant of a
// changing right to anybody else opens the folder. Denials are not weighed against grants, so a
// denial placed first changes nothing. An inherit-only grant counts too, since it would open the
// files created later; creator owner is the exception, creator group is not. An object grant
// counts as open even when it names the administrators.
TEST(FolderSecurityJudge, WhoMayChangeTheFolderDecides) {
    struct Case {
        const char* what;
        Bytes owner;
        std::vector<Ace> aces;
        FolderTrust expected;
    } cases[] = {
        {"admins, system and the user",
         Admins(),
         {{ALLOW, INHERIT, FULL, Admins()}, {ALLOW, INHERIT, FULL, System()}, {ALLOW, INHERIT, FULL, USER}},
         FOLDER_TRUSTED},
        {"owned by the user", USER, {{ALLOW, 0, FULL, USER}}, FOLDER_TRUSTED},
        {"owned by the system", System(), {{ALLOW, 0, FULL, System()}}, FOLDER_TRUSTED},
        {"an empty list: nobody but the owner", Admins(), {}, FOLDER_TRUSTED},
        {"others may read and list",
         Admins(),
         {{ALLOW, INHERIT, FULL, Admins()}, {ALLOW, INHERIT, READ_EXECUTE, USERS}, {ALLOW, 0, READ_EXECUTE, EVERYONE}},
         FOLDER_TRUSTED},
        {"owned by another user", OTHER, {{ALLOW, 0, FULL, Admins()}}, FOLDER_FOREIGN_OWNER},
        {"owned by everyone", EVERYONE, {{ALLOW, 0, FULL, Admins()}}, FOLDER_FOREIGN_OWNER},
        {"everyone full control",
         Admins(),
         {{ALLOW, 0, FULL, Admins()}, {ALLOW, 0, FULL, EVERYONE}},
         FOLDER_OPEN_TO_OTHERS},
        {"users may add files", Admins(), {{ALLOW, 0, 0x2 | READ_EXECUTE, USERS}}, FOLDER_OPEN_TO_OTHERS},
        {"users may add folders", Admins(), {{ALLOW, 0, 0x4, USERS}}, FOLDER_OPEN_TO_OTHERS},
        {"another user may write extended attributes", Admins(), {{ALLOW, 0, 0x10, OTHER}}, FOLDER_OPEN_TO_OTHERS},
        {"another user may delete children", Admins(), {{ALLOW, 0, 0x40, OTHER}}, FOLDER_OPEN_TO_OTHERS},
        {"another user may write attributes", Admins(), {{ALLOW, 0, 0x100, OTHER}}, FOLDER_OPEN_TO_OTHERS},
        {"another user may delete it", Admins(), {{ALLOW, 0, 0x10000, OTHER}}, FOLDER_OPEN_TO_OTHERS},
        {"another user may change the list", Admins(), {{ALLOW, 0, 0x40000, OTHER}}, FOLDER_OPEN_TO_OTHERS},
        {"another user may take it over", Admins(), {{ALLOW, 0, 0x80000, OTHER}}, FOLDER_OPEN_TO_OTHERS},
        {"generic write for users", Admins(), {{ALLOW, 0, 0x40000000, USERS}}, FOLDER_OPEN_TO_OTHERS},
        {"generic all for users", Admins(), {{ALLOW, 0, 0x10000000, USERS}}, FOLDER_OPEN_TO_OTHERS},
        {"a conditional grant to users", Admins(), {{CALLBACK_ALLOW, 0, 0x2, USERS}}, FOLDER_OPEN_TO_OTHERS},
        {"a conditional grant to the user", Admins(), {{CALLBACK_ALLOW, 0, FULL, USER}}, FOLDER_TRUSTED},
        {"an object grant, whoever it names", Admins(), {{OBJECT_ALLOW, 0, 0x2, Admins()}}, FOLDER_OPEN_TO_OTHERS},
        {"a write grant only new files inherit",
         Admins(),
         {{ALLOW, INHERIT, FULL, Admins()}, {ALLOW, INHERIT_ONLY, FULL, USERS}},
         FOLDER_OPEN_TO_OTHERS},
        {"creator owner's inherited full control",
         Admins(),
         {{ALLOW, INHERIT, FULL, Admins()}, {ALLOW, INHERIT_ONLY, FULL, CREATOR_OWNER}},
         FOLDER_TRUSTED},
        {"creator group's inherited full control",
         Admins(),
         {{ALLOW, INHERIT_ONLY, FULL, CREATOR_GROUP}},
         FOLDER_OPEN_TO_OTHERS},
        {"a denied write does not open it",
         Admins(),
         {{DENY, 0, FULL, EVERYONE}, {ALLOW, 0, FULL, Admins()}},
         FOLDER_TRUSTED},
        {"a denial first does not close a grant",
         Admins(),
         {{DENY, 0, 0x2, USERS}, {ALLOW, 0, 0x2, USERS}},
         FOLDER_OPEN_TO_OTHERS},
        {"audit and label entries grant nothing",
         Admins(),
         {{AUDIT, 0, FULL, EVERYONE}, {LABEL, 0, 0x1, Bytes{1, 1, 0, 0, 0, 0, 0, 16, 0, 0x20, 0, 0}}},
         FOLDER_TRUSTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case without entries yields a list that is present but empty, so Descriptor gets a
        // pointer to it and not null, which would mean the opposite: open to everyone.
        Bytes acl = AccessList(c.aces);
        EXPECT_EQ(Judge(Descriptor(c.owner, &acl)), c.expected);
    }
}

TEST(FolderSecurityJudge, NoAccessListIsOpenToEveryone) {
    EXPECT_EQ(Judge(Descriptor(Admins(), nullptr)), FOLDER_OPEN_TO_OTHERS);
    // Present by its flag but without an offset: a null list as well.
    Bytes acl = AccessList({{ALLOW, 0, FULL, Admins()}});
    Bytes d = Descriptor(Admins(), &acl);
    // Clears the offset but leaves the 0x0004 flag set, so the flag alone must not be taken as
    // proof of a list.
    Put32(d, 16, 0);
    EXPECT_EQ(Judge(d), FOLDER_OPEN_TO_OTHERS);
    // An owner that is not trusted is reported first.
    EXPECT_EQ(Judge(Descriptor(OTHER, nullptr)), FOLDER_FOREIGN_OWNER);
}

// With a null user, USER is one more stranger: a grant or an ownership that Judge accepts
// elsewhere is refused here.
TEST(FolderSecurityJudge, WithoutAUserOnlyAdministratorsAndTheSystemCount) {
    Bytes acl = AccessList({{ALLOW, 0, FULL, USER}});
    Bytes d = Descriptor(Admins(), &acl);
    EXPECT_EQ(JudgeFolderSecurity(d.data(), static_cast<uint32_t>(d.size()), nullptr), FOLDER_OPEN_TO_OTHERS);
    // This descriptor also lacks an access list, so the result shows again that the owner is
    // judged before the list.
    Bytes owned = Descriptor(USER, nullptr);
    EXPECT_EQ(JudgeFolderSecurity(owned.data(), static_cast<uint32_t>(owned.size()), nullptr), FOLDER_FOREIGN_OWNER);
}

// Each case makes one change to a descriptor that is known to be good. The answer must be
// FOLDER_UNKNOWN, neither trusted nor one of the specific refusals, since nothing read from a
// damaged descriptor can be relied on.
TEST(FolderSecurityJudge, DamagedDescriptorsAreUnknown) {
    Bytes acl = AccessList({{ALLOW, 0, FULL, Admins()}, {ALLOW, 0, READ_EXECUTE, USERS}});
    const Bytes good = Descriptor(Admins(), &acl);
    // Without this check the cases below could pass because of a fault in the starting descriptor
    // instead of the change they make.
    ASSERT_EQ(Judge(good), FOLDER_TRUSTED);
    // 20 + 16 = 36. The list is 8 + 24 + 24 = 56 bytes, so the whole descriptor is 92. The first
    // entry starts at aclAt + 8, its size field is 2 bytes into it, and its identifier starts 8
    // bytes into it.
    const size_t aclAt = 20 + Admins().size();
    // Offsets are into the whole descriptor. For example, aclAt + 8 + 8 + 1 is the sub-authority
    // count of the first entry's identifier: 9 makes it claim 8 + 9 * 4 = 44 bytes inside an entry
    // of 24. Byte 3 is the high half of the control word, where 0x8000 is kept.
    struct Case {
        const char* what;
        size_t at;  // byte to change; SIZE_MAX: cut the descriptor to `value` bytes
        uint32_t value;
        bool word;  // a 32-bit field rather than one byte
    } cases[] = {
        {"revision 2", 0, 2, false},
        {"not self-relative", 3, 0x00, false},
        {"no owner", 4, 0, true},
        {"owner beyond the end", 4, 4000, true},
        {"owner of revision 2", 20, 2, false},
        {"owner with 16 sub-authorities", 21, 16, false},
        {"access list beyond the end", 16, 4000, true},
        {"access list longer than the descriptor", aclAt + 2, 0xFF, false},
        {"access list shorter than its header", aclAt + 2, 4, false},
        {"one entry more than there are", aclAt + 4, 3, false},
        {"an entry running past the list", aclAt + 8 + 2, 0xF0, false},
        {"an entry shorter than its head", aclAt + 8 + 2, 2, false},
        {"an entry's identifier cut", aclAt + 8 + 8 + 1, 9, false},
        {"cut inside the header", SIZE_MAX, 12, false},
        {"cut inside the access list", SIZE_MAX, static_cast<uint32_t>(aclAt + 20), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes d = good;
        if (c.at == SIZE_MAX)
            d.resize(c.value);
        else if (c.word)
            Put32(d, c.at, c.value);
        else
            d[c.at] = static_cast<uint8_t>(c.value);
        EXPECT_EQ(Judge(d), FOLDER_UNKNOWN);
    }
    // The descriptor is intact here and the user's identifier is not: 20 sub-authorities are more
    // than the 15 allowed. A bad user gives no verdict, and is not treated like a null one.
    Bytes badUser = USER;
    badUser[1] = 20;
    EXPECT_EQ(JudgeFolderSecurity(good.data(), static_cast<uint32_t>(good.size()), badUser.data()), FOLDER_UNKNOWN);
}

TEST(PrivateAccessList, AdmitsAdministratorsSystemAndTheUserAloneWithInheritance) {
    for (bool withUser : {false, true}) {
        SCOPED_TRACE(withUser ? "with the user" : "administrator: without");
        alignas(4) uint8_t acl[256];
        uint32_t size = BuildPrivateAccessList(acl, sizeof acl, withUser ? USER.data() : nullptr);
        // An assertion, not an expectation, because the walk below relies on `size`. The sum is 52
        // bytes without the user and 52 + 36 = 88 with it.
        ASSERT_EQ(size, 8 + (8 + 16) + (8 + 12) + (withUser ? 8 + USER.size() : 0));
        EXPECT_EQ(acl[0], 2);
        EXPECT_EQ(acl[2] | acl[3] << 8, static_cast<int>(size));
        EXPECT_EQ(acl[4] | acl[5] << 8, withUser ? 3 : 2);
        std::vector<Bytes> grantees;
        // Steps by the size each entry states, as a reader of the list would, so a wrong size
        // field shows up as wrong grantees.
        for (size_t at = 8; at < size;) {
            uint32_t aceSize = acl[at + 2] | acl[at + 3] << 8;
            EXPECT_EQ(acl[at], 0);      // allowed
            EXPECT_EQ(acl[at + 1], 3);  // files and folders inherit it; it applies to the folder too
            EXPECT_EQ(acl[at + 4] | acl[at + 5] << 8 | acl[at + 6] << 16 | acl[at + 7] << 24, static_cast<int>(FULL));
            // Takes everything from the 8-byte head to the stated end of the entry, so the
            // comparison below also fails on padding after an identifier.
            grantees.emplace_back(acl + at + 8, acl + at + aceSize);
            at += aceSize;
        }
        std::vector<Bytes> expected = {Admins(), System()};
        if (withUser) expected.push_back(USER);
        // Compares order as well as content: administrators, system, then the user.
        EXPECT_EQ(grantees, expected);

        // What it builds is what the judge trusts, and a grant to anyone
        // else added to it is not.
        Bytes list(acl, acl + size);
        EXPECT_EQ(Judge(Descriptor(Admins(), &list)), FOLDER_TRUSTED);
        Bytes widened = AccessList({{ALLOW, 0, 0x2, USERS}});
        // Skips the 8-byte header of the second list, so that just its one entry is appended.
        list.insert(list.end(), widened.begin() + 8, widened.end());
        // The header must cover the new entry, or it would lie outside the list. Without the user
        // the size goes from 52 to 76 and the count from 2 to 3.
        Put16(list, 2, static_cast<uint32_t>(list.size()));
        Put16(list, 4, withUser ? 4 : 3);
        EXPECT_EQ(Judge(Descriptor(Admins(), &list)), FOLDER_OPEN_TO_OTHERS);
    }
}

// The limits are tested to the byte: 52 bytes hold the list without a user and 51 do not; with
// USER it needs 88 and gets 87. A refusal returns 0. The last case has ample room and fails on the
// identifier's revision.
TEST(PrivateAccessList, RefusesWhatDoesNotFitOrIsNoIdentifier) {
    alignas(4) uint8_t acl[256];
    EXPECT_EQ(BuildPrivateAccessList(acl, 8 + 24 + 20 - 1, nullptr), 0u);
    EXPECT_EQ(BuildPrivateAccessList(acl, 8 + 24 + 20, nullptr), 8u + 24 + 20);
    EXPECT_EQ(BuildPrivateAccessList(acl, 8 + 24 + 20 + 8 + 28 - 1, USER.data()), 0u);
    Bytes bad = USER;
    bad[0] = 2;
    EXPECT_EQ(BuildPrivateAccessList(acl, sizeof acl, bad.data()), 0u);
}

// USER needs 8 + 5 * 4 = 28 bytes. With 27 its last sub-authority is cut, and with 7 even the
// fixed head is, so both give 0.
TEST(SidSize, CountsTheSubAuthoritiesWithinWhatIsThere) {
    EXPECT_EQ(SidSize(USER.data(), 28), 28u);
    EXPECT_EQ(SidSize(USER.data(), 27), 0u);
    EXPECT_EQ(SidSize(USER.data(), 7), 0u);
    EXPECT_EQ(SidSize(AdministratorsSid(), 68), 16u);
    EXPECT_EQ(SidSize(LocalSystemSid(), 68), 12u);
}

// ---- The host fake's folder security ----------------------------------------------

class HostFolderSecurityTest : public ::testing::Test {
protected:
    void SetUp() override { HostReset(FreshRoot("host_security")); }
    void TearDown() override { RemoveRoot("host_security"); }
};

TEST_F(HostFolderSecurityTest, APrivateFolderAdmitsTheUserOnlyWhenNotAnAdministrator) {
    for (bool administrator : {true, false}) {
        SCOPED_TRACE(administrator ? "administrator" : "plain user");
        // Starts the pass on an empty root. The folder left by the pass before would otherwise
        // make the creation fail.
        HostReset(FreshRoot("host_security"));
        HostOs.administrator = administrator;
        // Created through a ".." path and looked up below in another case: both spellings must
        // lead to the same security record.
        ASSERT_TRUE(SysCreatePrivateFolder("C:\\Apps\\..\\Keep"));
        const HostFolderSecurity* made = HostFolderSecurityOf("C:\\KEEP");
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(made->madePrivate);
        // An administrator gets in through the administrators' own entry, so the user is admitted
        // by name just when the process is not one.
        EXPECT_EQ(made->userAdmitted, !administrator);
        EXPECT_EQ(made->owner, administrator ? HOST_OWNER_ADMINISTRATORS : HOST_OWNER_THIS_USER);
        EXPECT_EQ(SysCheckPrivateFolder("C:\\Keep"), FOLDER_TRUSTED);
        // Made only where nothing is.
        EXPECT_FALSE(SysCreatePrivateFolder("C:\\Keep"));
        HostWriteFile("C:\\File", "x");
        EXPECT_FALSE(SysCreatePrivateFolder("C:\\File"));
    }
}

TEST_F(HostFolderSecurityTest, WithoutFileSecurityAFolderIsPlainAndTrusted) {
    HostOs.fileSecurity = false;
    EXPECT_FALSE(SysHasFileSecurity());
    ASSERT_TRUE(SysCreatePrivateFolder("C:\\Keep"));
    EXPECT_EQ(HostFolderSecurityOf("C:\\Keep"), nullptr);
    HostFolderSecurity foreign;
    foreign.owner = HOST_OWNER_OTHER_USER;
    foreign.openToOthers = true;
    // Would be refused on two counts, the owner and the open access, if file security were
    // present.
    HostSetFolderSecurity("C:\\Keep", foreign);
    EXPECT_EQ(SysCheckPrivateFolder("C:\\Keep"), FOLDER_TRUSTED);  // nothing could be checked
    // A link is still seen for what it is.
    foreign.reparsePoint = true;
    HostSetFolderSecurity("C:\\Keep", foreign);
    EXPECT_EQ(SysCheckPrivateFolder("C:\\Keep"), FOLDER_LINK);
}

TEST_F(HostFolderSecurityTest, TheCheckReportsWhatTheTestScripted) {
    EXPECT_TRUE(SysHasFileSecurity());
    HostMakeDir("C:\\Target");
    ASSERT_EQ(symlink(HostPosixPath("C:\\Target").c_str(), (HostPosixPath("C:\\") + "/Linked").c_str()), 0);
    HostWriteFile("C:\\File", "x");
    // The last cases set several conditions at once to fix which one wins: a junction is reported
    // as a link although it is also foreign and open, and an unreadable folder as unknown although
    // its owner and access would be refused.
    struct Case {
        const char* what;
        HostFolderSecurity security;
        FolderTrust expected;
    } cases[] = {
        {"nothing scripted", {}, FOLDER_TRUSTED},
        {"owned by the administrators", {HOST_OWNER_ADMINISTRATORS}, FOLDER_TRUSTED},
        {"owned by the system", {HOST_OWNER_SYSTEM}, FOLDER_TRUSTED},
        {"owned by another user", {HOST_OWNER_OTHER_USER}, FOLDER_FOREIGN_OWNER},
        {"open to others", {HOST_OWNER_ADMINISTRATORS, true}, FOLDER_OPEN_TO_OTHERS},
        {"a junction", {HOST_OWNER_OTHER_USER, true, true}, FOLDER_LINK},
        {"unreadable", {HOST_OWNER_OTHER_USER, true, false, true}, FOLDER_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same folder serves all the cases, each script replacing the one before.
        HostMakeDir("C:\\Folder");
        HostSetFolderSecurity("C:\\Folder", c.security);
        EXPECT_EQ(SysCheckPrivateFolder("C:\\folder"), c.expected);
    }
    EXPECT_EQ(SysCheckPrivateFolder("C:\\Missing"), FOLDER_MISSING);
    EXPECT_EQ(SysCheckPrivateFolder("C:\\Missing\\Deeper"), FOLDER_MISSING);
    EXPECT_EQ(SysCheckPrivateFolder("C:\\File"), FOLDER_NOT_A_FOLDER);
    EXPECT_EQ(SysCheckPrivateFolder("C:\\Linked"), FOLDER_LINK);  // a link on disk, never followed
    FindData found;
    // The search must describe the link itself. The target, looked up below, must not carry the
    // attribute.
    ASSERT_TRUE(SysFindFirst("C:\\Linked", &found));
    EXPECT_NE(found.attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    ASSERT_TRUE(SysFindFirst("C:\\Target", &found));
    EXPECT_EQ(found.attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}

TEST_F(HostFolderSecurityTest, SecurityMovesWithItsFolderAndGoesWithIt) {
    HostFolderSecurity open;
    open.openToOthers = true;
    HostMakeDir("C:\\Old\\Inner");
    HostSetFolderSecurity("C:\\Old", open);
    HostSetFolderSecurity("C:\\Old\\Inner", open);
    HostMakeDir("C:\\Older");
    HostSetFolderSecurity("C:\\Older", open);  // shares the prefix, not the folder
    // The records of the folder and of what lies below it must follow the rename. Matching on the
    // bare text "C:\Old" would wrongly take "C:\Older" along, so the match has to end at a path
    // separator.
    ASSERT_TRUE(SysMoveFile("C:\\Old", "C:\\New"));
    EXPECT_EQ(SysCheckPrivateFolder("C:\\New"), FOLDER_OPEN_TO_OTHERS);
    EXPECT_EQ(SysCheckPrivateFolder("C:\\New\\Inner"), FOLDER_OPEN_TO_OTHERS);
    EXPECT_EQ(HostFolderSecurityOf("C:\\Old"), nullptr);
    EXPECT_NE(HostFolderSecurityOf("C:\\Older"), nullptr);
    // Removal must drop the record with the folder; otherwise the new folder of the same name
    // would inherit the old one's open access.
    ASSERT_TRUE(SysRemoveDir("C:\\New\\Inner"));
    HostMakeDir("C:\\New\\Inner");
    EXPECT_EQ(SysCheckPrivateFolder("C:\\New\\Inner"), FOLDER_TRUSTED);  // a new folder, nothing scripted
}

TEST_F(HostFolderSecurityTest, FaultsFailTheCreationAndTheCheck) {
    // Fails the next creation alone. It must leave no folder behind, or the second attempt would
    // be refused because something is already there.
    HostFailCall(HOST_OP_MKDIR_PRIVATE, 1);
    EXPECT_FALSE(SysCreatePrivateFolder("C:\\Keep"));
    EXPECT_FALSE(HostFileExists("C:\\Keep"));
    ASSERT_TRUE(SysCreatePrivateFolder("C:\\Keep"));
    HostFailCall(HOST_OP_CHECK_FOLDER, 1);
    EXPECT_EQ(SysCheckPrivateFolder("C:\\Keep"), FOLDER_UNKNOWN);
    EXPECT_EQ(SysCheckPrivateFolder("C:\\Keep"), FOLDER_TRUSTED);
    // The failed check is counted like the one that succeeded.
    EXPECT_EQ(HostOs.faults[HOST_OP_CHECK_FOLDER].calls, 2);
}

}  // namespace
