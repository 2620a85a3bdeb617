// The message catalogue: ShowMessage for one numbered text formatted into a
// captioned box, MessageText for a chain of texts joined by the "!" rule.
#include "messages/messages.h"

#include <cstdarg>

#include "platform/text.h"

constexpr int TEMPLATE_CHARS = 512;  // a loaded template, terminator included
constexpr int CHAIN_LIMIT = 512;     // longest assembled text
// Holds CHAIN_LIMIT characters and the terminator, so an append that has passed the limit check is
// not cut.
constexpr int CHAIN_BUFFER = 516;
constexpr int PIECE_LOAD_CHARS = 514;  // what one piece may load

// A result stays intact through the next two MessageText calls; the third reuses its buffer.
static char g_chainBuffers[3][CHAIN_BUFFER];
static int g_turn;
static BoxObserver g_observer;
MessageSourceRecord MessageSource;

void SetMessageModule(Instance module) {
    MessageSource.module = module;
    SysLoadString(module, MSG_CAPTION, MessageSource.caption, sizeof MessageSource.caption);
}

void SetBoxObserver(BoxObserver observer) { g_observer = observer; }

int ShowBox(Win owner, unsigned message, const char* text, const char* title, unsigned style) {
    // The observer replaces the box entirely: its return value reaches the caller as the button
    // pressed.
    if (g_observer) return g_observer(owner, message, text, title, style);
    return SysMessageBox(owner, text, title, style);
}

int ShowMessage(Win owner, unsigned id, unsigned style, ...) {
    char templateText[TEMPLATE_CHARS];
    char text[SYS_FORMAT_LIMIT];
    SysLoadString(MessageSource.module, id, templateText, TEMPLATE_CHARS);
    va_list args;
    va_start(args, style);
    SysFormatV(text, templateText, args);
    va_end(args);
    return ShowBox(owner, id, text, MessageSource.caption, style);
}

// The wording is built in rather than loaded, so this report works even when the string table
// cannot be read.
static void InternalError(const char* format, unsigned id) {
    char text[SYS_FORMAT_LIMIT];
    FormatText(text, format, id);
    ShowBox(0, BOX_INTERNAL_ERROR, text, nullptr, MB_ICONERROR | MB_OK);
}

// Joins pieces from consecutive ids: "!Disk " at one id and "full" at the next give "Disk full".
// On a failure the pieces joined so far are returned, possibly an empty text.
const char* MessageText(unsigned id) {
    char* result = g_chainBuffers[g_turn];
    g_turn = (g_turn + 1) % 3;
    result[0] = 0;
    size_t used = 0;
    for (;; ++id) {
        char piece[CHAIN_BUFFER];
        int length = SysLoadString(MessageSource.module, id, piece, PIECE_LOAD_CHARS);
        if (length <= 0) {
            InternalError("Internal error: string resource not found: %d", id);
            return result;
        }
        // The length still counts a leading "!": with 500 characters used, a 13-character piece is
        // refused although it would add only 12.
        if (used + static_cast<size_t>(length) > CHAIN_LIMIT) {
            InternalError("Internal error: string resource too long: %d", id);
            return result;
        }
        bool continued = piece[0] == '!';
        AppendText(result, CHAIN_BUFFER, continued ? piece + 1 : piece);
        used = TextLength(result);
        if (!continued) return result;
    }
}

// The box observer stays installed, and texts already handed out keep their contents until their
// buffer's turn comes.
void ResetMessageText() {
    g_turn = 0;
    MessageSource = MessageSourceRecord{};
}
