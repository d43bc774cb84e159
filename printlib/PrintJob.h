#pragma once
// Printing one page on its stored printer, and the two automatic modes: a
// periodic timer per page for continuous printing, a one-shot timer per flag.
//
// Threads: the exports run on the UI thread (PrintOnFlag where the program adds
// flags); timer callbacks print on the timer's own thread. printReady is the
// handshake between them, taken by compare-and-swap; stopping waits for a page
// in progress and then joins the timer thread.
#include <string>

class CMagPage;
class ITimerClock;

// Prints one page now; true when it was printed whole. A page printed to files
// takes the next number whose file does not exist yet, and the page's counter
// becomes that number. A page that fails is not counted, leaves no file under
// its name and is reported to the operator: once, until a page prints again.
bool PrintPageJob(CMagPage* page);

// The path of numbered file output: the page number before the last dot, or
// appended when the name has none.
std::string NumberedPrintFileName(const std::string& name, int pageNumber);

// Where a page's print files go when it names none: beside its survey
// (PrintFileBesideSurvey); empty when the page knows no survey.
std::string DefaultPrintFileName(const CMagPage& page);
// Gives the page that default when it prints to files and names none.
void TakeDefaultPrintFileName(CMagPage& page);

// The clock print timers run on; nullptr restores the steady clock.
void SetPrintTimerClock(ITimerClock* clock);

// Timer capabilities: periods from 1 ms to this maximum.
constexpr int PRINT_TIMER_MIN_PERIOD = 1;
constexpr int PRINT_TIMER_MAX_PERIOD = 1000000;

// Prints the page a flag asked for when a stop took it from its one-shot timer
// before it fired; false when none was owed. On the UI thread, after a stop.
bool PrintOwedFlagPage(CMagPage* page);

// Stops and forgets the page's timer thread; for deleting a page.
void ReleasePrintTimer(CMagPage* page);
