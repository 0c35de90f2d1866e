#pragma once
// Text helpers shared by the Windows twins (only they include this).

#include <string>

#include "platform/error.h"

std::wstring toWide(const std::string& utf8);
std::string toUtf8(const std::wstring& wide);
// The system's message text for a Windows error code, without the trailing
// line break; `context` is put in front when not empty ("context: text").
Error windowsError(long code, const std::string& context = "");
