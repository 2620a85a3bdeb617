// Shell registrations removal: depth-first key deletion and the sixteen keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/root.h"
#include "platform/host/host_os.h"
#include "setup/session.h"
#include "shellext/registrations.h"

namespace {

// These eight class keys and the eight in HANDLERS make up the sixteen. The paths carry the HKCR
// prefix that the Host functions expect; DeleteKeyTree takes the root as a separate argument and a
// path without it.
const char* const CLASS_KEYS[] = {
    "HKCR\\CLSID\\{3f91c274-6a05-11cf-8d34-0f2b7c5e9a10}", "HKCR\\CLSID\\{3f91c275-6a05-11cf-8d34-0f2b7c5e9a10}",
    "HKCR\\CLSID\\{3f91c276-6a05-11cf-8d34-0f2b7c5e9a10}", "HKCR\\CLSID\\{3f91c277-6a05-11cf-8d34-0f2b7c5e9a10}",
    "HKCR\\CLSID\\{3f91c270-6a05-11cf-8d34-0f2b7c5e9a10}", "HKCR\\CLSID\\{3f91c271-6a05-11cf-8d34-0f2b7c5e9a10}",
    "HKCR\\CLSID\\{3f91c272-6a05-11cf-8d34-0f2b7c5e9a10}", "HKCR\\CLSID\\{3f91c273-6a05-11cf-8d34-0f2b7c5e9a10}",
};

// Each handler key with a neighbour that belongs to somebody else.
struct HandlerCase {
    const char* key;
    const char* neighbour;
};
// Most neighbours share the handler's direct parent, so removing the parent instead of the single
// key would be noticed. The first one lies under shell, beside shellex, and the last differs from
// its key only in the final digit.
const HandlerCase HANDLERS[] = {
    {"HKCR\\Tovrin\\shellex\\DropHandler", "HKCR\\Tovrin\\shell\\open"},
    {"HKCR\\Directory\\shellex\\DragDropHandlers\\Tovrin", "HKCR\\Directory\\shellex\\DragDropHandlers\\Other"},
    {"HKCR\\Drive\\shellex\\DragDropHandlers\\Tovrin", "HKCR\\Drive\\shellex\\DragDropHandlers\\Other"},
    {"HKCR\\Folder\\shellex\\DragDropHandlers\\Tovrin", "HKCR\\Folder\\shellex\\DragDropHandlers\\Other"},
    {"HKCR\\*\\shellex\\ContextMenuHandlers\\Tovrin", "HKCR\\*\\shellex\\ContextMenuHandlers\\Other"},
    {"HKCR\\Folder\\shellex\\ContextMenuHandlers\\Tovrin", "HKCR\\Folder\\shellex\\ContextMenuHandlers\\Other"},
    {"HKCR\\Directory\\shellex\\ContextMenuHandlers\\Tovrin", "HKCR\\Directory\\shellex\\ContextMenuHandlers\\Other"},
    {"HKCR\\.ZIP\\ShellEx\\{00021500-0000-0000-c000-000000000046}",
     "HKCR\\.ZIP\\ShellEx\\{00021500-0000-0000-c000-000000000047}"},
};

// Every test starts from a fresh registry and session, fills in keys with the Host functions, runs
// a removal and checks which keys are left. DeleteKeyTree removes one tree and reports an error
// code, while RemoveShellRegistrations goes through all sixteen keys and returns 1 in every case
// tested here, even when one tree could not be removed.
class RegistrationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string root = FreshRoot("registrations");
        HostReset(root);
        ResetSetupSession();
    }
    // Each key opened during a removal must be closed again, on the failing paths too.
    void TearDown() override { EXPECT_EQ(HostOpenKeyCount(), 0); }

    // A class key three levels deep with a value at every level.
    static void AddDeepTree(const std::string& key) {
        // An empty value name stands for the key's default value.
        HostRegSet(key.c_str(), "", "Tovrin");
        HostRegSet((key + "\\InProcServer32").c_str(), "", "tvshlex1.dll");
        HostRegSet((key + "\\InProcServer32").c_str(), "ThreadingModel", "Apartment");
        HostRegSet((key + "\\shellex\\MayChangeDefaultMenu").c_str(), "", "");
        HostRegSet((key + "\\shellex\\MayChangeDefaultMenu\\deeper").c_str(), "x", "1");
        HostRegSet((key + "\\DefaultIcon").c_str(), "", "tovrin32.exe,1");
    }
};

TEST_F(RegistrationsTest, NothingRegisteredChangesNothing) {
    // Only parents of the sixteen keys exist here, and they must survive although they are empty.
    HostRegAddKey("HKCR\\CLSID");
    HostRegAddKey("HKCR\\Folder\\shellex\\ContextMenuHandlers");
    auto before = HostOs.registry.size();
    EXPECT_EQ(RemoveShellRegistrations(), 1);
    EXPECT_EQ(HostOs.registry.size(), before);
    EXPECT_TRUE(HostRegKeyExists("HKCR\\CLSID"));
    EXPECT_TRUE(HostRegKeyExists("HKCR\\Folder\\shellex\\ContextMenuHandlers"));
    // A missing key is an error for DeleteKeyTree, but RemoveShellRegistrations above still
    // returned 1 with all sixteen missing.
    EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, "CLSID\\{nothing}"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistrationsTest, EveryClassAndHandlerKeyGoesAndOnlyThey) {
    for (const char* key : CLASS_KEYS) AddDeepTree(key);
    // One digit away from the class keys, so it survives only if keys are removed by their exact
    // name.
    HostRegSet("HKCR\\CLSID\\{3f91c278-6a05-11cf-8d34-0f2b7c5e9a10}", "", "not ours");
    for (const HandlerCase& h : HANDLERS) {
        HostRegSet(h.key, "", "{3f91c274-6a05-11cf-8d34-0f2b7c5e9a10}");
        HostRegAddKey(h.neighbour);
    }
    EXPECT_EQ(RemoveShellRegistrations(), 1);
    for (const char* key : CLASS_KEYS) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(HostRegKeyExists(key));
        EXPECT_FALSE(HostRegKeyExists((std::string(key) + "\\InProcServer32").c_str()));
        EXPECT_FALSE(HostRegKeyExists((std::string(key) + "\\shellex\\MayChangeDefaultMenu\\deeper").c_str()));
    }
    EXPECT_TRUE(HostRegKeyExists("HKCR\\CLSID"));
    EXPECT_TRUE(HostRegKeyExists("HKCR\\CLSID\\{3f91c278-6a05-11cf-8d34-0f2b7c5e9a10}"));
    for (const HandlerCase& h : HANDLERS) {
        SCOPED_TRACE(h.key);
        EXPECT_FALSE(HostRegKeyExists(h.key));
        EXPECT_TRUE(HostRegKeyExists(h.neighbour));
    }
    // These containers are shared with other programs, so they stay after the key inside them has
    // gone.
    EXPECT_TRUE(HostRegKeyExists("HKCR\\Directory\\shellex\\DragDropHandlers"));
    EXPECT_TRUE(HostRegKeyExists("HKCR\\.ZIP\\ShellEx"));
}

TEST_F(RegistrationsTest, DeepTreeIsRemovedDeepestFirst) {
    // The fake refuses to delete a key that still has subkeys (as Windows NT
    // does), so the tree can only vanish when children go before parents.
    AddDeepTree("HKCR\\Deep");
    EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, "Deep"), ERROR_SUCCESS);
    EXPECT_FALSE(HostRegKeyExists("HKCR\\Deep"));
    // The fake registry keeps its paths in lower case, hence the spelling searched for. Going
    // through all entries also finds a record left below a parent that has already vanished.
    for (const auto& entry : HostOs.registry) EXPECT_EQ(entry.first.find("hkcr\\deep"), std::string::npos);
}

TEST_F(RegistrationsTest, UnopenableSubkeyStopsOnlyItsTree) {
    // The tree gets three subkeys, of which only B refuses to open. A shows what happens before
    // the failure, C what happens after it, and the next class key and a handler key show whether
    // the other trees are still handled.
    const std::string first = CLASS_KEYS[0];
    HostRegSet((first + "\\A").c_str(), "", "goes first");
    HostRegSet((first + "\\B").c_str(), "", "denied");
    HostRegSet((first + "\\C").c_str(), "", "after the denied one");
    // A key that cannot be opened with full access is not entered at all,
    // though it could be read: its subkey stays.
    HostRegSet((first + "\\B\\X").c_str(), "", "below the denied one");
    HostRegDenyAllAccess((first + "\\B").c_str());
    AddDeepTree(CLASS_KEYS[1]);
    HostRegAddKey(HANDLERS[0].key);

    // substr(5) cuts off "HKCR\", which is five characters. The walk stops at B and hands its
    // error up, so C is never reached and the top key, which still has subkeys, stays.
    EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, first.substr(5).c_str()), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(HostRegKeyExists((first + "\\A").c_str()));  // enumerated before B
    EXPECT_TRUE(HostRegKeyExists((first + "\\B").c_str()));
    EXPECT_TRUE(HostRegKeyExists((first + "\\B\\X").c_str()));
    EXPECT_TRUE(HostRegKeyExists((first + "\\C").c_str()));
    EXPECT_TRUE(HostRegKeyExists(first.c_str()));

    // The same failure inside the full removal ends only this tree: the later class key and the
    // handler key are still deleted, and the result remains 1.
    EXPECT_EQ(RemoveShellRegistrations(), 1);
    EXPECT_TRUE(HostRegKeyExists((first + "\\B").c_str()));
    EXPECT_TRUE(HostRegKeyExists(first.c_str()));
    EXPECT_FALSE(HostRegKeyExists(CLASS_KEYS[1]));
    EXPECT_FALSE(HostRegKeyExists(HANDLERS[0].key));
    // As the return value does not tell of the failure, the trace does: it contains the id of the
    // class whose tree was left.
    EXPECT_TRUE(HostTraced("{3f91c274-6a05-11cf-8d34-0f2b7c5e9a10}"));
}

TEST_F(RegistrationsTest, SubkeyPathsAtTheBufferLimit) {
    // "Long" + 2 x (backslash + 200 letters) is 406 characters; the third level
    // brings the full path to 511 characters (the most the buffer holds) or 512.
    const std::string level = std::string(200, 'k');
    // lastLength is the number of letters in the third level, and removed says whether the whole
    // tree is expected to go.
    struct Case {
        size_t lastLength;
        long result;
        bool removed;
    } cases[] = {{104, ERROR_SUCCESS, true}, {105, 206, false}, {300, 206, false}};
    // 406 + 1 backslash + 104 letters = 511 fits and the tree goes. One letter more makes 512, and
    // DeleteKeyTree returns 206; 300 letters, 707 in all, shows that a path far over the limit
    // ends the same way.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastLength);
        // The cases that fail leave their tree behind, so each case starts with an empty registry.
        SetUp();
        std::string parent = "Long\\" + level + "\\" + level;
        std::string child = parent + "\\" + std::string(c.lastLength, 'z');
        HostRegSet(("HKCR\\" + child).c_str(), "v", "deepest");
        HostRegAddKey("HKCR\\Long\\sibling");
        EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, "Long"), c.result);
        EXPECT_EQ(HostRegKeyExists(("HKCR\\" + child).c_str()), !c.removed);
        EXPECT_EQ(HostRegKeyExists(("HKCR\\" + parent).c_str()), !c.removed);
        // If the deepest key cannot be reached, none of its ancestors can be deleted either, so
        // child, parent and top key stay or go together.
        EXPECT_EQ(HostRegKeyExists("HKCR\\Long"), !c.removed);
        // Checked in every round, because TearDown runs only once, after the last case.
        EXPECT_EQ(HostOpenKeyCount(), 0);
    }
}

}  // namespace
