#pragma once
// The one place where the core's byte strings meet the GUI's text.
// Core strings are bytes: valid UTF-8 is shown as UTF-8, anything else as
// Windows-1252 (files, settings and instruments of Windows origin). Text typed in
// the GUI goes to the core as UTF-8.
#include <QString>
#include <string>

QString DecodeCoreText(const std::string& bytes);
std::string EncodeCoreText(const QString& text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& bytes);
// Every byte as its Windows-1252 character. The five bytes 1252 leaves unassigned
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters of the same number.
QString DecodeWindows1252(const std::string& bytes);
