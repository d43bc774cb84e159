#pragma once
// Trace output: free text for the developer, never shown to the operator.
// Written to standard error (unbuffered) only while enabled; tests may capture it.
#include <functional>
#include <string>

void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void TraceText(const std::string& text);
void SetTraceEnabled(bool on);
bool IsTraceEnabled();
// Receives every trace text, enabled or not (tests); pass nullptr to remove.
void SetTraceSink(std::function<void(const std::string&)> sink);

#define TRACE(...) ::Trace(__VA_ARGS__)
