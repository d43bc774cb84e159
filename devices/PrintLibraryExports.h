#pragma once
// The page printing library's C exports, declared once. The program never
// links them: it binds each by name through PRINT_EXPORT, which takes the
// type from these declarations. The library includes this header in the
// files that define them, so a definition that drifts from what the program
// calls stops the build instead of corrupting memory at run time.
//
// Page and interface-array handles are opaque to the program.
#include "devices/PrintLibrary.h"

class CDeviceInterfaceBase;
struct PrintSlotDesc;

// Callbacks the program hands to the library.
using PrintAddFlagCallback = int (*)(void* ctx, int flagType, double x, double y, double timeSeconds,
                                     const char* name, const char* dateText, const char* timeText, int lineNumber);
using PrintListFlagsCallback = void (*)(void* ctx);
using PrintAutoconfigureCallback = void (*)(void* page, int confirm);

extern "C" {

// --- pages
void* GetMagPage();
// Without a default printer the page prints to PDF files, and unless *dontWarn
// is set a notice says so once the UI thread is back in its event loop; its
// "Don't show this warning again" is written to *dontWarn when it closes, so
// dontWarn must stay valid until the page is deleted.
void* GetMagPageWithWarning(int* dontWarn);
void DeleteMagPage(void* page);
int LoadPrinterSettings(const char* path, void* page, void* devMode, void* devNames);
int SavePrinterSettings(const char* path, void* page);
// The file pages print to when their printer's port is a file (none: null).
void SetPrintFileName(void* page, const char* name);
int ConfigurePrinterPage(const char* pageFile, void* interfaceArray, void* page, int resetWindow,
                         PrintAddFlagCallback addFlag, PrintListFlagsCallback listFlags, void* ctx);
int GetPageFileName(char* buffer, int size, void* page);
int GetPrintedPages(void* page);
void SetPrintedPages(void* page, int count);
int GetTotalPrintSlots(void* page);
void SetSurveyAndVersion(void* page, const char* survey, const char* version);
void SetSurveyLine(void* page, const char* line, int logging);
void SetAutoconfigFunction(void* page, PrintAutoconfigureCallback callback);

// --- printing
int StartContPrinting(void* page);
int StopContPrinting(void* page);
// Non-zero while a print timer is set, with state 1 and the whole minutes to
// the next page (a waiting flag page's own); else state 2 while the page is
// armed for flags, 0 otherwise.
int IsContPrinting(void* page, int* state, int* minutes);
void PrintOnFlag(void* interfaceArray, void* page, double flagTimeMs);
void PrintLastPage(void* page);

// --- automatic layout
int Autoconfigure(int count, PrintSlotDesc** records, void* page, void* interfaceArray);

// --- interface arrays
void* CreateNewIntefaceArray();
void DeleteInterfaceArray(void* interfaceArray);
int AddInterfaceToArray(void* interfaceArray, CDeviceInterfaceBase* deviceInterface);
void RemoveDeviceInterface(void* interfaceArray, const char* device);
void SetType(void* interfaceArray, int type);
void SetTotalLines(void* interfaceArray, int count);
void AddSurveyLine(void* interfaceArray, int id, const char* name, double start, double stop);

} // extern "C"

// The named export bound with its declared type; null when the library or
// the export is missing.
#define PRINT_EXPORT(name) PrintLibraryExport<decltype(&::name)>(#name)
