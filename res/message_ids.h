// The names of the messages of res/strings.def, one per id, for every caller
// of the catalogue: no call passes a bare number. Plain C++ with no other
// dependency, so that the Win32 test driver can read it as well.
#pragma once

enum MessageId : unsigned {
#define STRING_ITEM(id, name, text) name = id,
#include "res/strings.def"
#undef STRING_ITEM
};
