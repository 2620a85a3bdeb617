// The message catalogue: every numbered text for the user, and the two ways
// to reach it.
//
// Callers name the message (res/message_ids.h); both operations take the id
// as a plain number so that a table walk or a test can pass one.
#pragma once
#include "platform/platform.h"
#include "res/message_ids.h"

// Every message box of the setup goes through ShowBox. `message` names the
// box: the string id of its text, or one of the BOX_ ids below for a box
// whose text is not a numbered string.
constexpr unsigned BOX_PAYLOAD_MISSING = 1;  // "setup.tv is missing"
constexpr unsigned BOX_LAUNCH_FAILED = 2;    // "Error running %s%s"
constexpr unsigned BOX_INTERNAL_ERROR = 3;   // MessageText's own reports
constexpr unsigned BOX_ENGINE_ERROR = 4;     // an error text of the extraction engine
constexpr unsigned BOX_FIRST_NUMBERED = 1000;

// Sees every box before the screen does and returns its answer; it shows
// the box itself (SysMessageBox) when a person is to answer it. Without an
// observer, ShowBox shows the box.
using BoxObserver = int (*)(Win owner, unsigned message, const char* text, const char* title,
                            unsigned style);
void SetBoxObserver(BoxObserver observer);
int ShowBox(Win owner, unsigned message, const char* text, const char* title, unsigned style);

// Where the texts come from: the module whose string table they are loaded
// from, and the caption of every numbered box (MSG_CAPTION of that module).
// The program sets it once at start (SetMessageModule); the engine and the
// tools only read it.
struct MessageSourceRecord {
    Instance module;
    char caption[29];
};
extern MessageSourceRecord MessageSource;

// Takes the texts from `module` and loads the caption from it.
void SetMessageModule(Instance module);

// Loads string `id`, formats it with the arguments and shows it in a message
// box titled with MessageSource.caption. Returns the button pressed.
int ShowMessage(Win owner, unsigned id, unsigned style, ...);

// Assembles the chain of texts that starts at `id` ("!" continues a text with
// the next id). The result lives in one of three rotating buffers: use it at
// once. Never null.
const char* MessageText(unsigned id);

// Restarts the buffer rotation and forgets the module and caption (tests).
void ResetMessageText();
