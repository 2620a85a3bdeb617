// The percentage meter control (window class "Meter").
//
// RegisterMeterClass runs once before the first meter is created. Owners talk
// to a meter only through the four MTR_ messages; range and position are read
// back as unsigned 16-bit values whatever was stored.
#pragma once
#include "platform/platform.h"

constexpr unsigned MTR_SETRANGE = WM_USER;
constexpr unsigned MTR_GETRANGE = WM_USER + 1;
constexpr unsigned MTR_SETPOS = WM_USER + 2;
constexpr unsigned MTR_GETPOS = WM_USER + 3;

void RegisterMeterClass(Instance instance);
intptr_t MeterWndProc(Win window, unsigned message, uintptr_t wParam, intptr_t lParam);

// What one paint pass draws, worked out from the two slots, the client size
// and the text height alone: the percentage text, the filled part and the
// rest of the bar (drawn in the swapped colours), and the text's reference
// point (horizontal centre, top).
struct MeterLayout {
    char text[12];  // at most 65535 * 100 / 1 = "6553500%"
    Rect filled;
    Rect rest;
    int textX, textY;
};

void LayOutMeter(uint16_t range, uint16_t position, const Rect& client, int textHeight,
                 MeterLayout* layout);
