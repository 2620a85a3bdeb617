// The percentage meter control (window class "Meter").
#pragma once
#include "platform/platform.h"

constexpr unsigned MTR_SETRANGE = WM_USER;
constexpr unsigned MTR_GETRANGE = WM_USER + 1;
constexpr unsigned MTR_SETPOS = WM_USER + 2;
constexpr unsigned MTR_GETPOS = WM_USER + 3;

void RegisterMeterClass(Instance instance);
intptr_t MeterWndProc(Win window, unsigned message, uintptr_t wParam, intptr_t lParam);
