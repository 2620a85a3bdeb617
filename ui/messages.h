// The message catalogue: every numbered text for the user, and the two ways
// to reach it.
//
// Callers name the message (res/message_ids.h); both operations take the id
// as a plain number so that a table walk or a test can pass one.
#pragma once
#include "platform/platform.h"
#include "res/message_ids.h"

// Loads string `id`, formats it with the arguments and shows it in a message
// box titled with SetupSession.caption. Returns the button pressed.
int ShowMessage(Win owner, unsigned id, unsigned style, ...);

// Assembles the chain of texts that starts at `id` ("!" continues a text with
// the next id). The result lives in one of three rotating buffers: use it at
// once. Never null.
const char* MessageText(unsigned id);

// Restarts the buffer rotation (tests).
void ResetMessageText();
